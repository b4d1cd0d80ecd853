// PreferenceFile's rules above the platforms (platform_io.h): both builds
// take these decisions by this one code, over one read and one write of their
// own.
#include "preference_file.h"

#include <chrono>
#include <new>
#include <thread>

#include "ascii_case.h"
#include "found_keys.h"
#include "ide_check.h"
#include "platform_io.h"

namespace updater {

std::string PreferenceFile::read_value(std::string_view section, std::string_view key) {
  last_read_found_utf16_ = false;
  try {
    platform::ReadValue read = platform::read_value(path_, section, key);
    last_read_found_utf16_ = read.utf16;
    if (!read.value.empty()) found_.emplace_back(section, key);
    // The profile read's buffer holds VALUE_BUFFER_SIZE - 1 characters and a
    // terminating zero.
    if (read.value.size() > VALUE_BUFFER_SIZE - 1) read.value.resize(VALUE_BUFFER_SIZE - 1);
    return std::move(read.value);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

bool PreferenceFile::write_value(std::string_view section, std::string_view key, std::string_view value) {
  WriteError error;
  const auto refused = [&](std::string_view check, int code) {
    error = {check, code};
    return false;
  };
  const bool written = [&] {
    // A value with CR, LF or NUL would add lines, and so keys or sections,
    // to the file, or be cut; a name the reads would not find again would be
    // added at every write (ini_text.h).
    if (!storable_value(value)) return refused("storable_value", platform::REFUSED_ARGUMENT);
    if (!storable_section(section)) return refused("storable_section", platform::REFUSED_ARGUMENT);
    if (!storable_key(key)) return refused("storable_key", platform::REFUSED_ARGUMENT);
    try {
      return platform::write_value(path_, section, key, value, found_, error);
    } catch (const std::bad_alloc&) {  // nothing was changed
      return refused("operator new", platform::NO_MEMORY);
    }
  }();
  last_write_error_ = written ? std::nullopt : std::optional<WriteError>(error);
  return written;
}

namespace {}  // namespace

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
  // What must be known of the whole file, found once for the bytes judged.
  IdeFileFacts facts = ide_file_facts(file);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const PlannedWrite& w = writes[i];
    const std::optional<IniEdit> edit = ini_plan_edit(file, w.section, w.key, stored_bytes(file, w.value));
    if (!edit) return std::nullopt;  // not storable: the write fails on its own
    const IdeVerdict verdict = ide_edit_verdict(file, facts, *edit, w.section, w.key, w.value);
    // Bytes cut under the check are judged by the writes instead.
    if (verdict != IdeVerdict::as_written)
      return read->intact() ? std::optional(IdeRefusal{i, verdict}) : std::nullopt;
    // The later writes are judged on the file as this one leaves it. ASCII
    // written over ASCII past the file's first bytes leaves every line, and
    // how FBIde decodes the file, as they were, but for this value, which
    // the later judgements compare with itself: they are judged on the bytes
    // as they are, without a copy of the whole file.
    if (i + 1 == writes.size() || (edit->offset >= 3 && common::is_ascii(edit->text) &&
                                   common::is_ascii(file.substr(edit->offset, edit->length))))
      continue;
    edited = ini_apply_edit(file, *edit);  // made whole before it replaces the bytes file views
    file = edited;
    facts = ide_file_facts(file);
  }
  return std::nullopt;
}

}  // namespace updater
