// SPDX-License-Identifier: MIT
//
// The model of FBIde's reading (updater/preference/include/ide_text.h) held
// to the reader itself: for each file of the table, what FBIde reads for
// [compiler] command, as the row says, from the model and from wxFileConfig
// (wx_reading.h) alike, and every entry the model is sure of as wxFileConfig
// holds it, in the C locale and, where the model says no other locale reads
// otherwise, in C.UTF-8. Each row is one rule of the header, found by running
// the reader on it.
#include "ide_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "wx_reading.h"

namespace updater {
namespace {

using namespace std::string_literals;

// Three bytes, the UTF-8 form of U+FEFF. Rows turn it into a std::string before adding the rest of
// a file, since a string_view does not join to a literal with +.
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// The model's entries against wxFileConfig's, in locale: each sure entry of
// the model is one of wxFileConfig's with the same value, and wxFileConfig
// holds no entry the model does not have.
void expect_same_entries(std::string_view file, const char* locale) {
  // One test calls this for up to two locales, so the trace is what tells which of them a failure
  // came from.
  SCOPED_TRACE(locale);
  const wx_reading::Reading wx = wx_reading::read(file, locale);
  const std::vector<IdeEntry> model = ide_entries(file);
  std::size_t compared = 0;
  for (const IdeEntry& e : model) {
    // Keys with a slash are left out here and in the count of model_keys below. The two conditions
    // must stay alike, or the size comparison at the end counts entries this loop never looked at.
    if (e.key.find('/') != std::string::npos) continue;
    // The reader's entries are found by folded group and key, so [COMPILER] and [compiler] meet in
    // one entry. The exact spelling is compared separately once the entry is found.
    const auto at = wx.entries.find({wx_reading::folded(e.group), wx_reading::folded(e.key)});
    // An unsure entry makes no promise about its value, so nothing of it is compared. It still
    // counts in model_keys, so the reader must hold an entry for it.
    if (!e.sure) continue;
    // ASSERT leaves this helper at once, which keeps the lines below from reading through end().
    // It does not end the calling test, which goes on to its next step.
    ASSERT_NE(at, wx.entries.end()) << e.group << " " << e.key;
    EXPECT_EQ(at->second.group, e.group);
    EXPECT_EQ(at->second.key, e.key);
    EXPECT_EQ(at->second.value, e.value) << e.group << " " << e.key;
    ++compared;
  }
  // The loop above shows that sure entries are in the reader's map; equal sizes then show that the
  // reader has none beyond the model's. Both halves are needed: a key only the reader sees would
  // pass the lookups unnoticed. A name listed twice by the model would also upset the count.
  std::size_t model_keys = 0;
  for (const IdeEntry& e : model)
    if (e.key.find('/') == std::string::npos) ++model_keys;
  EXPECT_EQ(wx.entries.size(), model_keys);
  (void)compared;
}

// One row of the reading table. The defaults let a row stop early: a found row gives value, a
// missing row needs nothing after status, and an unsure row gives c_locale, with value left empty
// and not compared.
struct ReadCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  // A std::string and not a char pointer, because some files hold NUL bytes and their full length
  // must reach both readers.
  std::string file;
  IdeRead::Status status;
  std::string value{};  // found: what FBIde reads
  // What wxFileConfig reads in the C locale where the model cannot say
  // (unsure): nullopt when it finds nothing.
  std::optional<std::string> c_locale{};
};

// GoogleTest finds this through the type's namespace and prints a failing row by its name, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

using S = IdeRead::Status;

// Many rows set command=a, then a doubtful line, then command=b. The value read tells where the
// doubtful line led: after [x/../compiler] the answer is b, so the line came back to the group;
// after [./compiler] it stays a, so the line opened another one. A new rule about group lines can
// be tested the same way.
std::vector<ReadCase> read_cases() {
  // With its semicolon and line feed the pad is 1102 bytes, and as a comment line it adds no
  // entry. A byte placed after it shows that the far end of a file still decides how the start is
  // read: \x81 there turns C3 BC in the first value into two characters.
  const std::string pad = ";" + std::string(1100, 'x') + "\n";  // past the reader's 1 KiB buffer
  // Literals with embedded NULs need the s suffix, or they end at the first one. Some literals are
  // split after a \x escape because the escape takes in every hex digit that follows: \x8A joined
  // to command would swallow the c. The overlong rows work by their decoded value: E0 80 8A gives
  // U+000A, so wxFileConfig sees a new line and reads b, and E0 80 80 gives U+0000, so it stops at
  // a.
  return {
      // --- Rule "Text" --------------------------------------------------------------------
      {"utf8_file", "[compiler]\ncommand=caf\xC3\xA9\n", S::found, "caf\u00E9"},
      {"byte_order_mark_skipped", std::string(BOM) + "[compiler]\ncommand=\xC3\xBC\n", S::found, "\u00FC"},
      {"byte_order_mark_and_not_utf8_reads_nothing",
       std::string(BOM) + "[compiler]\ncommand=a\n[u]\nx=\x81\n", S::missing},
      {"one_byte_not_utf8_makes_all_latin1", "[compiler]\ncommand=J\xC3\xBCrgen\n" + pad + "[u]\nx=\x81\n",
       S::found, "J\u00C3\u00BCrgen"},
      {"overlong_form_is_not_utf8", "[compiler]\ncommand=\xC0\xAF\n", S::found, "\u00C0\u00AF"},
      {"surrogate_passes", "[compiler]\ncommand=\xED\xA0\x80\n", S::found, "\xED\xA0\x80"},
      {"beyond_u10ffff_passes", "[compiler]\ncommand=\xF4\x90\x80\x80\n", S::found, "\xF4\x90\x80\x80"},
      {"beyond_u13ffff_is_not_utf8", "[compiler]\ncommand=\xF5\x80\x80\x80\n", S::found,
       "\u00F5\u0080\u0080\u0080"},
      {"overlong_line_feed_not_modelled",
       "[compiler]\ncommand=a\xE0\x80\x8A"
       "command=b\n",
       S::unsure, "", "b"},
      {"four_byte_utf8", "[compiler]\ncommand=\xF0\x9F\x98\x80\n", S::found, "\U0001F600"},
      {"latin1_control_bytes", "[compiler]\ncommand=\x80\x85\x9F\xA0\xFF\n", S::found,
       "\u0080\u0085\u009F\u00A0\u00FF"},
      {"nul_ends_the_text", "[compiler]\ncommand=a\0b\ncommand=c\n"s, S::found, "a"},
      {"nul_far_ends_the_text", "[compiler]\ncommand=a\n" + pad + "\0\ncommand=c\n"s, S::found, "a"},
      {"nul_before_the_group", "\0[compiler]\ncommand=a\n"s, S::missing},
      {"byte_not_utf8_after_the_nul_counts", "[compiler]\ncommand=\xC3\xBC\n\0\x81\n"s, S::found,
       "\u00C3\u00BC"},
      {"second_byte_order_mark_is_a_character",
       std::string(BOM) + std::string(BOM) + "[compiler]\ncommand=a\n", S::missing},
      {"overlong_nul_not_modelled",
       "[compiler]\ncommand=a\xE0\x80\x80"
       "b\n",
       S::unsure, "", "a"},
      {"utf16_not_modelled", "\xFF\xFE[\0c\0]\0"s, S::unsure, "", std::nullopt},

      // --- Rule "Lines" ---------------------------------------------------------------------
      {"lone_cr_and_crlf_end_lines", "[compiler]\rcommand=a\r\ncommand=b\rx=1", S::found, "b"},

      // --- Rule "Skipped line" ------------------------------------------------------------------
      {"semicolon_and_hash_comments", "[compiler]\ncommand=a\n;command=b\n  #command=c\n", S::found, "a"},
      {"line_without_equals_skipped", "[compiler]\ncommand=a\ncommand\n", S::found, "a"},

      // --- Rule "Group line" ----------------------------------------------------------------------
      {"blanks_inside_brackets_another_group", "[ compiler ]\ncommand=a\n", S::missing},
      {"tab_inside_brackets_another_group", "[\tcompiler]\ncommand=a\n", S::missing},
      {"blanks_before_the_line", " \t\v\f[compiler]\ncommand=a\n", S::found, "a"},
      {"rest_after_bracket_ignored", "[compiler] x ]\ncommand=a\n", S::found, "a"},
      {"groups_of_one_name_merge_last_counts", "[compiler]\ncommand=a\n[x]\n[COMPILER]\ncommand=b\n",
       S::found, "b"},
      {"slashes_around_the_name", "[compiler]\ncommand=a\n[//compiler/]\ncommand=b\n", S::found, "b"},
      {"dot_dot_goes_up", "[compiler]\ncommand=a\n[x/../compiler]\ncommand=b\n", S::found, "b"},
      {"dot_dot_at_the_root", "[compiler]\ncommand=a\n[../compiler]\ncommand=b\n", S::found, "b"},
      {"dot_joins_the_next_part", "[compiler]\ncommand=a\n[./compiler]\ncommand=b\n", S::found, "a"},
      {"dot_at_the_end_dropped", "[compiler]\ncommand=a\n[compiler/.]\ncommand=b\n", S::found, "b"},
      {"subgroup_is_another_group", "[compiler]\ncommand=a\n[compiler/x]\ncommand=b\n", S::found, "a"},
      {"escaped_slash_makes_a_subgroup", "[compiler]\ncommand=a\n[compiler\\/x]\ncommand=b\n", S::found, "a"},
      {"escapes_taken_from_the_name", "[comp\\iler]\ncommand=a\n", S::found, "a"},
      {"escaped_bracket_is_in_the_name", "[compiler]\ncommand=a\n[comp\\]iler]\ncommand=b\n", S::found, "a"},
      {"no_closing_bracket_line_skipped", "[compiler]\ncommand=a\n[other\ncommand=b\n", S::found, "b"},
      {"only_escaped_bracket_line_skipped", "[compiler]\ncommand=a\n[other\\]\ncommand=b\n", S::found, "b"},
      {"empty_brackets_are_the_root", "[compiler]\ncommand=a\n[]\ncommand=b\n", S::found, "a"},
      {"keys_before_groups_are_in_the_root", "command=a\n[compiler]\n", S::missing},

      // --- Rule "Key line" -------------------------------------------------------------------------
      {"white_space_around_the_key", "[compiler]\n \t command \t= \t a\n", S::found, "a"},
      {"escapes_taken_from_the_key", "[compiler]\ncomm\\and=a\n", S::found, "a"},
      {"escaped_equals_is_in_the_key", "[compiler]\ncommand\\==a\ncommand=b\n", S::found, "b"},
      {"last_line_of_the_key_counts", "[compiler]\ncommand=a\nCOMMAND=b\n", S::found, "b"},
      {"white_space_after_the_value_stays", "[compiler]\ncommand=a \t\n", S::found, "a \t"},
      {"value_holds_equals_and_brackets", "[compiler]\ncommand=a=[b]\n", S::found, "a=[b]"},
      {"immutable_key_not_modelled", "[compiler]\n!command=a\ncommand=b\n", S::unsure, "", "a"},
      {"immutable_key_keeps_its_first_value", "[compiler]\ncommand=a\n[g]\n!x=1\nx=2\n", S::found, "a"},
      {"line_of_a_key_begun_with_two_marks", "[compiler]\ncommand=a\n[g]\n!!x=1\n!x=2\n", S::found, "a"},

      // --- Rule "Value" ----------------------------------------------------------------------------
      {"quoted_value", "[compiler]\ncommand=\"a b\"\n", S::found, "a b"},
      {"escapes", "[compiler]\ncommand=\"\\\\ \\\" \\n\\t\\r\"\n", S::found, "\\ \" \n\t\r"},
      {"backslash_and_other_character_dropped", "[compiler]\ncommand=C:\\inc \\<x\n", S::found, "C:nc x"},
      {"backslash_drops_a_whole_character",
       "[compiler]\ncommand=a\\\xC3\xBC"
       "b\n",
       S::found, "ab"},
      {"trailing_backslash_dropped", "[compiler]\ncommand=\"C:\\\"\n", S::found, "C:\""},
      {"trailing_backslash_of_unquoted_dropped", "[compiler]\ncommand=C:\\\n", S::found, "C:"},
      {"bare_quote_in_quoted_value_dropped", "[compiler]\ncommand=\"-i \"C:\\\\My Dir\" x\"\n", S::found,
       "-i C:\\My Dir x"},
      {"quotes_of_unquoted_value_stay", "[compiler]\ncommand=-i \"x\"\n", S::found, "-i \"x\""},
      {"single_quotes_stay", "[compiler]\ncommand='a'\n", S::found, "'a'"},
      {"quote_then_white_space_dropped", "[compiler]\ncommand=\"a\" \n", S::found, "a "},
      {"variables_not_expanded_here", "[compiler]\ncommand=\"<$fbc> $HOME ${HOME} \\\\$x\"\n", S::found,
       "<$fbc> $HOME ${HOME} \\$x"},

      // --- Letter case and other locales ----------------------------------------------------------
      {"dotted_capital_i_folds_in_some_locales", "[compİler]\ncommand=a\n", S::unsure, "", std::nullopt},
      {"ideographic_space_before_the_key", "[compiler]\n\u3000command=a\n", S::unsure, "", std::nullopt},
      {"no_break_space_before_the_group", "\u00A0[compiler]\ncommand=a\n", S::unsure, "", std::nullopt},
  };
}

class IdeTextReads : public ::testing::TestWithParam<ReadCase> {};

// Model and reader are each held to the row's literal, not just to each other, so a change that
// moves both the same way still fails.
TEST_P(IdeTextReads, AsWxFileConfigReads) {
  const ReadCase& c = GetParam();
  const IdeRead model = ide_read(c.file, "compiler", "command");
  // Read in the default locale; the c_locale values of unsure rows are held against this reading.
  const wx_reading::Reading wx = wx_reading::read(c.file);
  EXPECT_EQ(model.status, c.status);
  if (c.status == S::found) {
    EXPECT_EQ(model.value, c.value);
    EXPECT_TRUE(wx.has_command);
    EXPECT_EQ(wx.command, c.value);
  } else if (c.status == S::missing) {
    EXPECT_FALSE(wx.has_command) << wx.command;
  } else {
    // The model gives no answer here, so only the reader is checked: it must find the key exactly
    // when the row has a c_locale value. This pins down the behaviour the model declines to
    // predict.
    EXPECT_EQ(wx.has_command, c.c_locale.has_value());
    if (c.c_locale) {
      EXPECT_EQ(wx.command, *c.c_locale);
    }
  }
  // Where the encoding is not modelled the entries have nothing to be compared with. An unsure row
  // can still pass this point, as with the immutable key, and then its sure entries are compared.
  if (ide_text(c.file).encoding != IdeEncoding::unmodelled) {
    expect_same_entries(c.file, "C");
    const auto entries = ide_entries(c.file);
    // One locale-dependent entry is enough to skip the second locale for the whole file, since it
    // could change the entry count. A file without entries passes none_of, and the reader must
    // then find none in either locale.
    if (std::none_of(entries.begin(), entries.end(), [](const IdeEntry& e) { return e.locale_dependent; }))
      expect_same_entries(c.file, "C.UTF-8");
  }
}

// The lambda makes names such as Rules/IdeTextReads.AsWxFileConfigReads/utf8_file, so a single
// rule can be run with a filter.
INSTANTIATE_TEST_SUITE_P(Rules, IdeTextReads, ::testing::ValuesIn(read_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Whether a write keeps FBIde's reading -----------------------------------------------

struct VerdictCase {
  const char* name;
  std::string file;
  // Either command or runprototype: the test takes any key but command to mean the run command. It
  // must be in lower case, since the test also uses it as a folded name.
  std::string key;
  // The stored form, with its quotes and escapes, exactly as it goes into the file.
  std::string value;                      // the bytes written (ini_plan_edit's edit)
  // nullopt where the bytes stand for no text. Such a row must not expect as_written, because the
  // test reads through this value once the verdict is as_written.
  std::optional<std::string> value_text;  // the text they stand for
  IdeVerdict verdict;
};
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

using V = IdeVerdict;
// Ends inside [compiler] with a finished line, so a row that appends a bare key adds a later line
// to that group, and one that appends a header opens a later section.
const std::string PREFS =
    "[general]\r\nlanguage=english\r\n[compiler]\r\ncommand=\"old\"\r\nrunprototype=\"run\"\r\n";

// An elsewhere verdict is about which line the reader takes the value from, not about the value: a
// later command=new gives the same text as the write of "new", and is still refused because the
// written line is not the one that counts.
std::vector<VerdictCase> verdict_cases() {
  // In the encoding rows one byte can change the whole file. FC put into an ASCII file makes it
  // Latin-1 and reads as intended; with C3 BC in another entry, that entry would turn into two
  // characters, so the verdict is encoding; with C3 BC only in a comment no entry changes. The
  // reverse holds too: replacing the last FC makes the file UTF-8, and C3 BC elsewhere shrinks
  // from two characters to one.
  return {
      {"value_replaced", PREFS, "command", "\"new\"", "\"new\"", V::as_written},
      {"run_command_replaced", PREFS, "runprototype", "\"new\"", "\"new\"", V::as_written},
      {"key_added_to_the_section", "[compiler]\r\nx=1\r\n", "command", "\"new\"", "\"new\"", V::as_written},
      {"section_added_at_the_end", "[general]\r\nx=1\r\n", "command", "\"new\"", "\"new\"", V::as_written},
      {"later_section_without_the_key", PREFS + "[COMPILER]\r\nautosave=0\r\n", "command", "\"new\"",
       "\"new\"", V::as_written},
      {"later_key", PREFS + "command=\"later\"\r\n", "command", "\"new\"", "\"new\"", V::elsewhere},
      {"later_section_with_the_key", PREFS + "[Compiler]\r\ncommand=x\r\n", "command", "\"new\"", "\"new\"",
       V::elsewhere},
      {"later_key_that_reads_the_same", PREFS + "command=new\r\n", "command", "\"new\"", "\"new\"",
       V::elsewhere},
      {"blanks_inside_the_brackets", "[ compiler ]\r\ncommand=old\r\n", "command", "\"new\"", "\"new\"",
       V::elsewhere},
      {"immutable_key_in_the_group", PREFS + "!x=1\r\n", "command", "\"new\"", "\"new\"", V::elsewhere},
      {"nul_in_the_old_value", "[compiler]\r\ncommand=old\0x\r\n[b]\r\nk=1\r\n"s, "command", "\"new\"",
       "\"new\"", V::elsewhere},
      {"nul_after_the_line", PREFS + "\0[b]\r\nk=1\r\n"s, "command", "\"new\"", "\"new\"", V::as_written},
      {"nul_before_the_section", "\0"s + PREFS, "command", "\"new\"", "\"new\"", V::elsewhere},
      {"not_modelled", "\xFF\xFE[compiler]\r\ncommand=old\r\n", "command", "\"new\"", "\"new\"",
       V::elsewhere},
      {"blank_before_the_value", PREFS, "command", " \"new\"", " \"new\"", V::as_written},
      // The encoding.
      {"utf8_into_a_file_with_a_byte_order_mark", std::string(BOM) + PREFS, "command", "\"\xC3\xBC\"",
       "\"\xC3\xBC\"", V::as_written},
      {"no_text_into_a_file_with_a_byte_order_mark", std::string(BOM) + PREFS, "command", "\"\xFC\"",
       std::nullopt, V::encoding},
      {"byte_not_utf8_into_a_file_with_a_byte_order_mark", std::string(BOM) + PREFS, "command", "\"\xFC\"",
       "\"\xC3\xBC\"", V::encoding},
      {"file_with_a_byte_order_mark_read_as_nothing", std::string(BOM) + PREFS + "x=\x81\r\n", "command",
       "\"a\"", "\"a\"", V::encoding},
      {"utf8_into_an_ascii_file", PREFS, "command", "\"\xC3\xBC\"", "\"\xC3\xBC\"", V::as_written},
      {"latin1_into_an_ascii_file", PREFS, "command", "\"\xFC\"", "\"\xC3\xBC\"", V::as_written},
      {"latin1_into_a_file_with_utf8", PREFS + "name=J\xC3\xBCrgen\r\n", "command", "\"\xFC\"",
       "\"\xC3\xBC\"", V::encoding},
      {"latin1_into_a_file_with_utf8_in_a_comment", PREFS + ";J\xC3\xBCrgen\r\n", "command", "\"\xFC\"",
       "\"\xC3\xBC\"", V::as_written},
      {"utf8_into_a_latin1_file", PREFS + "name=J\xFCrgen\r\n", "command", "\"\xC3\xBC\"", "\"\xC3\xBC\"",
       V::encoding},
      {"last_byte_not_utf8_replaced_file_becomes_utf8",
       "[compiler]\r\ncommand=\xFC\r\nname=J\xC3\xBCrgen\r\n", "command", "\"a\"", "\"a\"", V::encoding},
      {"last_byte_not_utf8_replaced_ascii_others", "[compiler]\r\ncommand=\xFC\r\nname=J\r\n", "command",
       "\"a\"", "\"a\"", V::as_written},
  };
}

class IdeVerdicts : public ::testing::TestWithParam<VerdictCase> {};

// The verdict, and, for a write read as written, the new file as
// wxFileConfig reads it: the value's meaning, every other entry as before.
TEST_P(IdeVerdicts, AsWxFileConfigReadsTheNewFile) {
  const VerdictCase& c = GetParam();
  const auto edit = ini_plan_edit(c.file, "compiler", c.key, c.value);
  // The plan is dereferenced on the next check, so a row whose edit cannot be planned has to stop
  // here.
  ASSERT_TRUE(edit);
  // Both branches need the same type, hence the spelled-out optional. The view borrows from the
  // row, which outlives the test body.
  const std::optional<std::string_view> text =
      c.value_text ? std::optional<std::string_view>(*c.value_text) : std::nullopt;
  EXPECT_EQ(ide_verdict(c.file, *edit, "compiler", c.key, c.value, text), c.verdict);
  // Refused rows end here: for them the verdict is the whole claim, and nothing is promised about
  // what the edited file would read as.
  if (c.verdict != V::as_written) return;
  // The new file is built in memory from the same arguments the verdict was given, so what is read
  // below is the write that was judged.
  const std::string edited = *ini_edit(c.file, "compiler", c.key, c.value);
  // as_written has to hold in both locales, so a row whose reading depends on the locale does not
  // belong among them.
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    // The old file is read in the same locale as the new one, so a difference between the two
    // comes from the write and not from the locale.
    const wx_reading::Reading before = wx_reading::read(c.file, locale),
                              after = wx_reading::read(edited, locale);
    // The reader skips blanks before a value, so they are no part of its meaning: a stored blank
    // followed by "new" in quotes is cut to the quoted part, which unescapes to new. Only leading
    // spaces are cut; blanks after a value do count.
    std::string_view meant = *c.value_text;
    while (!meant.empty() && meant.front() == ' ') meant.remove_prefix(1);
    EXPECT_EQ(c.key == "command" ? after.command : after.runprototype, ide_unescape(meant));
    // Copies, because the written key is taken out of both before they are compared.
    auto others_before = before.entries, others_after = after.entries;
    // The map is keyed by folded names with the group as a path, hence the slash and lower case.
    // When the write adds the key, this erase finds nothing and the one below removes the new
    // entry: a file with only x=1 compares one entry with one.
    others_before.erase({"/compiler", c.key});
    others_after.erase({"/compiler", c.key});
    // Equal sizes together with the lookup of each old entry show that the write neither lost an
    // entry nor brought a new one into view.
    EXPECT_EQ(others_before.size(), others_after.size());
    for (const auto& [names, entry] : others_before) {
      const auto at = others_after.find(names);
      // Stops the test, the second locale included, before a missing entry is read through. The
      // names and the value are what must survive; a change in spelling alone is not compared.
      ASSERT_NE(at, others_after.end()) << entry.group << " " << entry.key;
      EXPECT_EQ(at->second.value, entry.value) << entry.group << " " << entry.key;
    }
  }
}

// Row names need to be unique only within this table, since the suite's name keeps them apart from
// the reading rows.
INSTANTIATE_TEST_SUITE_P(Writes, IdeVerdicts, ::testing::ValuesIn(verdict_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace updater
