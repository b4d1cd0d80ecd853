// The preference file's rules as tables of small fixture files: the read
// table (a file, a section and key, the value read) and the edit table (a
// file, a section, key and value written, the file expected byte for byte).
// ini_text_test runs them on the bytes, preference_file_test on real files,
// windows_reads_test (the read table) through both builds. Ctrl+Z (0x1A) is
// written \032.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace preference_testing {

using namespace std::string_literals;

// The reader's rules are pinned here as plain data, so a change of rule shows as a changed row.
// The fields are filled by position: a row that swaps section and key still compiles, since both
// are strings.
struct ReadCase {
  // A string literal, so the pointer stays good for the whole run. The names keep to letters,
  // digits and underscores, the characters googletest allows in the name of a parameterized test.
  const char* name;
  // The bytes of the file, NUL included. A literal with a NUL in it needs the s suffix, or the
  // string ends there. In nul_ends_the_value the file would then stop after command="a, which
  // still reads as "a, so the case would pass without testing a NUL.
  std::string file;
  // The name asked for. It matches a section line whatever the letter case, with white space
  // around the name in the line ignored. An empty name means the keys before the first section
  // line, not those under a [] line, which belong to no section.
  std::string section;
  // The first line with this name in the first section of the name decides, even if it gives
  // nothing: with "command" and then "command=x", the line without an equals sign is found and the
  // value is empty. A key in a second [compiler] section is not looked at.
  std::string key;
  // Empty stands both for a key that is missing and for one with no value; the table does not tell
  // them apart. One pair of matching quotes is gone from it: ""a"" gives "a" with its inner
  // quotes.
  std::string value;  // the whole value; PreferenceFile returns its first 254 characters
};

// Text that shows where it was cut: 254 characters end in t (253 % 26 = 19) and 255 in u, so a
// limit wrong by one changes the last letter as well as the length. It holds no white space, quote
// or NUL that the reader would take away, and a length of 0 gives an empty string.
inline std::string long_value(std::size_t length) {
  std::string value;
  // The remainder keeps the letter within a to z: i = 25 gives z and i = 26 starts again at a.
  for (std::size_t i = 0; i < length; ++i) value.push_back(static_cast<char>('a' + i % 26));
  return value;
}

