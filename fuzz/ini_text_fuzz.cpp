// Fuzz target for the INI rules (updater/preference/include/ini_text.h). The input holds a
// value, a section and key name of its own, the file, and choice bytes that
// say which names are used: the system's, the file's own, or the input's.
// Each input checks:
//  1. ini_read agrees with a plain second reading of the rules, written here;
//  2. ini_plan_edit refuses exactly what storable_* refuse;
//  3. after the edit the key reads back the value, as the read rules give it;
//  4. every other section and key of the file reads as before;
//  5. no byte outside the edited line changed: the bytes the edit removed lie
//     within one line, and new line ends only come with inserted lines;
//  6. writing the same value again leaves the new file as it is;
//  7. the byte search for the section gives what reading the file line by
//     line gives: the same value read, the same edit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ini_text.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "ini_text_fuzz: %s\n", what);
    std::abort();
  }
}

// --- A second reading of the rules, written for clarity, not speed ---------

bool white(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a'; }

std::string trim(std::string_view s) {
  while (!s.empty() && white(s.front())) s.remove_prefix(1);
  while (!s.empty() && white(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string before_nul(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// A stored name (trimmed, then cut at NUL) against a name asked for.
bool same(std::string_view stored, std::string_view wanted) {
  return lower(before_nul(trim(stored))) == lower(trim(wanted));
}

// The lines without their line ends (LF, CR LF, CR), after a byte order mark.
std::vector<std::string> lines_of(std::string_view file) {
  if (file.substr(0, 3) == "\xEF\xBB\xBF") file.remove_prefix(3);
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\r' || file[i] == '\n') {
      if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
      open = false;
    } else {
      line.push_back(file[i]);
      open = true;
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

std::string unquote(std::string v) {
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
  return v;
}

enum class Kind { skip, section, key };

// What a line is; its name (untrimmed, uncut) and, for a key, its value as
// read.
Kind kind_of(const std::string& line, std::string& name, std::string& value) {
  const std::string t = trim(line);
  if (t.empty() || t[0] == ';') return Kind::skip;
  if (t[0] == '[' && t.rfind(']') != std::string::npos) {
    name = t.substr(1, t.rfind(']') - 1);
    return Kind::section;
  }
  const std::size_t eq = line.find('=');
  name = line.substr(0, eq);
  value = eq == std::string::npos ? "" : unquote(before_nul(trim(line.substr(eq + 1))));
  return Kind::key;
}

std::string reference_read(std::string_view file, std::string_view section, std::string_view key) {
  bool inside = trim(section).empty();  // in the first section of that name
  for (const std::string& line : lines_of(file)) {
    std::string name, value;
    const Kind kind = kind_of(line, name, value);
    if (kind == Kind::section) {
      if (inside) return {};  // the key is not in the section that counts
      inside = same(name, section);
    } else if (kind == Kind::key && inside && same(name, key)) {
      return value;
    }
  }
  return {};
}

// The names of the file's sections and keys, to check that they read the
// same after an edit: each name once (names match without regard to case),
// and no more than MAX_NAMES of each, so that a check stays quick.
constexpr std::size_t MAX_NAMES = 16;

void add_name(std::vector<std::string>& names, std::string name) {
  name = before_nul(trim(name));
  if (names.size() >= MAX_NAMES) return;
  for (const std::string& n : names) {
    if (same(n, name)) return;
  }
  names.push_back(std::move(name));
}

void names_of(std::string_view file, std::vector<std::string>& sections, std::vector<std::string>& keys) {
  sections.push_back("");  // the lines before the first section
  for (const std::string& line : lines_of(file)) {
    std::string name, value;
    const Kind kind = kind_of(line, name, value);
    if (kind == Kind::section) add_name(sections, name);
    if (kind == Kind::key) add_name(keys, name);
  }
}

// The value as the read rules give it back after it is written.
std::string as_read(std::string_view value) { return unquote(trim(value)); }

// Names the input picks from: the system's own, and a few that differ only in
// case or white space.
constexpr const char* SECTIONS[] = {"compiler", "Compiler", " compiler ", "editor", "[x", "a]"};
constexpr const char* KEYS[] = {"command", "runprototype", "COMMAND", " command\t", "x", ";c", "k=v"};

// One of the fixed names, one of the file's own, or the input's own name,
// as the two choice bytes say.
std::string pick_name(std::uint8_t mode, std::uint8_t index, const char* const* fixed, std::size_t count,
                      const std::vector<std::string>& from_file, const std::string& own) {
  switch (mode % 3) {
    case 0:
      return fixed[index % count];
    case 1:
      if (!from_file.empty()) return from_file[index % from_file.size()];
      [[fallthrough]];
    default:
      return own;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Input: value, own section name and own key name (each ended by a
  // backslash and another byte), the file, and four choice bytes at the end.
  FuzzedDataProvider in(data, size);
  const std::string value = in.ConsumeRandomLengthString(64);
  const std::string own_section = in.ConsumeRandomLengthString(16);
  const std::string own_key = in.ConsumeRandomLengthString(16);
  const std::uint32_t choices = in.ConsumeIntegral<std::uint32_t>();
  const std::string file = in.ConsumeRemainingBytesAsString();

  std::vector<std::string> file_sections, file_keys;
  names_of(file, file_sections, file_keys);
  const std::string section = pick_name(choices & 0xFF, (choices >> 8) & 0xFF, SECTIONS, std::size(SECTIONS),
                                        file_sections, own_section);
  const std::string key =
      pick_name((choices >> 16) & 0xFF, choices >> 24, KEYS, std::size(KEYS), file_keys, own_key);

  // 1. The read.
  check(updater::ini_read(file, section, key) == reference_read(file, section, key), "ini_read disagrees");

  // 7. The byte search against the line by line reading.
  check(updater::ini_read(file, section, key) == updater::detail::ini_read_line_by_line(file, section, key),
        "the byte search reads another value");
  const auto edit = updater::ini_plan_edit(file, section, key, value);
  const auto plain = updater::detail::ini_plan_edit_line_by_line(file, section, key, value);
  check(edit.has_value() == plain.has_value() &&
            (!edit ||
             (edit->offset == plain->offset && edit->length == plain->length && edit->text == plain->text)),
        "the byte search plans another edit");

  // 2. Refusals.
  const bool storable =
      updater::storable_value(value) && updater::storable_section(section) && updater::storable_key(key);
  check(edit.has_value() == storable, "refusal does not match storable_*");
  if (!edit) return 0;
  check(edit->offset + edit->length <= file.size(), "edit outside the file");
  const std::string edited = *updater::ini_edit(file, section, key, value);
  check(edited == file.substr(0, edit->offset) + edit->text + file.substr(edit->offset + edit->length),
        "ini_edit is not its planned splice");

  // 3. The key reads back the value.
  check(reference_read(edited, section, key) == as_read(value), "key does not read back the value");

  // 4. Every other key reads as before.
  for (const std::string& s : file_sections) {
    for (const std::string& k : file_keys) {
      if (same(s, section) && same(k, key)) continue;
      check(reference_read(edited, s, k) == reference_read(file, s, k), "another key changed");
    }
  }

  // 5. Only the edited line changed.
  std::size_t prefix = 0;
  while (prefix < file.size() && prefix < edited.size() && file[prefix] == edited[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < file.size() - prefix && suffix < edited.size() - prefix &&
         file[file.size() - 1 - suffix] == edited[edited.size() - 1 - suffix]) {
    ++suffix;
  }
  const std::string_view removed = std::string_view(file).substr(prefix, file.size() - prefix - suffix);
  const std::string_view added = std::string_view(edited).substr(prefix, edited.size() - prefix - suffix);
  check(removed.find('\n') == std::string_view::npos, "bytes of more than one line changed");
  check(removed.empty() || added.find('\n') == std::string_view::npos, "a line was split");

  // 6. Writing the same value again changes nothing.
  check(updater::ini_edit(edited, section, key, value) == edited, "second write changed the file");
  return 0;
}
