#include "ide_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "ascii_case.h"
#include "text_encoding.h"
#include "utf8_lead.h"

namespace updater {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// --- A file as pieces ---------------------------------------------------------------------

// The bytes of a file, as up to three pieces one after the other: a file as it
// is, or a file with one edit spliced in (the bytes before it, its text, the
// bytes after it), read without copying the file.
class Pieces {
 public:
  explicit Pieces(std::string_view whole) : pieces_{whole}, count_(1) {}
  Pieces(std::string_view file, const IniEdit& edit)
      : pieces_{file.substr(0, edit.offset), edit.text, file.substr(edit.offset + edit.length)}, count_(3) {}

  std::size_t size() const {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count_; ++i) total += pieces_[i].size();
    return total;
  }

  // The first up to n bytes.
  std::string head(std::size_t n) const {
    std::string out;
    for (std::size_t i = 0; i < count_ && out.size() < n; ++i) out += pieces_[i].substr(0, n - out.size());
    return out;
  }

  // The offset of the first byte c, or size().
  std::size_t find(char c) const {
    std::size_t base = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      const auto at = pieces_[i].find(c);
      if (at != std::string_view::npos) return base + at;
      base += pieces_[i].size();
    }
    return base;
  }

  // The byte at pos (< size()).
  char at(std::size_t pos) const {
    for (std::size_t i = 0;; ++i) {
      if (pos < pieces_[i].size()) return pieces_[i][pos];
      pos -= pieces_[i].size();
    }
  }

  // The offset of the first byte c in [from, end), or end.
  std::size_t find(char c, std::size_t from, std::size_t end) const {
    std::size_t base = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t lo = std::max(from, base), hi = std::min(end, base + pieces_[i].size());
      if (lo < hi) {
        const void* hit = std::memchr(pieces_[i].data() + (lo - base), c, hi - lo);
        if (hit) return base + static_cast<std::size_t>(static_cast<const char*>(hit) - pieces_[i].data());
      }
      base += pieces_[i].size();
    }
    return end;
  }

  // Calls f with the parts of [begin, end), in order.
  template <typename F>
  void each_part(std::size_t begin, std::size_t end, F f) const {
    std::size_t base = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t from = std::max(begin, base), to = std::min(end, base + pieces_[i].size());
      if (from < to) f(pieces_[i].substr(from - base, to - from));
      base += pieces_[i].size();
    }
  }

  // The lines of [begin, end) by rule "Lines", each with the offset of its
  // first byte; a line that spans two pieces is put together in a buffer.
  template <typename F>
  void each_line(std::size_t begin, std::size_t end, F f) const {
    std::string joined;
    std::size_t line_start = begin;
    bool pending_cr = false;  // the last line ended at a CR at a piece's end: an LF next belongs to it
    std::size_t base = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::string_view piece = pieces_[i];
      const std::size_t from = std::max(begin, base), to = std::min(end, base + piece.size());
      if (from >= to) {
        base += piece.size();
        continue;
      }
      std::string_view rest = piece.substr(from - base, to - from);
      std::size_t at = from;
      if (pending_cr) {
        pending_cr = false;
        if (rest.front() == '\n') {
          rest.remove_prefix(1);
          ++at;
          line_start = at;
        }
      }
      while (!rest.empty()) {
        const void* lf = std::memchr(rest.data(), '\n', rest.size());
        const std::size_t to_lf = lf ? static_cast<const char*>(lf) - rest.data() : rest.size();
        const void* cr = std::memchr(rest.data(), '\r', to_lf);
        const std::size_t stop = cr ? static_cast<const char*>(cr) - rest.data() : to_lf;
        if (stop == rest.size()) {  // the line goes on in the next piece, or ends the text
          joined.append(rest);
          break;
        }
        if (joined.empty()) {
          f(rest.substr(0, stop), line_start);
        } else {
          joined.append(rest.substr(0, stop));
          f(std::string_view(joined), line_start);
          joined.clear();
        }
        std::size_t skip = stop + 1;
        if (cr) {
          if (skip < rest.size()) {
            if (rest[skip] == '\n') ++skip;
          } else {
            pending_cr = true;
          }
        }
        rest.remove_prefix(skip);
        at += skip;
        line_start = at;
      }
      base += piece.size();
    }
    if (!joined.empty()) f(std::string_view(joined), line_start);
  }

 private:
  std::array<std::string_view, 3> pieces_;
  std::size_t count_;
};

