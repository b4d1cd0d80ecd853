#include "ini_text.h"

#include <algorithm>
#include <cstring>

#include "ascii_case.h"

namespace updater {
namespace {

using detail::is_white_space;
using detail::trim_white_space;

constexpr std::string_view CRLF = "\r\n";
constexpr std::string_view LF = "\n";
constexpr std::string_view CR = "\r";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Rule "NUL": the part of a name or value up to its first NUL byte.
std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

// Rule "Names": the stored name as ini_name gives it and the name asked for
// without its white space, compared without regard to the case of A to Z.
bool same_name(std::string_view stored, std::string_view wanted) {
  return common::equal_ignoring_ascii_case(ini_name(stored), trim_white_space(wanted));
}

// Rule "Lines": a byte order mark at the start belongs to no line; the first
// line starts after it.
std::size_t first_line_start(std::string_view file) {
  return file.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK ? BYTE_ORDER_MARK.size() : 0;
}

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

enum class LineKind { blank, comment, section, key };

// One line of the file, by offsets into it: [begin, content_end) is the text,
// [content_end, end) the line end (empty on a last line without one).
struct Line {
  std::size_t begin = 0;
  std::size_t content_end = 0;
  std::size_t end = 0;
  LineKind kind = LineKind::blank;
  std::string_view name;        // section or key name as written (untrimmed)
  bool has_equals = false;      // key line: holds "="
  std::size_t equals = 0;       // key line with "=": its first "="
  std::size_t value_begin = 0;  // key line with "=": the first byte after "=" and the white space after it

  bool has_line_end() const { return end > content_end; }
};

// Splits file into lines and classifies each one, in order.
class LineReader {
 public:
  explicit LineReader(std::string_view file) : file_(file), pos_(first_line_start(file)) {}
  // From the start of a line at offset from on.
  LineReader(std::string_view file, std::size_t from) : file_(file), pos_(from) {}

  bool next(Line& line) {
    if (pos_ >= file_.size()) return false;
    line = Line{};
    line.begin = pos_;
    // Rule "Lines": the line ends at the first LF or CR; a CR followed by LF
    // ends it together with that LF.
    const char* const start = file_.data() + pos_;
    const std::size_t rest = file_.size() - pos_;
    const void* lf = std::memchr(start, '\n', rest);
    const std::size_t to_lf = lf ? static_cast<const char*>(lf) - start : rest;
    const void* cr = std::memchr(start, '\r', to_lf);
    if (cr != nullptr) {
      line.content_end = pos_ + (static_cast<const char*>(cr) - start);
      line.end = line.content_end + 1;
      if (line.end < file_.size() && file_[line.end] == '\n') ++line.end;
    } else if (lf != nullptr) {
      line.content_end = pos_ + to_lf;
      line.end = line.content_end + 1;
    } else {
      line.content_end = line.end = file_.size();  // the last line, without a line end
    }
    pos_ = line.end;
    classify(line);
    return true;
  }

 private:
  void classify(Line& line) const {
    const std::string_view text = file_.substr(line.begin, line.content_end - line.begin);
    std::size_t first = 0;
    while (first < text.size() && is_white_space(text[first])) ++first;
    if (first == text.size()) {
      line.kind = LineKind::blank;  // Rule "Blank line".
      return;
    }
    if (text[first] == ';') {
      line.kind = LineKind::comment;  // Rule "Comment line".
      return;
    }
    if (text[first] == '[') {
      // Rule "Section line": the name runs to the last "]"; without one this
      // is a key line.
      const std::size_t close = text.rfind(']');
      if (close != std::string_view::npos && close > first) {
        line.kind = LineKind::section;
        line.name = text.substr(first + 1, close - first - 1);
        return;
      }
    }
    // Rule "Key line": the name before the first "=", the value after it.
    line.kind = LineKind::key;
    const std::size_t eq = text.find('=');
    line.name = text.substr(0, eq);
    if (eq == std::string_view::npos) return;
    line.has_equals = true;
    line.equals = line.begin + eq;
    std::size_t v = eq + 1;
    while (v < text.size() && is_white_space(text[v])) ++v;
    line.value_begin = line.begin + v;
  }

