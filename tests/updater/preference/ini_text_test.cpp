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