// --- UTF-8 -----------------------------------------------------------------------------

// Checks UTF-8 given in parts (a sequence may run from one part into the
// next) as FBIde's reader decodes it: a lead byte C2 to DF, E0 to EF or F0
// to F4 and one, two or three bytes 80 to BF after it; surrogates and code
// points up to 13FFFF pass. It also decodes the overlong forms of three and
// four bytes, which may stand for ASCII (a line end, a NUL): those are noted.
class Utf8Check {
 public:
  void add(std::string_view bytes) {
    const auto* const start = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* p = start;
    const auto* const end = p + bytes.size();
    // The byte just read made the text stop being UTF-8.
    const auto fail = [&] {
      ok_ = false;
      failed_at_ = checked_ + static_cast<std::size_t>(p - 1 - start);
    };
    while (p < end && ok_) {
      if (need_ == 0) {
        // ASCII 32, then 8 bytes at a time.
        while (end - p >= 32) {
          std::uint64_t words[4];
          std::memcpy(words, p, sizeof words);
          if ((words[0] | words[1] | words[2] | words[3]) & ASCII_HIGH_BITS) break;
          p += 32;
        }
        while (end - p >= 8) {
          std::uint64_t word;
          std::memcpy(&word, p, 8);
          if (word & ASCII_HIGH_BITS) break;
          p += 8;
        }
        if (p == end) break;
        const unsigned char c = *p++;
        if (c < 0x80) continue;
        if (c >= 0xC2 && c <= 0xDF) {
          need_ = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
          need_ = 2, overlong_below_ = c == 0xE0 ? 0xA0 : 0, beyond_above_ = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
          need_ = 3, overlong_below_ = c == 0xF0 ? 0x90 : 0, beyond_above_ = c == 0xF4 ? 0x8F : 0xBF;
        } else {
          fail();
        }
        continue;
      }
      const unsigned char c = *p++;
      if (c < 0x80 || c > 0xBF) {
        fail();
        break;
      }
      if (c < overlong_below_) overlong_ = true;
      if (c > beyond_above_) beyond_ = true;
      overlong_below_ = 0, beyond_above_ = 0xBF;
      --need_;
    }
    checked_ += bytes.size();
  }
  bool valid() const { return ok_ && need_ == 0; }
  bool overlong() const { return overlong_; }
  // Valid so far, and not inside a sequence: what follows is checked alike
  // from here or from a fresh start.
  bool between_characters() const { return ok_ && need_ == 0; }
  // A surrogate or a code point above U+10FFFF.
  bool beyond() const { return beyond_; }
  // Where the bytes given so far stopped being UTF-8: the offset of the byte
  // that made them fail, counted from the first byte given; the count given
  // while they are valid or end inside a sequence.
  std::size_t failed_at() const { return ok_ ? checked_ : failed_at_; }

 private:
  static constexpr std::uint64_t ASCII_HIGH_BITS = 0x8080808080808080u;

  bool ok_ = true;
  bool overlong_ = false;
  bool beyond_ = false;
  int need_ = 0;
  unsigned char overlong_below_ = 0;   // the second byte of a sequence below this: an overlong form
  unsigned char beyond_above_ = 0xBF;  // above this: a surrogate, or beyond U+10FFFF
  std::size_t checked_ = 0;            // the bytes given so far
  std::size_t failed_at_ = 0;
};

// The encoding of a text that the reader began to decode as UTF-8 (marked:
// utf8, or utf8_bom after a byte order mark), once its bytes are checked:
// not UTF-8, the whole file is ISO-8859-1, or nothing where a byte order
// mark promised UTF-8; with an overlong form, beyond the model.
IdeEncoding checked_encoding(IdeEncoding marked, bool valid, bool overlong) {
  if (!valid) return marked == IdeEncoding::utf8_bom ? IdeEncoding::unreadable : IdeEncoding::latin1;
  return overlong ? IdeEncoding::unmodelled : marked;
}