// Inline with a static table inside, so the test sources of one program that include this header
// share one table, built at the first call.
inline const std::vector<ReadCase>& read_cases() {
  // The NUL rows fix an order of steps: white space is trimmed from the whole text, the text is
  // cut at the NUL, then quotes are removed. For " a \0 b " the trim gives "a \0 b" and the cut "a
  // ", whose last space stays. For a quoted a, a space and a NUL, the cut text ends in that space
  // rather than a quote, so the quotes stay.
  static const std::vector<ReadCase> cases = {
      {"crlf_file", "[compiler]\r\ncommand=fbc <$file>\r\nrunprototype=<$file> <$param>\r\n", "compiler",
       "runprototype", "<$file> <$param>"},
      {"lf_file", "[compiler]\ncommand=fbc\nrunprototype=run\n", "compiler", "command", "fbc"},
      {"mixed_line_ends", "[editor]\nx=1\r\n[compiler]\r\ncommand=a\nrunprototype=b\r\n", "compiler",
       "command", "a"},
      {"no_final_line_end", "[compiler]\r\ncommand=abc", "compiler", "command", "abc"},
      {"names_in_other_case", "[CoMPiler]\nCOMMAND=x\n", "compiler", "command", "x"},
      {"white_space_around_names_and_value", "  [ compiler ]  \n\t command \t=  a b  \t\n", "compiler",
       "command", "a b"},
      {"double_quotes_removed", "[compiler]\ncommand=\"a b\"\n", "compiler", "command", "a b"},
      {"single_quotes_removed", "[compiler]\ncommand='a b'\n", "compiler", "command", "a b"},
      {"quotes_inside_white_space", "[compiler]\ncommand =  \"a\"  \n", "compiler", "command", "a"},
      {"only_one_pair_removed", "[compiler]\ncommand=\"\"a\"\"\n", "compiler", "command", "\"a\""},
      {"stored_command_form", "[compiler]\ncommand=\"\\\"<$fbc>\\\" \\\"<$file>\\\"\"\n", "compiler",
       "command", "\\\"<$fbc>\\\" \\\"<$file>\\\""},
      {"unmatched_quotes_kept", "[compiler]\ncommand=\"a b'\n", "compiler", "command", "\"a b'"},
      {"one_quote_kept", "[compiler]\ncommand=\"\n", "compiler", "command", "\""},
      {"quote_at_one_end_kept", "[compiler]\ncommand=\"a\n", "compiler", "command", "\"a"},
      {"empty_quotes_are_empty", "[compiler]\ncommand=\"\"\n", "compiler", "command", ""},
      {"empty_value", "[compiler]\ncommand=\nrunprototype=x\n", "compiler", "command", ""},
      {"blank_value", "[compiler]\ncommand= \t \n", "compiler", "command", ""},
      {"comments_skipped", "; command=0\n[compiler]\n;command=1\n  ; command=2\ncommand=3\n", "compiler",
       "command", "3"},
      {"value_keeps_equals_and_semicolon", "[compiler]\ncommand=a=b ;c\n", "compiler", "command", "a=b ;c"},
      {"line_without_equals_is_key_without_value", "[compiler]\ncommand\ncommand=x\n", "compiler", "command",
       ""},
      {"line_without_equals_other_key", "[compiler]\ncommander\ncommand=x\n", "compiler", "command", "x"},
      {"longer_name_no_match", "[compiler]\ncommands=1\ncommand x=2\ncommand=3\n", "compiler", "command",
       "3"},
      {"first_key_counts", "[compiler]\ncommand=1\nCommand=2\n", "compiler", "command", "1"},
      {"first_section_counts", "[compiler]\nrunprototype=a\n[compiler]\ncommand=b\n", "compiler", "command",
       ""},
      {"key_before_any_section", "command=x\n[compiler]\nrunprototype=y\n", "compiler", "command", ""},
      {"missing_section", "[editor]\ncommand=x\n", "compiler", "command", ""},
      {"key_in_another_section", "[compiler]\nother=1\n[editor]\ncommand=x\n", "compiler", "command", ""},
      {"empty_file", "", "compiler", "command", ""},
      {"section_line_with_comment", "[compiler]  ; the compiler\ncommand=x\n", "compiler", "command", "x"},
      {"line_without_bracket_is_no_section", "[a]\n[compiler\ncommand=x\n", "a", "command", "x"},
      {"line_without_bracket_is_a_key", "[a]\n[x=1\n", "a", "[x", "1"},
      {"section_name_up_to_last_bracket", "[a]b] ; c\nk=1\n[a]\nk=2\n", "a]b", "k", "1"},
      {"keys_before_any_section_in_empty_name", "command=x\n[compiler]\n", "", "command", "x"},
      {"empty_name_is_only_before_first_section", "[compiler]\n[ ]\nk=1\n", " ", "k", ""},
      {"keys_under_an_empty_section_line_in_no_section", "top=1\r\n[]\r\nk=1\r\n[a]\r\n[]\r\nk=2\r\n", "",
       "k", ""},
      {"empty_section_line_ends_the_section_before", "[a]\r\nx=1\r\n[]\r\nk=2\r\n", "a", "k", ""},
      {"lone_cr_ends_a_line", "[compiler]\rcommand=a\rb\r\n", "compiler", "command", "a"},
      {"cr_before_crlf", "[compiler]\r\ncommand=ab\r\r\n", "compiler", "command", "ab"},
      {"byte_order_mark_skipped", "\xEF\xBB\xBF[compiler]\r\ncommand=x\r\n", "compiler", "command", "x"},
      {"only_first_byte_order_mark", "\xEF\xBB\xBF\xEF\xBB\xBF[compiler]\r\ncommand=x\r\n", "compiler",
       "command", ""},
      {"vertical_tab_and_form_feed_are_white_space", "\f[compiler]\ncommand=\v x \f\n", "compiler", "command",
       "x"},
      {"ctrl_z_is_white_space", "\032[\032 compiler\032]\032\r\n\032 command\032=\032 x \032\r\n", "compiler",
       "command", "x"},
      {"ctrl_z_inside_a_value_kept", "[compiler]\r\ncommand=a\032 b\r\n", "compiler", "command", "a\032 b"},
      {"ctrl_z_line_is_no_key", "[compiler]\r\n\032\r\ncommand=x\r\n", "compiler", "\032", ""},
      {"bytes_outside_ascii", "[compiler]\n; \xC4\xC4\xC4\ncommand=caf\xE9 \xC4\n", "compiler", "command",
       "caf\xE9 \xC4"},
      {"nul_ends_the_value", "[compiler]\ncommand=\"a\0b\"\n"s, "compiler", "command", "\"a"},
      {"nul_ends_the_key_name", "[compiler]\ncom\0x=1\ncommand=2\n"s, "compiler", "com", "1"},
      {"nul_ends_the_section_name", "[comp\0x]\nk=1\n"s, "comp", "k", "1"},
      {"white_space_before_nul_stays_in_the_key_name", "[compiler]\nfont \0= Courier\nfont=Arial\n"s,
       "compiler", "font", "Arial"},
      {"white_space_after_nul_leaves_the_key_name", "[compiler]\nab\0 x \t= 1\n"s, "compiler", "ab", "1"},
      {"white_space_before_nul_stays_in_the_value", "[compiler]\ncommand= a \0 b \n"s, "compiler", "command",
       "a "},
      {"quotes_removed_after_the_nul", "[compiler]\ncommand=\" a \"\0 b\n"s, "compiler", "command", " a "},
      {"white_space_before_nul_keeps_the_quotes", "[compiler]\ncommand=\"a\" \0\n"s, "compiler", "command",
       "\"a\" "},
      {"white_space_before_nul_stays_in_the_section_name", "[ comp \0x]\nk=1\n[comp]\nk=2\n"s, "comp", "k",
       "2"},
      {"white_space_after_nul_leaves_the_section_name", "[comp\0 x ]\nk=1\n"s, "comp", "k", "1"},
      {"section_name_only_nul_is_empty", "[compiler]\n[\0x]\ncommand=1\n"s, "compiler", "command", ""},
      {"value_of_254", "[compiler]\ncommand=" + long_value(254) + "\n", "compiler", "command",
       long_value(254)},
      {"value_of_300", "[compiler]\r\ncommand=\"" + long_value(300) + "\"\r\n", "compiler", "command",
       long_value(300)},
  };
  // A reference to a const table that lives until the program ends: callers may keep references to
  // rows, and nobody can add or change one.
  return cases;
}

