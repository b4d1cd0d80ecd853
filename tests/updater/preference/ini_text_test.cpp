// The INI rules on the bytes of a file: the read and edit tables, and the
// writes that are refused.
#include "ini_text.h"

#include <gtest/gtest.h>

#include "ini_cases.h"

namespace {

using namespace preference_testing;
using updater::ini_edit;
using updater::ini_read;

TEST(IniRead, FollowsTheReadRules) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ini_read(c.file, c.section, c.key), c.value);
  }
}

// Every section and key line, in order, as the read rules take them: the
// byte order mark, blank and comment lines left out, names as written, values
// as a read gives them, keys before any section in the empty-named section.
TEST(IniEntries, EveryLineAsTheReadRulesTakeIt) {
  const std::string file =
      "\xEF\xBB\xBFtop=1\r\n\r\n; note=x\r\n [ Compiler ] \r\ncommand = \"a b\" \rflag\n[x]y]\nk=v";
  const auto entries = updater::ini_entries(file);
  const struct {
    bool is_section;
    std::string_view section, key, value;
  } expected[] = {
      {false, "", "top", "1"},
      {true, " Compiler ", "", ""},
      {false, " Compiler ", "command ", "a b"},
      {false, " Compiler ", "flag", ""},
      {true, "x]y", "", ""},
      {false, "x]y", "k", "v"},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].is_section, expected[i].is_section);
    EXPECT_EQ(entries[i].section, expected[i].section);
    EXPECT_EQ(entries[i].key, expected[i].key);
    EXPECT_EQ(entries[i].value, expected[i].value);
  }
}

// A section or key name as the rule "Names" compares it: without the white
// space around it, then up to its first NUL (so that white space before a
// NUL stays).
TEST(IniName, WhiteSpaceAroundThenUpToTheFirstNul) {
  const struct {
    std::string written;
    std::string name;
  } cases[] = {
      {" Compiler\t", "Compiler"},
      {"font \0"s, "font "},
      {"ab\0 x \t"s, "ab"},
      {"\032 k\032", "k"},
      {"\0x"s, ""},
      {" \v\f", ""},
      {"a b", "a b"},
      {" \0 x"s, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.written));
    EXPECT_EQ(updater::ini_name(c.written), c.name);
  }
}

TEST(IniEdit, ChangesOnlyTheValueOrAddsLines) {
  for (const EditCase& c : edit_cases()) {
    SCOPED_TRACE(c.name);
    const auto edited = ini_edit(c.file, c.section, c.key, c.value);
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ(*edited, c.expected);
  }
}

// The value written is what the next read gives, as the read rules give it
// (white space around it and one pair of quotes removed); writing it again
// changes nothing.
TEST(IniEdit, KeyReadsBackTheValueWritten) {
  const std::string file = "[compiler]\r\ncommand=old\r\n";
  const struct {
    std::string value;
    std::string read;
  } cases[] = {
      {"\"\\\"<$fbc>\\\" \\\"<$file>\\\"\"", "\\\"<$fbc>\\\" \\\"<$file>\\\""},
      {"  padded\t", "padded"},
      {"'single'", "single"},
      {"", ""},
      {"a=b;c", "a=b;c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    for (const char* key : {"command", "runprototype"}) {
      const auto edited = ini_edit(file, "compiler", key, c.value);
      ASSERT_TRUE(edited.has_value());
      EXPECT_EQ(ini_read(*edited, "compiler", key), c.read);
      EXPECT_EQ(ini_edit(*edited, "compiler", key, c.value), edited);
    }
  }
}

TEST(IniEdit, RefusesWhatWouldChangeTheStructure) {
  const std::string file = "[compiler]\r\ncommand=old\r\n";
  for (const RefusedCase& c : refused_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ini_edit(file, c.section, c.key, c.value).has_value());
    EXPECT_FALSE(ini_edit("", c.section, c.key, c.value).has_value());
  }
}

}  // namespace
