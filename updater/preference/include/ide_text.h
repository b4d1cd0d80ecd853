// FBIde's reading of its preference file: what the IDE reads from the bytes
// of the whole file, beside the profile functions' rules of ini_text.h.
// FBIde reads the file with wxWidgets' wxFileConfig on a stream of it, with
// the stream's default conversion (wxConvAuto), and reads a value with
// SetPath("/<group>") and Read("<key>"); these are the rules that reading
// follows, as wxWidgets 3.2 applies them in the C locale. Nothing here
// touches a file.
//
// Text. The whole file is decoded, and the text then ends at the first NUL:
//   nothing after it is read. A file that begins with the UTF-8 byte order
//   mark (EF BB BF) is UTF-8 after it, and must be UTF-8 all through, or
//   nothing at all is read ("unreadable"). A file that begins with FF FE or
//   FE FF (a UTF-16 or UTF-32 byte order mark) is not modelled. Any other
//   file is UTF-8 when all of it is UTF-8, and ISO-8859-1 (each byte one
//   character) otherwise: one byte that is not UTF-8, even after a NUL,
//   changes how every other line reads. UTF-8 is as the reader decodes it: a
//   lead byte C2 to DF, E0 to EF or F0 to F4 followed by one, two or three
//   bytes 80 to BF (surrogates and code points up to 13FFFF included). The
//   reader also decodes overlong forms of three or four bytes, some of them
//   to a line end or a NUL: a UTF-8 file holding one is not modelled.
// Lines. As ini_text.h: a line ends at LF, at CR LF or at a CR alone.
// White space: blank, tab, vertical tab, form feed. Some locales take other
//   characters for white space too ("maybe space": U+0085, U+00A0, U+1680,
//   U+180E, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000; in
//   ISO-8859-1, bytes 85 and A0).
// Skipped line: nothing but white space, or its first character after white
//   space is ";" or "#".
// Group line: its first character after white space is "["; the name runs to
//   the first "]" that no backslash escapes, and the rest of the line is
//   ignored. Without such a "]" the line is skipped and changes nothing. The
//   group is the path "/" followed by the name with its escapes taken away
//   (a backslash is dropped and the character after it kept), split at "/":
//   empty parts are dropped, ".." drops the part before it, "." is dropped
//   but stays in front of the part that follows it ("./a" is ".a"). "[]" is
//   the root group; "[ compiler ]" is the group " compiler ", another group
//   than "compiler". Key lines before the first group line are in the root.
// Key line: any other line. The key runs to the first "=" that no backslash
//   escapes, without the white space after it, its escapes taken away; a line
//   without such "=" is skipped. The value is what follows the "=", without
//   the white space before it; the white space after it stays.
// Value: a value that begins with '"' is quoted and loses that quote. A
//   backslash escapes the character after it: \\ is a backslash, \" a double
//   quote, \n, \t, \r a line feed, tab and carriage return, and before any
//   other character both are dropped; a trailing backslash is dropped. In a
//   quoted value every double quote that no backslash escapes is dropped (the
//   last one closes the value). FBIde then expands environment variables in
//   the value ($NAME, ${NAME}, $(NAME) and, on Windows, %NAME%; a variable
//   that is not set stays as written, and \$ or \% after the unescaping keeps
//   a "$" or "%"): not modelled, the values here are before the expansion.
// Names: groups and keys are compared without regard to the letter case of A
//   to Z (some locales fold other letters too: U+0130 to "i", U+212A to "k").
//   Groups of one path merge, and within a group the last line of a key
//   counts. A key whose name begins with "!" is immutable: FBIde holds it
//   under the name without the "!", its first line counts and later lines of
//   that name leave it as it is. A line "!name" beside an entry "name" makes
//   a second entry of that name, and which of the two a read finds shifts
//   with the other entries of the group: the model reads nothing for sure in
//   a group that has a key beginning with "!".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ini_text.h"

