#include "ide_check.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "found_keys.h"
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

namespace {

bool ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<IdeRefusal> PreferenceFile::ide_check(std::span<const PlannedWrite> writes) const {
  // A file that lacks a key the reads found is another program's save, half
  // done: it is read again as the writes read it (found_keys.h), and judged
  // only once it is whole; one that stays cut is left to the writes, which
  // then fail on their own.
  std::unique_ptr<CheckedBytes> read = read_for_check(path_);
  for (int again = 1; read && !holds_found_keys(read->bytes(), found_); ++again) {
    if (again == MAX_CHANGED_READS) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(changed_read_pause_ms(again)));
    read = read_for_check(path_);
  }
  if (!read) return std::nullopt;
  std::string_view file = read->bytes();
  std::string edited;  // the file as the writes so far leave it, where it must be made
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const PlannedWrite& w = writes[i];
    const std::optional<IniEdit> edit = ini_plan_edit(file, w.section, w.key, stored_bytes(file, w.value));
    if (!edit) return std::nullopt;  // not storable: the write fails on its own
    const IdeVerdict verdict = ide_edit_verdict(file, *edit, w.section, w.key, w.value);
    if (verdict != IdeVerdict::as_written) return IdeRefusal{i, verdict};
    // The later writes are judged on the file as this one leaves it. ASCII
    // written over ASCII past the file's first bytes leaves every line, and
    // how FBIde decodes the file, as they were, but for this value, which
    // the later judgements compare with itself: they are judged on the bytes
    // as they are, without a copy of the whole file.
    if (i + 1 == writes.size() ||
        (edit->offset >= 3 && ascii(edit->text) && ascii(file.substr(edit->offset, edit->length))))
      continue;
    std::string next;
    next.reserve(file.size() - edit->length + edit->text.size());
    next.append(file.substr(0, edit->offset))
        .append(edit->text)
        .append(file.substr(edit->offset + edit->length));
    edited = std::move(next);
    file = edited;
  }
  return std::nullopt;
}

}  // namespace updater