// The character at the start of text (UTF-8 or ISO-8859-1) and its length in
// bytes.
std::pair<char32_t, std::size_t> first_character(std::string_view text, IdeEncoding encoding) {
  const auto lead = static_cast<unsigned char>(text.front());
  if (lead < 0x80 || encoding == IdeEncoding::latin1) return {lead, 1};
  const std::size_t n = std::min<std::size_t>(common::utf8_length(lead), text.size());
  char32_t c = n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return {c, n};
}

// --- Rule "White space" -----------------------------------------------------------------------

constexpr bool is_white(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool is_maybe_space(char32_t c) {
  return c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of the maybe space at the start of text, 0 when there is none.
std::size_t maybe_space_at(std::string_view text, IdeEncoding encoding) {
  if (text.empty() || static_cast<unsigned char>(text.front()) < 0x80) return 0;
  const auto [c, n] = first_character(text, encoding);
  return is_maybe_space(c) ? n : 0;
}

std::string_view skip_white(std::string_view text) {
  while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
  return text;
}

// --- Rule "Names" -------------------------------------------------------------------------------

enum class Match { no, yes, maybe };

// name (bytes of a file of encoding) against an ASCII name: equal without
// regard to the case of A to Z, or only where a locale folds U+0130 or U+212A.
Match match_name(std::string_view name, IdeEncoding encoding, std::string_view ascii) {
  Match result = Match::yes;
  for (const char want : ascii) {
    if (name.empty()) return Match::no;
    const auto [c, n] = first_character(name, encoding);
    name.remove_prefix(n);
    if (c < 0x80) {
      if (common::ascii_lower(static_cast<char>(c)) != common::ascii_lower(want)) return Match::no;
    } else if ((c == 0x130 && common::ascii_lower(want) == 'i') ||
               (c == 0x212A && common::ascii_lower(want) == 'k')) {
      result = Match::maybe;
    } else {
      return Match::no;
    }
  }
  return name.empty() ? result : Match::no;
}

Match both(Match a, Match b) {
  if (a == Match::no || b == Match::no) return Match::no;
  return a == Match::maybe || b == Match::maybe ? Match::maybe : Match::yes;
}

bool has_non_ascii(std::string_view text) { return !common::is_ascii(text); }

// A name with its escapes taken away: a backslash is dropped and the byte
// after it kept; a trailing one is dropped.
std::string unescape_name(std::string_view raw) {
  std::string name;
  name.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && ++i == raw.size()) break;
    name += raw[i];
  }
  return name;
}

// Rule "Group line": the parts of the group's path.
std::vector<std::string> group_parts(std::string_view raw_name) {
  std::string path(1, '/');
  path += unescape_name(raw_name);
  std::vector<std::string> parts;
  std::string current;
  for (std::size_t i = 0;; ++i) {
    if (i == path.size() || path[i] == '/') {
      if (current == ".") {
        // dropped, but kept in front of the next part
      } else if (current == "..") {
        if (!parts.empty()) parts.pop_back();
        current.clear();
      } else if (!current.empty()) {
        parts.push_back(std::move(current));
        current.clear();
      }
      if (i == path.size()) break;
    } else {
      current += path[i];
    }
  }
  return parts;
}

// --- Lines ---------------------------------------------------------------------------------------

enum class LineKind { skipped, group, key };

struct Line {
  LineKind kind = LineKind::skipped;
  std::string_view raw_name;  // group: between "[" and "]"; key: before "=", untrimmed
  std::string_view value;     // key: after "=" and the white space after it
  bool maybe_space_lead =
      false;  // a maybe space where white space is skipped before the line's first character
  bool maybe_space_value = false;  // key: a maybe space where white space is skipped before the value
};

// One line by the rules, from its first byte after white space.
Line classify(std::string_view text, IdeEncoding encoding) {
  Line line;
  if (text.empty() || text.front() == ';' || text.front() == '#') return line;  // Rule "Skipped line".
  if (text.front() == '[') {
    // Rule "Group line": the first "]" no backslash escapes.
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] == ']') {
        line.kind = LineKind::group;
        line.raw_name = text.substr(1, i - 1);
        return line;
      }
      if (text[i] == '\\') ++i;
    }
    return line;
  }
  // Rule "Key line": the first "=" no backslash escapes.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      line.kind = LineKind::key;
      line.raw_name = text.substr(0, i);
      line.value = skip_white(text.substr(i + 1));
      line.maybe_space_value = maybe_space_at(line.value, encoding) > 0;
      return line;
    }
    if (text[i] == '\\') ++i;
  }
  return line;
}

