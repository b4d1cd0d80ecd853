#include "readback_check.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "ascii_case.h"
#include "ide_check.h"
#include "ini_text.h"

namespace updater::win32 {

namespace {

// A section or key name as the reader compares it (ini_name), letters A to Z
// folded.
std::string folded_name(std::string_view raw) {
  std::string name(ini_name(raw));
  std::ranges::transform(name, name.begin(), common::ascii_lower);
  return name;
}

// What the reader can find in a file: every section (under the key name "",
// which no key has) and, in the first section of each name, every key with its
// value, as the reader's own rules give them (ini_entries). A section line
// with an empty name holds nothing the reader finds: neither it nor its keys
// are in the view.
using ReaderView = std::map<std::pair<std::string, std::string>, std::string_view>;

ReaderView reader_view(std::string_view file) {
  ReaderView view;
  std::string section;  // the lines before the first section line
  bool visible = true;  // false in a later section of a name already seen
  for (const IniEntry& entry : ini_entries(file)) {
    if (entry.is_section) {
      section = folded_name(entry.section);
      visible =
          !section.empty() && view.emplace(std::pair(section, std::string()), std::string_view()).second;
      continue;
    }
    std::string key = folded_name(entry.key);
    if (visible && !key.empty()) view.emplace(std::pair(section, std::move(key)), entry.value);
  }
  return view;
}

}  // namespace

bool written_as_expected(std::string_view original, std::string_view written, std::string_view section,
                         std::string_view key, std::string_view value) {
  const std::optional<IniEdit> edit = ini_plan_edit(original, section, key, stored_bytes(original, value));
  if (!edit) return false;
  const std::string expected = ini_apply_edit(original, *edit);
  return reader_view(written) == reader_view(expected) &&
         ide_edit_verdict(original, *edit, section, key, value) == IdeVerdict::as_written &&
         ide_reads_alike(written, expected);
}

}  // namespace updater::win32
