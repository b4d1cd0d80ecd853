#include "ini_text.h"

#include <cstring>

#include "preference_file.h"

namespace updater {
namespace {

using detail::trim_blanks;

constexpr std::string_view CRLF = "\r\n";
constexpr std::string_view LF = "\n";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Rule "Names": compared without regard to the case of A to Z, white space
// around them ignored.
bool same_name(std::string_view stored, std::string_view wanted) {
  stored = trim_blanks(stored);
  wanted = trim_blanks(wanted);
  if (stored.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (ascii_lower(stored[i]) != ascii_lower(wanted[i])) return false;
  }
  return true;
}

enum class LineKind { blank, comment, section, key, other };

// One line of the file, by offsets into it: [begin, content_end) is the text,
// [content_end, end) the line end (empty on a last line without one).
struct Line {
  std::size_t begin = 0;
  std::size_t content_end = 0;
  std::size_t end = 0;
  LineKind kind = LineKind::other;
  std::string_view name;        // section or key name as written (untrimmed)
  std::size_t equals = 0;       // key line: the first "="
  std::size_t value_begin = 0;  // key line: first byte after "=" and the blanks after it
};

// Splits file into lines and classifies each one, in order.
class LineReader {
 public:
  explicit LineReader(std::string_view file) : file_(file) {}

  bool next(Line& line) {
    if (pos_ >= file_.size()) return false;
    line = Line{};
    line.begin = pos_;
    const void* nl = std::memchr(file_.data() + pos_, '\n', file_.size() - pos_);
    if (nl == nullptr) {
      // Rule "Lines": the last line need not have a line end; a lone CR at
      // its end is content.
      line.content_end = line.end = file_.size();
    } else {
      const std::size_t at = static_cast<const char*>(nl) - file_.data();
      line.end = at + 1;
      // Rule "Lines": LF or CR LF.
      line.content_end = (at > line.begin && file_[at - 1] == '\r') ? at - 1 : at;
    }
    pos_ = line.end;
    classify(line);
    return true;
  }

 private:
  void classify(Line& line) const {
    const std::string_view text = file_.substr(line.begin, line.content_end - line.begin);
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
      line.kind = LineKind::blank;  // Rule "Blank line".
    } else if (text[first] == ';') {
      line.kind = LineKind::comment;  // Rule "Comment line".
    } else if (text[first] == '[') {
      // Rule "Section line": the name ends at the first "]" or at the line end.
      line.kind = LineKind::section;
      const std::string_view rest = text.substr(first + 1);
      line.name = rest.substr(0, rest.find(']'));
    } else if (const std::size_t eq = text.find('='); eq != std::string_view::npos) {
      // Rule "Key line": the name before the first "=", the value after it.
      line.kind = LineKind::key;
      line.name = text.substr(0, eq);
      line.equals = line.begin + eq;
      std::size_t v = eq + 1;
      while (v < text.size() && is_blank(text[v])) ++v;
      line.value_begin = line.begin + v;
    } else {
      line.kind = LineKind::other;  // Rule "Key line": no "=", ignored.
    }
  }

  std::string_view file_;
  std::size_t pos_ = 0;
};

// Where section and key were found in a file.
struct Lookup {
  bool section_found = false;
  bool key_found = false;
  Line key_line;        // the matching key line, when key_found
  Line last_non_blank;  // the section's last non-blank line, when section_found
};

// Rule "Names": the first matching section, and in it the first matching key.
Lookup find_key(std::string_view file, std::string_view section, std::string_view key) {
  Lookup found;
  LineReader reader(file);
  Line line;
  bool inside = false;
  while (reader.next(line)) {
    if (line.kind == LineKind::section) {
      if (inside) break;  // Rule "Section line": the section ends here.
      if (same_name(line.name, section)) {
        inside = found.section_found = true;
        found.last_non_blank = line;
      }
      continue;
    }
    if (!inside) continue;  // Outside the wanted section (or before any section).
    if (line.kind != LineKind::blank) found.last_non_blank = line;
    if (line.kind == LineKind::key && same_name(line.name, key)) {
      found.key_found = true;
      found.key_line = line;
      break;
    }
  }
  return found;
}

// Rule "Key line": the value without the white space around it and without
// one pair of enclosing matching quotes.
std::string_view stored_value(std::string_view file, const Line& line) {
  std::string_view value = trim_blanks(file.substr(line.value_begin, line.content_end - line.value_begin));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// The line end new lines get: the file's first one, CR LF when it has none.
std::string_view new_line_end(std::string_view file) {
  const std::size_t nl = file.find('\n');
  if (nl == std::string_view::npos) return CRLF;
  return (nl > 0 && file[nl - 1] == '\r') ? CRLF : LF;
}

// The line end put before lines added behind a last line that has none. A
// lone LF behind a final CR would turn that CR into part of a CR LF line end
// and so take it out of the line's text; CR LF keeps it.
std::string_view separator_after(std::string_view file, std::string_view line_end) {
  return (!file.empty() && file.back() == '\r') ? CRLF : line_end;
}

}  // namespace

std::string_view ini_read(std::string_view file, std::string_view section, std::string_view key) {
  const Lookup found = find_key(file, section, key);
  if (!found.key_found) return {};
  return stored_value(file, found.key_line);
}

std::optional<IniEdit> ini_plan_edit(std::string_view file, std::string_view section, std::string_view key,
                                     std::string_view value) {
  if (!storable_value(value) || !storable_section(section) || !storable_key(key)) return std::nullopt;

  const Lookup found = find_key(file, section, key);
  IniEdit edit;
  if (found.key_found) {
    // The key exists: its line keeps everything before the old value. A
    // value that begins with white space brings its own: it replaces the
    // white space after "=" too, so writing it again changes nothing.
    const Line& line = found.key_line;
    edit.offset = (!value.empty() && is_blank(value.front())) ? line.equals + 1 : line.value_begin;
    edit.length = line.content_end - edit.offset;
    edit.text = value;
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
    // non-blank line.
    const Line& after = found.last_non_blank;
    edit.offset = after.end;
    if (after.end > after.content_end) {
      key_line(edit.text);
      edit.text.append(line_end);
    } else {
      // That line is the file's last and has no line end.
      edit.text.append(separator_after(file, line_end));
      key_line(edit.text);
    }
    return edit;
  }

  // The section is missing: both lines at the end of the file.
  edit.offset = file.size();
  const bool ends_open = !file.empty() && file.back() != '\n';
  if (ends_open) edit.text.append(separator_after(file, line_end));
  edit.text.push_back('[');
  edit.text.append(section);
  edit.text.push_back(']');
  edit.text.append(line_end);
  key_line(edit.text);
  if (!ends_open) edit.text.append(line_end);
  return edit;
}

std::optional<std::string> ini_edit(std::string_view file, std::string_view section, std::string_view key,
                                    std::string_view value) {
  const std::optional<IniEdit> edit = ini_plan_edit(file, section, key, value);
  if (!edit) return std::nullopt;
  std::string out;
  out.reserve(file.size() - edit->length + edit->text.size());
  out.append(file.substr(0, edit->offset));
  out.append(edit->text);
  out.append(file.substr(edit->offset + edit->length));
  return out;
}

}  // namespace updater