// A line as FBIde parses it in the C locale; and, where a maybe space stands
// before its first character, as a locale that skips it would (other).
struct ParsedLine {
  Line line;
  std::optional<Line> other;
};

ParsedLine parse_line(std::string_view text, IdeEncoding encoding) {
  text = skip_white(text);
  ParsedLine parsed{classify(text, encoding), std::nullopt};
  if (maybe_space_at(text, encoding) > 0) {
    parsed.line.maybe_space_lead = true;
    for (std::size_t n;
         (n = maybe_space_at(text, encoding)) > 0 || (!text.empty() && is_white(text.front()));)
      text.remove_prefix(n > 0 ? n : 1);
    parsed.other = classify(text, encoding);
  }
  return parsed;
}

// Rule "Key line": the key's name, its white space after it and its escapes
// taken away.
std::string key_name(std::string_view raw) {
  while (!raw.empty() && (is_white(raw.back()) || raw.back() == '\r' || raw.back() == '\n'))
    raw.remove_suffix(1);
  return unescape_name(raw);
}

std::string value_read(const Line& line, IdeEncoding encoding) {
  return ide_unescape(ide_decode(line.value, encoding));
}

// --- Rule "Text" on pieces ---------------------------------------------------------------------

IdeFileFacts facts_of(const Pieces& file) {
  // The reader decodes the whole file, and its text then ends at the first
  // NUL.
  IdeFileFacts facts;
  IdeText& text = facts.text;
  text.end = file.find('\0');
  const std::string head = file.head(3);
  if (head == BYTE_ORDER_MARK) {
    text.begin = BYTE_ORDER_MARK.size();
    text.encoding = IdeEncoding::utf8_bom;
  } else if (marked_as_utf16(head)) {
    text.encoding = IdeEncoding::unmodelled;
    return facts;
  }
  if (text.end < text.begin) text.end = text.begin;
  Utf8Check check;
  file.each_part(text.begin, file.size(), [&](std::string_view part) { check.add(part); });
  facts.not_utf8_at = text.begin + check.failed_at();
  text.encoding = checked_encoding(text.encoding, check.valid(), check.overlong());
  return facts;
}

IdeText text_of(const Pieces& file) { return facts_of(file).text; }

// The texts of file and of file with edit spliced in (rule "Text"), as
// text_of gives them, with the bytes before and after the edit read once for
// both where the edit lies past the byte order mark and its bytes begin and
// end between characters.
std::pair<IdeText, IdeText> texts_of(std::string_view file, const IniEdit& edit) {
  const Pieces before(file), after(file, edit);
  const std::string_view head = file.substr(0, edit.offset);
  if (head.size() < BYTE_ORDER_MARK.size()) return {text_of(before), text_of(after)};
  IdeText text;
  if (head.starts_with(BYTE_ORDER_MARK)) {
    text.begin = BYTE_ORDER_MARK.size();
    text.encoding = IdeEncoding::utf8_bom;
  } else if (marked_as_utf16(head)) {
    text.encoding = IdeEncoding::unmodelled;
    return {text, text};
  }
  const std::string_view old_bytes = file.substr(edit.offset, edit.length);
  const std::string_view tail = file.substr(edit.offset + edit.length);
  IdeText text_before = text, text_after = text;
  // The first NUL: in the bytes before the edit, in its bytes, or after it.
  const auto nul = [](std::string_view bytes) { return bytes.find('\0'); };
  const std::size_t in_head = nul(head);
  if (in_head != std::string_view::npos) {
    text_before.end = text_after.end = in_head;
  } else {
    const std::size_t in_old = nul(old_bytes), in_new = nul(edit.text);
    const std::size_t in_tail = in_old == std::string_view::npos || in_new == std::string_view::npos
                                    ? nul(tail)
                                    : std::string_view::npos;
    const auto end = [&](std::string_view middle, std::size_t in_middle) {
      if (in_middle != std::string_view::npos) return head.size() + in_middle;
      return head.size() + middle.size() + (in_tail == std::string_view::npos ? tail.size() : in_tail);
    };
    text_before.end = end(old_bytes, in_old);
    text_after.end = end(edit.text, in_new);
  }
  Utf8Check check_before, check_after;
  check_before.add(head.substr(text.begin));
  check_after = check_before;
  check_before.add(old_bytes);
  check_after.add(edit.text);
  bool overlong_tail = false;
  if (check_before.between_characters() && check_after.between_characters()) {
    Utf8Check check_tail;
    check_tail.add(tail);
    if (!check_tail.valid()) check_before = check_after = check_tail;
    overlong_tail = check_tail.overlong();
  } else {
    check_before.add(tail);
    check_after.add(tail);
  }
  for (auto [t, check] : {std::pair{&text_before, &check_before}, std::pair{&text_after, &check_after}})
    t->encoding = checked_encoding(t->encoding, check->valid(), check->overlong() || overlong_tail);
  return {text_before, text_after};
}