namespace updater {

// --- The text ------------------------------------------------------------------------

enum class IdeEncoding {
  utf8,        // no byte order mark, all of the text valid UTF-8
  utf8_bom,    // the UTF-8 byte order mark, and valid UTF-8 after it
  latin1,      // no byte order mark, and not all of the text valid UTF-8
  unreadable,  // the UTF-8 byte order mark and text that is not valid UTF-8: nothing is read
  unmodelled,  // a UTF-16 or UTF-32 byte order mark, or UTF-8 with an overlong form
};

// The part of a file FBIde reads its lines from (rule "Text"): [begin, end),
// after a byte order mark and up to the first NUL byte.
struct IdeText {
  IdeEncoding encoding = IdeEncoding::utf8;
  std::size_t begin = 0;
  std::size_t end = 0;
};
IdeText ide_text(std::string_view file);

// True when text is UTF-8 as the reader decodes it (rule "Text"), overlong
// forms included.
bool valid_utf8(std::string_view text);

// True when text is well-formed UTF-8 by Unicode's rule: valid_utf8, with no
// overlong form, no surrogate and nothing above U+10FFFF.
bool well_formed_utf8(std::string_view text);

// bytes of a file of encoding (utf8, utf8_bom or latin1) as the characters
// FBIde reads, in UTF-8.
std::string ide_decode(std::string_view bytes, IdeEncoding encoding);

// The value FBIde reads from text, a value as it stands after "=" and the
// white space after it, already decoded to UTF-8 (rule "Value"), before the
// expansion of variables.
std::string ide_unescape(std::string_view text);

// --- What FBIde reads ------------------------------------------------------------------

struct IdeRead {
  enum class Status {
    found,    // the key of the group is read from line
    missing,  // FBIde finds no such key: Read gives its default
    unsure,   // the file's form leaves open which line FBIde reads, if any (locale,
              // an immutable key, a text that is not modelled)
  };
  Status status = Status::missing;
  std::size_t line = 0;  // found: the offset in the file of the line read
  std::string value;     // found: the value read, in UTF-8 (ide_unescape)
};

// What FBIde reads for key in the group of one part named group (group and
// key: ASCII names without "/", "\", "!" or white space, as FBIde's own
// "compiler", "command", "runprototype"). A file whose text is unreadable
// reads as missing.
IdeRead ide_read(std::string_view file, std::string_view group, std::string_view key);

// One entry of the file as FBIde holds it: its group path ("/compiler", "/"
// for the root), its key, the value read (UTF-8, ide_unescape), all as
// written in the first line that named them. sure is false where the model
// cannot say what FBIde holds (an immutable key), locale_dependent where
// another locale than C may read it otherwise (a maybe space before its key,
// letters outside ASCII in its names).
struct IdeEntry {
  std::string group;
  std::string key;
  std::string value;
  bool sure = true;
  bool locale_dependent = false;
  bool operator==(const IdeEntry&) const = default;
};

// Every entry FBIde holds after reading file, ordered by group and key
// (letter case of A to Z folded). Nothing for an unreadable or unmodelled
// text.
std::vector<IdeEntry> ide_entries(std::string_view file);

// True when FBIde reads the same entries, with the same values, from a and
// b, and the model is sure of each of them in every locale.
bool ide_reads_alike(std::string_view a, std::string_view b);

// --- Whether a write keeps FBIde's reading ------------------------------------------------

enum class IdeVerdict {
  as_written,  // FBIde reads the value from the line written, and every other entry as before
  elsewhere,   // the file's form makes FBIde read the key from another line, or from no line,
               // or leaves it open (a later line of the key, another group, a NUL byte, a
               // text that is not modelled); or the write would change other entries so
  encoding,    // FBIde would read the value's characters otherwise (or nothing at all), or
               // the other entries' characters otherwise, since the file's text changes
};

// What FBIde reads after edit (ini_plan_edit's, storing value under key in
// section) on file: value_text is the text the value's bytes stand for, in
// UTF-8 (nothing when they stand for no text). FBIde must read
// ide_unescape(value_text, its leading white space skipped) from the line
// that holds the value, and every other entry as it read it in file.
IdeVerdict ide_verdict(std::string_view file, const IniEdit& edit, std::string_view section,
                       std::string_view key, std::string_view value,
                       std::optional<std::string_view> value_text);

// What must be known of the whole of a file to judge edits of it: its text
// (rule "Text"), and the offset of the byte at which that text stops being
// UTF-8 (the file's size when it is all UTF-8, or ends inside a sequence).
// Found once, it serves every edit judged on the same bytes, each then
// judged on the bytes it can change: an edit past the byte order mark of a
// file that is all UTF-8, between whole characters, or of a file that stops
// being UTF-8 before it, changes the text's encoding by its own bytes alone.
struct IdeFileFacts {
  IdeText text;
  std::size_t not_utf8_at = 0;
};
IdeFileFacts ide_file_facts(std::string_view file);

// ide_verdict of edit on file, whose facts (ide_file_facts of the same
// bytes) are given.
IdeVerdict ide_verdict(std::string_view file, const IdeFileFacts& facts, const IniEdit& edit,
                       std::string_view section, std::string_view key, std::string_view value,
                       std::optional<std::string_view> value_text);

namespace detail {
// ide_verdict with the texts before and after the edit found by reading both
// whole files, instead of from the file's facts and the bytes the edit
// touches: slower, with the same results, which the tests hold it to.
IdeVerdict ide_verdict_on_whole_texts(std::string_view file, const IniEdit& edit, std::string_view section,
                                      std::string_view key, std::string_view value,
                                      std::optional<std::string_view> value_text);
}  // namespace detail

}  // namespace updater