  std::string_view file_;
  std::size_t pos_ = 0;
};

// Where section and key were found in a file.
struct Lookup {
  bool section_found = false;
  bool key_found = false;
  Line key_line;        // the matching key line, when key_found
  Line last_non_blank;  // the section's last non-blank line, when section_found and it has one
  bool has_lines = false;
  Line last_line;  // the file's last line, when it has lines (and the search went to the end)
};

// The line rules from reader's next line on; inside says whether that line
// belongs to the first section named section. Stops at the key, or at the end
// of that section.
void find_key_in_lines(LineReader reader, bool inside, std::string_view section, std::string_view key,
                       Lookup& found) {
  Line line;
  while (reader.next(line)) {
    found.has_lines = true;
    found.last_line = line;
    if (line.kind == LineKind::section) {
      if (inside) break;  // Rule "Section line": the section ends here.
      if (same_name(line.name, section)) {
        inside = found.section_found = true;
        found.last_non_blank = line;
      }
      continue;
    }
    if (!inside) continue;
    if (line.kind != LineKind::blank) found.last_non_blank = line;
    if (line.kind == LineKind::key && same_name(line.name, key)) {
      found.key_found = true;
      found.key_line = line;
      break;
    }
  }
}

// Rule "Names": the first matching section, and in it the first matching key,
// reading every line from the file's first.
Lookup find_key_line_by_line(std::string_view file, std::string_view section, std::string_view key) {
  Lookup found;
  // Rule "Section line": the lines before the first section line are the
  // section with the empty name.
  found.section_found = trim_white_space(section).empty();
  find_key_in_lines(LineReader(file), found.section_found, section, key, found);
  return found;
}

// The position of the first byte c at or after a position, for positions
// asked in increasing order: the file is searched again only once the last
// answer lies behind, so that all the answers together read it once (a file
// without any LF, say, is not searched to its end for every line).
class NextByte {
 public:
  explicit NextByte(char c) : c_(c) {}
  std::size_t at_or_after(std::string_view file, std::size_t from) {
    if (!known_ || at_ < from) {
      const void* hit = std::memchr(file.data() + from, c_, file.size() - from);
      at_ = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - file.data()) : file.size();
      known_ = true;
    }
    return at_;
  }