// The texts of file and of file with edit spliced in, as texts_of gives
// them, from the facts of file and the bytes the edit touches alone, where
// those decide: an edit past the byte order mark, in a file that is all
// UTF-8 (and no overlong form), between whole characters, or in one that
// stops being UTF-8 before the edit (and so does the edited file, at the
// same byte). Nothing where they do not decide.
std::optional<std::pair<IdeText, IdeText>> texts_by_facts(std::string_view file, const IdeFileFacts& facts,
                                                          const IniEdit& edit) {
  if (edit.offset < BYTE_ORDER_MARK.size()) return std::nullopt;
  const IdeText& before = facts.text;
  IdeText after = before;
  const std::size_t start = edit.offset, stop = edit.offset + edit.length;
  const auto between_characters = [&](std::size_t at) {
    return at == file.size() || (static_cast<unsigned char>(file[at]) & 0xC0) != 0x80;
  };
  switch (before.encoding) {
    case IdeEncoding::utf8:
    case IdeEncoding::utf8_bom: {
      if (!between_characters(start) || !between_characters(stop)) return std::nullopt;
      Utf8Check check;
      check.add(edit.text);
      after.encoding = checked_encoding(before.encoding, check.valid(), check.overlong());
      break;
    }
    case IdeEncoding::latin1:
    case IdeEncoding::unreadable:
      if (facts.not_utf8_at >= start) return std::nullopt;
      break;
    case IdeEncoding::unmodelled:
      return std::nullopt;
  }
  // The first NUL: before the edit, in its text, or after it.
  if (before.end < start) {
    after.end = before.end;
  } else if (const std::size_t in_text = edit.text.find('\0'); in_text != std::string::npos) {
    after.end = start + in_text;
  } else {
    std::size_t after_stop = before.end;  // the first NUL from stop on, or the end
    if (after_stop < stop) after_stop = std::min(file.find('\0', stop), file.size());
    after.end = after_stop - stop + start + edit.text.size();
  }
  return std::pair{before, after};
}

bool readable(IdeEncoding encoding) {
  return encoding == IdeEncoding::utf8 || encoding == IdeEncoding::utf8_bom ||
         encoding == IdeEncoding::latin1;
}

// --- What FBIde reads for one key ---------------------------------------------------------------

