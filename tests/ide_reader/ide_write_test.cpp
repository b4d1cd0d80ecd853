// SPDX-License-Identifier: MIT
//
// PreferenceFile keeps FBIde's reading on real files (preference_file.h):
// ide_check tells, before any write, which planned write FBIde would read
// otherwise, and write_value itself refuses such a write on the bytes it
// works on, also when the file has changed since the check, leaving the file
// as it was; what it stores, wxFileConfig reads as written (wx_reading.h).
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "preference_file.h"
#include "temp_folder.h"
#include "wx_reading.h"

namespace updater {
namespace {

using namespace std::string_literals;

const std::string PREFS =
    "[general]\r\nlanguage=english\r\n[compiler]\r\ncommand=\"old\"\r\nrunprototype=\"run\"\r\n";

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct WriteCase {
  const char* name;
  std::string file;
  std::string command;                  // the new compile command's stored value
  std::string run;                      // the new run command's
  std::optional<IdeRefusal> refusal{};  // of the two writes, in turn
  // Of the run command's write alone, where it differs.
  std::optional<IdeRefusal> run_alone{};
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

std::vector<WriteCase> write_cases() {
  return {
      {"both_read_as_written", PREFS, "\"\\\"a\\\"\"", "\"b <$param>\""},
      {"utf8_values_in_a_file_with_a_byte_order_mark", "\xEF\xBB\xBF" + PREFS, "\"J\xC3\xBCrgen\"",
       "\"\xC3\xA9\""},
      {"later_command_key", PREFS + "command=x\r\n", "\"a\"", "\"b\"", IdeRefusal{0, IdeVerdict::elsewhere}},
      {"later_runprototype_key", PREFS + "[Compiler]\r\nrunprototype=x\r\n", "\"a\"", "\"b\"",
       IdeRefusal{1, IdeVerdict::elsewhere}},
      {"blanks_inside_the_brackets", "[ compiler ]\r\ncommand=x\r\nrunprototype=y\r\n", "\"a\"", "\"b\"",
       IdeRefusal{0, IdeVerdict::elsewhere}},
      {"not_utf8_into_a_file_with_a_byte_order_mark", "\xEF\xBB\xBF" + PREFS, "\"a\"", "\"J\xFCrgen\"",
       IdeRefusal{1, IdeVerdict::encoding}},
      {"utf8_into_a_latin1_file", PREFS + "name=J\xFCrgen\r\n", "\"\xC3\xA9\"", "\"b\"",
       IdeRefusal{0, IdeVerdict::encoding}},
      // The second write is judged on the file as the first leaves it: the
      // first takes away the one byte that is not UTF-8, and the file reads as
      // UTF-8 from then on (on the file as it is now, the second would read as
      // two characters).
      {"second_judged_on_the_file_the_first_leaves", "[compiler]\r\ncommand=\xFC\r\nrunprototype=x\r\n",
       "\"a\"", "\"\xC3\xA9\""},
  };
}

class IdeWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IdeWrites, CheckedBeforeAndRefusedOrReadAsWritten) {
  const WriteCase& c = GetParam();
  test_support::TempFolder folder;
  const auto path = folder.path() / "prefs.ini";
  write_bytes(path, c.file);
  PreferenceFile prefs(path.string());
  const PlannedWrite writes[] = {{"compiler", "command", c.command}, {"compiler", "runprototype", c.run}};
  EXPECT_EQ(prefs.ide_check(writes), c.refusal);
  if (c.run_alone) {
    EXPECT_EQ(prefs.ide_check({&writes[1], 1}), c.run_alone);
  }

  const bool first = prefs.write_value("compiler", "command", c.command);
  const bool second = first && prefs.write_value("compiler", "runprototype", c.run);
  if (c.refusal) {
    EXPECT_EQ(first, c.refusal->index > 0);
    EXPECT_FALSE(second);
    ASSERT_TRUE(prefs.last_write_error());
    EXPECT_EQ(*prefs.last_write_error(), (WriteError{"ide_verdict", EINVAL}));
    if (!first) {
      EXPECT_EQ(read_bytes(path), c.file);
    }
    return;
  }
  ASSERT_TRUE(first && second);
  const wx_reading::Reading wx = wx_reading::read(read_bytes(path));
  EXPECT_EQ(wx.command, ide_unescape(c.command));
  EXPECT_EQ(wx.runprototype, ide_unescape(c.run));
}

INSTANTIATE_TEST_SUITE_P(Files, IdeWrites, ::testing::ValuesIn(write_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The file changes between the check and the write: another program adds a
// later [compiler] section with the key. The write takes its decision on the
// file as it finds it, and refuses.
TEST(IdeWrite, FileChangedAfterTheCheckIsJudgedAsItIsThen) {
  test_support::TempFolder folder;
  const auto path = folder.path() / "prefs.ini";
  write_bytes(path, PREFS);
  PreferenceFile prefs(path.string());
  ASSERT_FALSE(prefs.read_value("compiler", "command").empty());
  const PlannedWrite write{"compiler", "command", "\"new\""};
  ASSERT_EQ(prefs.ide_check({&write, 1}), std::nullopt);
  const std::string changed = PREFS + "[COMPILER]\r\ncommand=\"theirs\"\r\n";
  write_bytes(path, changed);
  EXPECT_FALSE(prefs.write_value("compiler", "command", "\"new\""));
  EXPECT_EQ(prefs.last_write_error(), (WriteError{"ide_verdict", EINVAL}));
  EXPECT_EQ(read_bytes(path), changed);
}

// A file that lacks a key the reads found is another program's save, half
// done: the check judges no such file (it reads it again, as the writes do,
// and leaves one that stays cut to the writes, which then fail on their own).
// Judged as it stands, this one would be refused: its [ compiler ] is another
// group for FBIde.
TEST(IdeWrite, FileCutAsByASaveHalfDoneIsNotJudged) {
  test_support::TempFolder folder;
  const auto path = folder.path() / "prefs.ini";
  write_bytes(path, PREFS);
  PreferenceFile prefs(path.string());
  ASSERT_FALSE(prefs.read_value("compiler", "command").empty());
  ASSERT_FALSE(prefs.read_value("compiler", "runprototype").empty());
  write_bytes(path, "[ compiler ]\r\ncommand=\"old\"\r\n");
  const PlannedWrite write{"compiler", "command", "\"new\""};
  EXPECT_EQ(prefs.ide_check({&write, 1}), std::nullopt);
  EXPECT_FALSE(prefs.write_value("compiler", "command", "\"new\""));
  EXPECT_EQ(read_bytes(path), "[ compiler ]\r\ncommand=\"old\"\r\n");
}

// A write that makes the file holds to the same rule: a value FBIde would
// read as other characters is not stored, and no file is made.
TEST(IdeWrite, NewFileIsJudgedToo) {
  test_support::TempFolder folder;
  const auto path = folder.path() / "prefs.ini";
  PreferenceFile prefs(path.string());
  EXPECT_FALSE(prefs.write_value("compiler", "command", "\"J\xFCrgen\""));
  EXPECT_EQ(prefs.last_write_error(), (WriteError{"ide_verdict", EINVAL}));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(prefs.write_value("compiler", "command", "\"J\xC3\xBCrgen\""));
  EXPECT_EQ(wx_reading::read(read_bytes(path)).command, "J\xC3\xBCrgen");
}

}  // namespace
}  // namespace updater
