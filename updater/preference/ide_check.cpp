#include "ide_check.h"

#include "preference_file.h"

namespace updater {

IdeVerdict ide_edit_verdict(std::string_view file, const IniEdit& edit, std::string_view section,
                            std::string_view key, std::string_view value) {
  const std::optional<std::string> text = platform_text(value);
  const std::string stored = stored_bytes(file, value);
  return ide_verdict(file, edit, section, key, stored,
                     text ? std::optional<std::string_view>(*text) : std::nullopt);
}

bool ide_reads_write(std::string_view original, std::string_view written, std::string_view section,
                     std::string_view key, std::string_view value) {
  const std::optional<IniEdit> edit = ini_plan_edit(original, section, key, stored_bytes(original, value));
  if (!edit || ide_edit_verdict(original, *edit, section, key, value) != IdeVerdict::as_written) return false;
  std::string expected;
  expected.reserve(original.size() - edit->length + edit->text.size());
  expected.append(original.substr(0, edit->offset))
      .append(edit->text)
      .append(original.substr(edit->offset + edit->length));
  return ide_reads_alike(written, expected);
}

std::optional<IdeRefusal> PreferenceFile::ide_check(std::span<const PlannedWrite> writes) const {
  std::optional<std::string> file = read_for_check(path_);
  if (!file) return std::nullopt;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const PlannedWrite& w = writes[i];
    const std::optional<IniEdit> edit = ini_plan_edit(*file, w.section, w.key, stored_bytes(*file, w.value));
    if (!edit) return std::nullopt;  // not storable: the write fails on its own
    const IdeVerdict verdict = ide_edit_verdict(*file, *edit, w.section, w.key, w.value);
    if (verdict != IdeVerdict::as_written) return IdeRefusal{i, verdict};
    file->replace(edit->offset, edit->length, edit->text);
  }
  return std::nullopt;
}

}  // namespace updater