// What FBIde reads for key in group from file, whose text is text.
IdeRead read_key(const Pieces& file, const IdeText& text, std::string_view group, std::string_view key) {
  IdeRead read;
  if (text.encoding == IdeEncoding::unmodelled) read.status = IdeRead::Status::unsure;
  if (!readable(text.encoding)) return read;
  const IdeEncoding encoding = text.encoding;
  bool unsure = false;
  Match in_group = Match::no;  // the lines before the first group line are in the root
  std::optional<std::pair<std::size_t, std::string>> last;  // the last line of the key

  // The group a group line names, against group.
  const auto group_match = [&](const Line& line) {
    const std::vector<std::string> parts = group_parts(line.raw_name);
    return parts.size() == 1 ? match_name(parts[0], encoding, group) : Match::no;
  };
  // A key line of the current group: the key or another. An immutable key
  // in the group leaves every read of it open (rule "Names": FBIde may hold
  // two entries of its name, and which one a read finds shifts with the
  // group's other entries).
  const auto key_match = [&](const Line& line, Match group_now) {
    if (group_now == Match::no) return Match::no;
    const std::string name = key_name(line.raw_name);
    if (!name.empty() && name.front() == '!') unsure = true;
    return both(group_now, match_name(name, encoding, key));
  };

  const auto take_line = [&](std::string_view line_text, std::size_t line_start) {
    const ParsedLine parsed = parse_line(line_text, encoding);
    if (parsed.other) {
      // Another locale may read this line as a group line, or as the key.
      const Line& other = *parsed.other;
      if (other.kind == LineKind::group ||
          (other.kind == LineKind::key && key_match(other, in_group) != Match::no))
        unsure = true;
    }
    const Line& line = parsed.line;
    if (line.kind == LineKind::group) {
      in_group = group_match(line);
    } else if (line.kind == LineKind::key) {
      const Match m = key_match(line, in_group);
      if (m == Match::maybe) unsure = true;
      if (m == Match::yes) {
        last.emplace(line_start, value_read(line, encoding));
        if (line.maybe_space_value) unsure = true;
      }
    }
  };

  // Inside the group (or where it may be the group) every line counts;
  // outside it only a line that holds a "[" can change anything (a group
  // line, or one another locale may read as one, after a maybe space), and
  // the others are passed by with a search for the next "[".
  std::size_t pos = text.begin;
  while (pos < text.end) {
    std::size_t line_start = pos;
    if (in_group == Match::no) {
      const std::size_t bracket = file.find('[', pos, text.end);
      if (bracket == text.end) break;
      line_start = bracket;
      while (line_start > pos && file.at(line_start - 1) != '\n' && file.at(line_start - 1) != '\r')
        --line_start;
    }
    // The line from line_start, by rule "Lines".
    const std::size_t lf = file.find('\n', line_start, text.end);
    const std::size_t stop = file.find('\r', line_start, lf);
    pos = stop + 1;
    if (stop < text.end && file.at(stop) == '\r' && pos < text.end && file.at(pos) == '\n') ++pos;
    file.each_line(line_start, stop, take_line);
    if (stop == line_start) take_line({}, line_start);  // an empty line
  }
  if (unsure) {
    read.status = IdeRead::Status::unsure;
  } else if (last) {
    read.status = IdeRead::Status::found;
    read.line = last->first;
    read.value = std::move(last->second);
  }
  return read;
}

// Every line of [begin, end) of file that holds bytes outside ASCII is a
// comment line: the entries of such lines read alike whatever the text's
// encoding.
bool entries_ascii(const Pieces& file, std::size_t begin, std::size_t end) {
  bool ascii = true;
  file.each_line(begin, end, [&](std::string_view line_text, std::size_t) {
    if (!ascii || !has_non_ascii(line_text)) return;
    const std::string_view text = skip_white(line_text);
    if (text.empty() || (text.front() != ';' && text.front() != '#')) ascii = false;
  });
  return ascii;
}

std::string folded(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), common::ascii_lower);
  return text;
}

}  // namespace

IdeText ide_text(std::string_view file) { return text_of(Pieces(file)); }

bool valid_utf8(std::string_view text) {
  Utf8Check check;
  check.add(text);
  return check.valid();
}

bool well_formed_utf8(std::string_view text) {
  Utf8Check check;
  check.add(text);
  return check.valid() && !check.overlong() && !check.beyond();
}