 private:
  char c_;
  std::size_t at_ = 0;
  bool known_ = false;
};

// The first section line named section (not the empty name), found by a byte
// search for its "[" rather than by reading each line: a "[" is a section
// line's when only white space lies between it and the start of its line (the
// first line's start, or a CR or LF before it) and a "]" follows it before
// the line's end. The same rules as LineReader's, applied only where a "["
// stands.
std::optional<Line> find_section_line(std::string_view file, std::string_view section) {
  const std::size_t first = first_line_start(file);
  NextByte next_lf('\n'), next_cr('\r');
  std::size_t pos = first;
  while (pos < file.size()) {
    const void* hit = std::memchr(file.data() + pos, '[', file.size() - pos);
    if (hit == nullptr) break;
    const std::size_t open = static_cast<std::size_t>(static_cast<const char*>(hit) - file.data());
    pos = open + 1;
    std::size_t begin = open;
    while (begin > first && is_white_space(file[begin - 1])) --begin;
    if (begin > first && !is_line_end(file[begin - 1])) continue;  // not the line's first character
    // Rule "Lines": the line ends at its first LF or CR.
    const std::size_t content_end =
        std::min(next_lf.at_or_after(file, open), next_cr.at_or_after(file, open));
    pos = content_end;
    // Rule "Section line": the name runs to the last "]"; without one this
    // is a key line.
    const std::size_t close = file.substr(open + 1, content_end - open - 1).rfind(']');
    if (close == std::string_view::npos) continue;
    const std::string_view name = file.substr(open + 1, close);
    if (!same_name(name, section)) continue;
    Line line;
    line.begin = begin;
    line.content_end = content_end;
    line.end = content_end;
    if (line.end < file.size()) {
      // A CR followed by LF ends the line together with that LF.
      if (file[line.end++] == '\r' && line.end < file.size() && file[line.end] == '\n') ++line.end;
    }
    line.kind = LineKind::section;
    line.name = name;
    return line;
  }
  return std::nullopt;
}

// What find_key_line_by_line finds, sooner: the section line by the byte
// search, and only the section's own lines read by the line rules. Where the
// section is missing, a write needs the file's last line: adding_section
// then reads the lines from the start.
Lookup find_key(std::string_view file, std::string_view section, std::string_view key, bool adding_section) {
  if (trim_white_space(section).empty()) return find_key_line_by_line(file, section, key);
  const std::optional<Line> header = find_section_line(file, section);
  if (!header) return adding_section ? find_key_line_by_line(file, section, key) : Lookup{};
  Lookup found;
  found.section_found = true;
  found.last_non_blank = *header;
  find_key_in_lines(LineReader(file, header->end), true, section, key, found);
  return found;
}

// Rule "Key line": the value without the white space around it, up to its
// first NUL (rule "NUL": white space before the NUL stays), and without one
// pair of enclosing matching quotes.
std::string_view stored_value(std::string_view file, const Line& line) {
  if (!line.has_equals) return {};
  std::string_view value =
      up_to_nul(trim_white_space(file.substr(line.value_begin, line.content_end - line.value_begin)));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// The line end new lines get: the file's first one, CR LF when it has none.
std::string_view new_line_end(std::string_view file) {
  const std::size_t at = file.find_first_of("\r\n");
  if (at == std::string_view::npos) return CRLF;
  if (file[at] == '\n') return LF;
  return (at + 1 < file.size() && file[at + 1] == '\n') ? CRLF : CR;
}

// The line end of a line inserted before the byte at offset: a lone CR
// followed by the LF of an empty line would make one CR LF of the two and so
// take that line away; CR LF keeps it.
std::string_view line_end_before(std::string_view file, std::size_t offset, std::string_view line_end) {
  return (line_end == CR && offset < file.size() && file[offset] == '\n') ? CRLF : line_end;
}

std::string_view read_found(std::string_view file, const Lookup& found) {
  if (!found.key_found) return {};
  return stored_value(file, found.key_line);
}

bool storable(std::string_view section, std::string_view key, std::string_view value) {
  return storable_value(value) && storable_section(section) && storable_key(key);
}

// The edit that stores value under key in section, where found says where
// they are.
IniEdit plan_edit(std::string_view file, const Lookup& found, std::string_view section, std::string_view key,
                  std::string_view value) {
  IniEdit edit;
  if (found.key_found) {
    // The key exists: its line keeps everything before the old value. A
    // value that begins with white space brings its own: it replaces the
    // white space after "=" too, so writing it again changes nothing.
    const Line& line = found.key_line;
    if (!line.has_equals) {
      // A key line without "=": "=" and the value go at its end.
      edit.offset = line.content_end;
      edit.text.push_back('=');
    } else {
      edit.offset = (!value.empty() && is_white_space(value.front())) ? line.equals + 1 : line.value_begin;
    }
    edit.length = line.content_end - edit.offset;
    edit.text.append(value);
    return edit;
  }

  const std::string_view line_end = new_line_end(file);
  auto key_line = [&](std::string& out) {
    out.append(key);
    out.push_back('=');
    out.append(value);
  };

  if (found.section_found) {
    // The section exists without the key: a new line after its last
    // non-blank line (there is one: the section line, since a section with
    // the empty name is not stored).
    const Line& after = found.last_non_blank;
    edit.offset = after.end;
    if (after.has_line_end()) {
      key_line(edit.text);
      edit.text.append(line_end_before(file, edit.offset, line_end));
    } else {
      // That line is the file's last and has no line end.
      edit.text.append(line_end);
      key_line(edit.text);
    }
    return edit;
  }

  // The section is missing: both lines at the end of the file.
  edit.offset = file.size();
  const bool ends_open = found.has_lines && !found.last_line.has_line_end();
  if (ends_open) edit.text.append(line_end);
  edit.text.push_back('[');
  edit.text.append(section);
  edit.text.push_back(']');
  edit.text.append(line_end);
  key_line(edit.text);
  if (!ends_open) edit.text.append(line_end);
  return edit;
}

}  // namespace

std::string_view ini_name(std::string_view written) { return up_to_nul(trim_white_space(written)); }

std::string_view ini_read(std::string_view file, std::string_view section, std::string_view key) {
  return read_found(file, find_key(file, section, key, false));
}

std::vector<IniEntry> ini_entries(std::string_view file) {
  std::vector<IniEntry> entries;
  std::string_view section;  // Rule "Section line": the empty name before the first
  LineReader reader(file);
  Line line;
  while (reader.next(line)) {
    if (line.kind == LineKind::section) {
      section = line.name;
      entries.push_back({.is_section = true, .section = section, .key = {}, .value = {}});
    } else if (line.kind == LineKind::key) {
      entries.push_back(
          {.is_section = false, .section = section, .key = line.name, .value = stored_value(file, line)});
    }
  }
  return entries;
}

std::optional<IniEdit> ini_plan_edit(std::string_view file, std::string_view section, std::string_view key,
                                     std::string_view value) {
  if (!storable(section, key, value)) return std::nullopt;
  return plan_edit(file, find_key(file, section, key, true), section, key, value);
}

namespace detail {

std::string_view ini_read_line_by_line(std::string_view file, std::string_view section,
                                       std::string_view key) {
  return read_found(file, find_key_line_by_line(file, section, key));
}

std::optional<IniEdit> ini_plan_edit_line_by_line(std::string_view file, std::string_view section,
                                                  std::string_view key, std::string_view value) {
  if (!storable(section, key, value)) return std::nullopt;
  return plan_edit(file, find_key_line_by_line(file, section, key), section, key, value);
}

}  // namespace detail

std::string ini_apply_edit(std::string_view file, const IniEdit& edit) {
  std::string out;
  out.reserve(file.size() - edit.length + edit.text.size());
  out.append(file.substr(0, edit.offset));
  out.append(edit.text);
  out.append(file.substr(edit.offset + edit.length));
  return out;
}

std::optional<std::string> ini_edit(std::string_view file, std::string_view section, std::string_view key,
                                    std::string_view value) {
  const std::optional<IniEdit> edit = ini_plan_edit(file, section, key, value);
  if (!edit) return std::nullopt;
  return ini_apply_edit(file, *edit);
}

}  // namespace updater
