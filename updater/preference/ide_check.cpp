#include "ide_check.h"

#include <string>

namespace updater {

IdeVerdict ide_edit_verdict(std::string_view file, const IniEdit& edit, std::string_view section,
                            std::string_view key, std::string_view value) {
  return ide_edit_verdict(file, ide_file_facts(file), edit, section, key, value);
}

IdeVerdict ide_edit_verdict(std::string_view file, const IdeFileFacts& facts, const IniEdit& edit,
                            std::string_view section, std::string_view key, std::string_view value) {
  const std::optional<std::string> text = platform_text(value);
  const std::string stored = stored_bytes(file, value);
  return ide_verdict(file, facts, edit, section, key, stored,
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

}  // namespace updater