std::string ide_decode(std::string_view bytes, IdeEncoding encoding) {
  if (encoding != IdeEncoding::latin1) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (const char b : bytes) {
    const auto c = static_cast<unsigned char>(b);
    if (c < 0x80) {
      out += b;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string ide_unescape(std::string_view text) {
  std::string out;
  if (text.empty()) return out;
  out.reserve(text.size());
  const bool quoted = text.front() == '"';
  for (std::size_t i = quoted ? 1 : 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\') {
      if (++i == text.size()) break;  // a trailing backslash is dropped
      switch (text[i]) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case '\\':
          out += '\\';
          break;
        case '"':
          out += '"';
          break;
        default:
          break;  // dropped, with the character after the backslash
      }
      i += static_cast<std::size_t>(common::utf8_length(static_cast<unsigned char>(text[i])));
    } else {
      // In a quoted value a bare double quote is dropped.
      if (c != '"' || !quoted) out += c;
      ++i;
    }
  }
  return out;
}

IdeRead ide_read(std::string_view file, std::string_view group, std::string_view key) {
  const Pieces pieces(file);
  return read_key(pieces, text_of(pieces), group, key);
}

namespace {

// ide_entries of file, whose text (ide_text) is given.
std::vector<IdeEntry> entries_of(std::string_view file, const IdeText& text) {
  std::vector<IdeEntry> entries;
  if (!readable(text.encoding)) return entries;
  const IdeEncoding encoding = text.encoding;
  struct Held {
    IdeEntry entry;
    bool immutable = false;
  };
  std::map<std::pair<std::string, std::string>, Held> held;  // by folded group path and key
  std::map<std::string, std::string> groups{{"/", "/"}};     // folded path: the path as first written
  std::string group = "/";                                   // folded path of the current group
  bool group_locale_dependent = false;  // the current group's path holds letters outside ASCII
  bool lines_locale_dependent = false;  // a line that another locale reads otherwise

  Pieces(file).each_line(text.begin, text.end, [&](std::string_view line_text, std::size_t) {
    const ParsedLine parsed = parse_line(line_text, encoding);
    if (parsed.other && parsed.other->kind != LineKind::skipped) lines_locale_dependent = true;
    const Line& line = parsed.line;
    if (line.kind == LineKind::group) {
      // Rule "Group line": each group of the path is made where it is
      // missing, named as written there.
      std::string path, folded_path;
      for (const auto& part : group_parts(line.raw_name)) {
        const std::string parent = folded_path.empty() ? "/" : folded_path;
        path = groups[parent] == "/" ? "" : groups[parent];
        (path += '/') += part;
        (folded_path += '/') += folded(part);
        groups.try_emplace(folded_path, path);
      }
      group = folded_path.empty() ? "/" : folded_path;
      group_locale_dependent = has_non_ascii(group);
      return;
    }
    if (line.kind != LineKind::key) return;
    // Rule "Names": a line names the entry of its key where there is one; a
    // new key that begins with "!" makes an immutable entry without it, even
    // beside an entry of that name, and which of the two a read then finds
    // is not modelled.
    const std::string name = key_name(line.raw_name);
    const bool dependent = group_locale_dependent || has_non_ascii(name) || line.maybe_space_value;
    Held* h = nullptr;
    if (const auto at = held.find({group, folded(name)}); at != held.end()) {
      h = &at->second;
      if (!h->immutable) h->entry.value = value_read(line, encoding);
    } else {
      const bool immutable = !name.empty() && name.front() == '!';
      const std::string stored = immutable ? name.substr(1) : name;
      auto [made, added] = held.try_emplace({group, folded(stored)});
      h = &made->second;
      if (added) {
        h->entry = IdeEntry{.group = ide_decode(groups[group], encoding),
                            .key = ide_decode(stored, encoding),
                            .value = value_read(line, encoding),
                            .sure = true,
                            .locale_dependent = false};
        h->immutable = immutable;
      } else {
        h->entry.sure = false;
      }
    }
    if (dependent) h->entry.locale_dependent = true;
  });
  entries.reserve(held.size());
  for (auto& [names, h] : held) {
    if (lines_locale_dependent) h.entry.locale_dependent = true;
    entries.push_back(std::move(h.entry));
  }
  return entries;
}

}  // namespace

std::vector<IdeEntry> ide_entries(std::string_view file) { return entries_of(file, ide_text(file)); }

bool ide_reads_alike(std::string_view a, std::string_view b) {
  const IdeText text_a = ide_text(a), text_b = ide_text(b);
  if (!readable(text_a.encoding) || !readable(text_b.encoding)) return false;
  const std::vector<IdeEntry> entries_a = entries_of(a, text_a), entries_b = entries_of(b, text_b);
  const auto same = [](const IdeEntry& x, const IdeEntry& y) {
    return x.sure && !x.locale_dependent && y.sure && !y.locale_dependent &&
           common::equal_ignoring_ascii_case(x.group, y.group) &&
           common::equal_ignoring_ascii_case(x.key, y.key) && x.value == y.value;
  };
  return std::equal(entries_a.begin(), entries_a.end(), entries_b.begin(), entries_b.end(), same);
}

namespace {

// ide_verdict on the texts of file before and after edit.
IdeVerdict verdict_on(std::string_view file, const std::pair<IdeText, IdeText>& texts, const IniEdit& edit,
                      std::string_view section, std::string_view key, std::string_view value,
                      std::optional<std::string_view> value_text) {
  const Pieces before(file), after(file, edit);
  const auto& [text_before, text_after] = texts;
  if (text_before.encoding == IdeEncoding::unmodelled || text_after.encoding == IdeEncoding::unmodelled)
    return IdeVerdict::elsewhere;
  // Nothing read before, or nothing after, or a value that is no text.
  if (!readable(text_before.encoding) || !readable(text_after.encoding) || !value_text)
    return IdeVerdict::encoding;

  // Rule "Text": a NUL byte in the bytes replaced showed less of the file
  // than FBIde will read after the edit.
  if (text_before.end >= edit.offset && text_before.end < edit.offset + edit.length)
    return IdeVerdict::elsewhere;

  // The line written is the line of the value in the new file; the value is
  // the last of the edit's text but for a line end.
  std::size_t tail = 0;
  if (edit.text.ends_with("\r\n")) {
    tail = 2;
  } else if (edit.text.ends_with('\n') || edit.text.ends_with('\r')) {
    tail = 1;
  }
  if (edit.text.size() < tail + value.size()) return IdeVerdict::elsewhere;
  const std::size_t value_at = edit.offset + edit.text.size() - tail - value.size();
  const IdeRead read = read_key(after, text_after, section, key);
  if (read.status != IdeRead::Status::found || read.line > value_at) return IdeVerdict::elsewhere;
  // The line read is the one that holds the value: no line end between.
  bool same_line = true;
  after.each_part(read.line, value_at, [&](std::string_view part) {
    if (part.find_first_of("\r\n") != std::string_view::npos) same_line = false;
  });
  if (!same_line) return IdeVerdict::elsewhere;

  // The value's characters, as the value's text means them.
  std::string_view meant = skip_white(*value_text);
  if (maybe_space_at(meant, IdeEncoding::utf8) > 0) return IdeVerdict::encoding;
  if (read.value != ide_unescape(meant)) return IdeVerdict::encoding;

  // Every other entry as before: the lines outside the edit are the same
  // bytes; read in another encoding they must be ASCII where they hold
  // entries.
  const bool same_encoding =
      (text_before.encoding == IdeEncoding::latin1) == (text_after.encoding == IdeEncoding::latin1);
  if (!same_encoding) {
    const std::size_t end_before = std::min(text_before.end, edit.offset);
    if (!entries_ascii(before, text_before.begin, end_before) ||
        !entries_ascii(before, edit.offset + edit.length, text_before.end))
      return IdeVerdict::encoding;
  }
  return IdeVerdict::as_written;
}

}  // namespace

IdeFileFacts ide_file_facts(std::string_view file) { return facts_of(Pieces(file)); }

IdeVerdict ide_verdict(std::string_view file, const IniEdit& edit, std::string_view section,
                       std::string_view key, std::string_view value,
                       std::optional<std::string_view> value_text) {
  return ide_verdict(file, ide_file_facts(file), edit, section, key, value, value_text);
}

IdeVerdict ide_verdict(std::string_view file, const IdeFileFacts& facts, const IniEdit& edit,
                       std::string_view section, std::string_view key, std::string_view value,
                       std::optional<std::string_view> value_text) {
  std::optional<std::pair<IdeText, IdeText>> texts = texts_by_facts(file, facts, edit);
  if (!texts) texts = texts_of(file, edit);
  return verdict_on(file, *texts, edit, section, key, value, value_text);
}

namespace detail {

IdeVerdict ide_verdict_on_whole_texts(std::string_view file, const IniEdit& edit, std::string_view section,
                                      std::string_view key, std::string_view value,
                                      std::optional<std::string_view> value_text) {
  const std::pair texts{text_of(Pieces(file)), text_of(Pieces(file, edit))};
  return verdict_on(file, texts, edit, section, key, value, value_text);
}

}  // namespace detail

}  // namespace updater