// One write and its full result. Bytes outside the edit must come back unchanged, odd ones too
// (latin1, NUL, a byte order mark, mixed line ends), which is why whole files are compared and not
// just the value read back.
struct EditCase {
  const char* name;
  // Tells a file that is absent from one that is empty, as file is "" for both. Both end as a new
  // section with CRLF line ends.
  bool file_exists;
  // An added line takes the first line end found in these bytes, even if later lines use another:
  // after "[a]\nx=1\r\n" it is LF. With no line end in the file it is CRLF.
  std::string file;
  // Used as handed only when the section has to be added. A section line already there keeps its
  // own spelling, such as [CoMPiler].
  std::string section;
  // If the first section of the name lacks the key, the key is added there, after the last line
  // that is not blank, although a later section of the same name may hold it. Comments count as
  // lines that are not blank.
  std::string key;
  // The raw text to store, with its quotes and outer blanks. Blanks after the equals sign stay
  // unless the value starts with its own: "command =  old" becomes "command = x" for " x", while
  // "new" would keep both spaces.
  std::string value;
  // A file whose last line had no line end still has none afterwards: "[compiler]\nx=1" becomes
  // "[compiler]\nx=1\ncommand=v", the line end going before the new line instead of after it.
  std::string expected;
};

// These rows rest on the read rules: the key an edit replaces must be the one a read finds. So
// "command \0" is another key here, as the read table keeps the space before a NUL in the name,
// and the write adds a command line of its own.
inline const std::vector<EditCase>& edit_cases() {
  // In key_added_before_lf_in_cr_file the first line end is a lone CR. A new line ended by CR just
  // before the blank line's LF would join with it into one CRLF and swallow the blank line, so
  // CRLF is expected. Ctrl+Z is written in octal because an octal escape stops after three digits,
  // while \x1A before "command" would take the c as a further hex digit.
  static const std::vector<EditCase> cases = {
      // The key exists: only its value changes.
      {"value_replaced_crlf", true, "[compiler]\r\ncommand=old\r\nrunprototype=r\r\n", "compiler", "command",
       "\"new\"", "[compiler]\r\ncommand=\"new\"\r\nrunprototype=r\r\n"},
      {"value_replaced_lf", true, "[a]\nx=1\n[compiler]\ncommand=old\n", "compiler", "command", "new",
       "[a]\nx=1\n[compiler]\ncommand=new\n"},
      {"line_start_kept_trailing_space_dropped", true, "[compiler]\n  Command =  old  \t\nx=1\n", "compiler",
       "command", "new", "[compiler]\n  Command =  new\nx=1\n"},
      {"value_replaced_without_final_line_end", true, "[compiler]\r\ncommand=old", "compiler", "command",
       "new", "[compiler]\r\ncommand=new"},
      {"blank_value_replaced", true, "[compiler]\ncommand=   \n", "compiler", "command", "new",
       "[compiler]\ncommand=   new\n"},
      {"leading_blank_of_value_replaces_blanks_after_equals", true, "[compiler]\ncommand =  old\n",
       "compiler", "command", " x", "[compiler]\ncommand = x\n"},
      {"quoted_value_replaced_whole", true, "[compiler]\ncommand=\"old\"\n", "compiler", "command", "'new'",
       "[compiler]\ncommand='new'\n"},
      {"names_keep_their_case", true, "[CoMPiler]\nCOMMAND=old\n", "compiler", "command", "new",
       "[CoMPiler]\nCOMMAND=new\n"},
      {"value_stored_as_handed", true, "[compiler]\ncommand=old\n", "compiler", "command",
       " \"\\\"<$fbc>\\\" \\\"<$file>\\\"\" ", "[compiler]\ncommand= \"\\\"<$fbc>\\\" \\\"<$file>\\\"\" \n"},
      {"first_key_of_first_section_replaced", true,
       "[compiler]\ncommand=1\ncommand=2\n[compiler]\ncommand=3\n", "compiler", "command", "new",
       "[compiler]\ncommand=new\ncommand=2\n[compiler]\ncommand=3\n"},
      {"bytes_outside_ascii_kept", true,
       "[compiler]\r\n; \xC4\xC4\xC4 caf\xE9\r\ncommand=\xE9t\xE9\r\nz=\xFF\r\n", "compiler", "command",
       "\xC4x", "[compiler]\r\n; \xC4\xC4\xC4 caf\xE9\r\ncommand=\xC4x\r\nz=\xFF\r\n"},
      {"nul_bytes_in_file_kept", true, "[compiler]\ncommand=old\n\0x=\0\n"s, "compiler", "command", "new",
       "[compiler]\ncommand=new\n\0x=\0\n"s},
      {"value_up_to_lone_cr_replaced", true, "[compiler]\ncommand=a\rb\n", "compiler", "command", "c",
       "[compiler]\ncommand=c\rb\n"},
      {"key_without_equals_gets_one", true, "[compiler]\ncommand  \r\nx=1\r\n", "compiler", "command", "v",
       "[compiler]\ncommand  =v\r\nx=1\r\n"},
      {"byte_order_mark_kept", true, "\xEF\xBB\xBF[compiler]\r\ncommand=old\r\n", "compiler", "command", "v",
       "\xEF\xBB\xBF[compiler]\r\ncommand=v\r\n"},
      {"value_replaced_between_ctrl_z", true, "[compiler]\r\n\032command\032=\032 old \032\r\n", "compiler",
       "command", "new", "[compiler]\r\n\032command\032=\032 new\r\n"},
      {"key_with_white_space_before_nul_is_another_key", true, "[compiler]\r\ncommand \0= old\r\n"s,
       "compiler", "command", "v", "[compiler]\r\ncommand \0= old\r\ncommand=v\r\n"s},
      {"key_with_white_space_after_nul_replaced", true, "[compiler]\r\ncommand\0 x = old\r\n"s, "compiler",
       "command", "v", "[compiler]\r\ncommand\0 x = v\r\n"s},

      // The section exists without the key: a new line after its last
      // non-blank line.
      {"key_added_before_blank_lines", true, "[compiler]\r\nrunprototype=r\r\n\r\n[editor]\r\nx=1\r\n",
       "compiler", "command", "v", "[compiler]\r\nrunprototype=r\r\ncommand=v\r\n\r\n[editor]\r\nx=1\r\n"},
      {"key_added_after_comment", true, "[compiler]\nx=1\n; note\n\n[b]\n", "compiler", "command", "v",
       "[compiler]\nx=1\n; note\ncommand=v\n\n[b]\n"},
      {"key_added_to_first_section", true, "[compiler]\nx=1\n[compiler]\ncommand=old\n", "compiler",
       "command", "v", "[compiler]\nx=1\ncommand=v\n[compiler]\ncommand=old\n"},
      {"key_added_after_header_at_end", true, "[compiler]", "compiler", "command", "v",
       "[compiler]\r\ncommand=v"},
      {"key_added_without_final_line_end", true, "[compiler]\nx=1", "compiler", "command", "v",
       "[compiler]\nx=1\ncommand=v"},
      {"key_added_after_trailing_blank_line_kept", true, "[compiler]\r\nx=1\r\n  ", "compiler", "command",
       "v", "[compiler]\r\nx=1\r\ncommand=v\r\n  "},
      {"key_added_uses_first_line_end", true, "[a]\nx=1\r\n[compiler]\r\ny=2\r\n", "compiler", "command", "v",
       "[a]\nx=1\r\n[compiler]\r\ny=2\r\ncommand=v\n"},
      {"key_added_after_final_lone_cr", true, "[compiler]\nx=1\r", "compiler", "command", "v",
       "[compiler]\nx=1\rcommand=v\n"},
      {"key_added_in_cr_file", true, "[compiler]\rx=1\r\r[b]\r", "compiler", "command", "v",
       "[compiler]\rx=1\rcommand=v\r\r[b]\r"},
      {"key_added_before_ctrl_z_line", true, "[compiler]\r\nx=1\r\n\032\r\n[b]\r\n", "compiler", "command",
       "v", "[compiler]\r\nx=1\r\ncommand=v\r\n\032\r\n[b]\r\n"},
      {"key_added_before_empty_section_line", true, "[compiler]\r\nx=1\r\n[]\r\ncommand=old\r\n", "compiler",
       "command", "v", "[compiler]\r\nx=1\r\ncommand=v\r\n[]\r\ncommand=old\r\n"},
      {"key_added_before_lf_in_cr_file", true, "[compiler]\rx=1\n\n[b]\n", "compiler", "command", "v",
       "[compiler]\rx=1\ncommand=v\r\n\n[b]\n"},

      // The section is missing: added at the end.
      {"section_added_lf", true, "[editor]\nx=1\n", "compiler", "command", "v",
       "[editor]\nx=1\n[compiler]\ncommand=v\n"},
      {"section_added_crlf", true, "[editor]\r\nx=1\r\n\r\n", "compiler", "command", "v",
       "[editor]\r\nx=1\r\n\r\n[compiler]\r\ncommand=v\r\n"},
      {"section_added_without_final_line_end", true, "[editor]\r\nx=1", "compiler", "command", "v",
       "[editor]\r\nx=1\r\n[compiler]\r\ncommand=v"},
      {"section_added_after_comment_only_file", true, "; c", "compiler", "command", "v",
       "; c\r\n[compiler]\r\ncommand=v"},
      {"section_added_to_empty_file", true, "", "compiler", "command", "v", "[compiler]\r\ncommand=v\r\n"},
      {"section_added_after_byte_order_mark", true, "\xEF\xBB\xBF", "compiler", "command", "v",
       "\xEF\xBB\xBF[compiler]\r\ncommand=v\r\n"},
      {"section_with_bracket_in_name", true, "", "a]b", "k", "v", "[a]b]\r\nk=v\r\n"},
      {"keys_before_any_section_are_not_in_it", true, "command=x\n", "compiler", "command", "v",
       "command=x\n[compiler]\ncommand=v\n"},
      {"file_created", false, "", "compiler", "command", "\"v\"", "[compiler]\r\ncommand=\"v\"\r\n"},
  };
  return cases;
}

