#include "readback_check_win32.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "ini_text.h"
#include "preference_file.h"

namespace updater::win32 {

namespace {

// A section or key name as the reader compares it: letters A to Z folded.
std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A name as the reader takes it: up to its first NUL, without the white space
// around it.
std::string_view name_of(std::string_view raw) {
  return detail::trim_white_space(raw.substr(0, raw.find('\0')));
}

// What the reader can find in a file: every section (under the key name "",
// which no key has) and, in the first section of each name, every key with its
// value. The lines are split and classified by the reader's rules
// (ini_text.h); each value is taken by ini_read from its own line, so that
// the reader itself decides what the value is and the whole map costs one
// pass over the file.
using ReaderView = std::map<std::pair<std::string, std::string>, std::string_view>;

ReaderView reader_view(std::string_view file) {
  if (file.starts_with("\xEF\xBB\xBF")) file.remove_prefix(3);
  ReaderView view;
  std::string section;  // the lines before the first section line
  bool visible = true;  // false in a later section of a name already seen
  while (!file.empty()) {
    const std::size_t end = std::min(file.find_first_of("\r\n"), file.size());
    const std::string_view line = file.substr(0, end);
    std::size_t next = end;
    if (next < file.size()) next += file.compare(next, 2, "\r\n") == 0 ? 2 : 1;
    file.remove_prefix(next);

    const std::string_view text = detail::trim_white_space(line);
    if (text.empty() || text.front() == ';') continue;  // blank or comment line
    const std::size_t close = text.rfind(']');
    if (text.front() == '[' && close != std::string_view::npos && close > 0) {  // section line
      section = folded(name_of(text.substr(1, close - 1)));
      visible = view.emplace(std::pair(section, std::string()), std::string_view()).second;
      continue;
    }
    const std::string_view key = name_of(text.substr(0, text.find('=')));  // key line
    if (!visible || key.empty()) continue;
    // ini_read reads the line as the only key of the section before any
    // section line.
    view.emplace(std::pair(section, folded(key)), ini_read(line, "", key));
  }
  return view;
}

}  // namespace

bool written_as_expected(std::string_view original, std::string_view written, std::string_view section,
                         std::string_view key, std::string_view value) {
  const auto expected = ini_edit(original, section, key, value);
  return expected && reader_view(written) == reader_view(*expected);
}

}  // namespace updater::win32