// Writes refused whatever the file holds: values that would change the
// file's structure, and names the read rules would not find again.
struct RefusedCase {
  const char* name;
  // A name that is empty once white space is trimmed, Ctrl+Z included, would write a section line
  // that no read finds again. A bracket inside the name is no reason to refuse: the edit table
  // stores a]b.
  std::string section;
  // The key must read back as the same name. "com=mand" with value v would read as key com with
  // value "mand=v", and a leading semicolon would make the line a comment. A leading bracket could
  // make it a section line, once the value holds a closing one.
  std::string key;
  // A CR or LF would end the line early and let the rest stand as lines of their own, even a new
  // section. A NUL would be stored but cut the value when read: "a\0b" would come back as "a".
  std::string value;
};

// Each row has one fault only: the rows for bad values use a good section and key, and the rows
// for bad names use the plain value v. A write that is accepted therefore points to the one check
// that failed.
inline const std::vector<RefusedCase>& refused_cases() {
  static const std::vector<RefusedCase> cases = {
      {"value_with_lf", "compiler", "command", "a\nb"},
      {"value_with_cr", "compiler", "command", "a\rb"},
      {"value_with_crlf_and_section", "compiler", "command", "a\r\n[compiler]\r\ncommand=b"},
      {"value_with_nul", "compiler", "command", "a\0b"s},
      {"value_ending_in_lf", "compiler", "command", "a\n"},
      {"empty_section", "", "command", "v"},
      {"blank_section", " \t", "command", "v"},
      {"section_with_lf", "comp\niler", "command", "v"},
      {"empty_key", "compiler", "", "v"},
      {"key_with_equals", "compiler", "com=mand", "v"},
      {"key_starting_comment", "compiler", " ;command", "v"},
      {"key_starting_section", "compiler", "[command", "v"},
      {"key_with_cr", "compiler", "command\r", "v"},
      {"section_of_ctrl_z", "\032 \032", "command", "v"},
      {"key_of_ctrl_z", "compiler", "\032", "v"},
      {"key_starting_comment_after_ctrl_z", "compiler", "\032;command", "v"},
  };
  return cases;
}

}  // namespace preference_testing
