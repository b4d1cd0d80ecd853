// SPDX-License-Identifier: MIT
//
// What FBIde reads back after a run: the shared end-to-end cases
// (tests/updater/e2e_cases.h) run on the Linux build and on the Windows build
// under Wine, and the file read before and after the run by ide_read, which
// reads it with wxWidgets' wxFileConfig as the IDE does.
//
// For every case that stores a command, the IDE must read the command the
// user meant: the argument with its placeholders between double quotes, as
// the IDE expands them ("<$fbc>" -w all "<$file>"), every placeholder of the
// compile command and <$file> of the run command. Every other entry must read
// as it did before the run. Where the stored form makes the IDE read
// something else, the table of notes below says what it reads and why.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <set>
#include <stdexcept>

#include "child_process.h"
#include "e2e_cases.h"
#ifdef TARNWICK_E2E_EXE
#include "wine_run.h"
#endif

namespace updater::e2e {
namespace {

using Entries = std::map<std::string, std::string>;  // "/compiler/command" -> value as the IDE reads it

// The file at path as ide_read prints it: one "name=value" per line, values
// with ide_read's escapes, which are compared as they stand.
Entries ide_reads(const std::filesystem::path& path) {
  const test_support::Captured read = test_support::run_captured({IDE_READ, path.string()});
  if (!WIFEXITED(read.wait_status) || WEXITSTATUS(read.wait_status) != 0)
    throw std::runtime_error(std::string(IDE_READ) + " failed on " + path.string() + ": " + read.err);
  const std::string& out = read.out;
  Entries entries;
  for (std::size_t at = 0; at < out.size();) {
    const auto end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    const auto equals = line.find('=');
    if (equals != std::string::npos) entries[line.substr(0, equals)] = line.substr(equals + 1);
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return entries;
}

// The command as ide_read prints it: ASCII stays, a backslash is doubled.
std::string printed(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// The argument with every occurrence of the placeholders between quotes.
std::string meant(std::string argument, std::initializer_list<std::string_view> placeholders) {
  for (const auto placeholder : placeholders) {
    for (auto at = argument.find(placeholder); at != std::string::npos;
         at = argument.find(placeholder, at + placeholder.size() + 2)) {
      argument.insert(at + placeholder.size(), 1, '"');
      argument.insert(at, 1, '"');
    }
  }
  return printed(argument);
}

// Whether the run reports the command as stored: its "Wished ... cmd" line
// ends with the success text.
bool reports_stored(const Case& c, std::string_view wished) {
  const auto at = c.screen.find(wished);
  if (at == std::string::npos) return false;
  const auto end = c.screen.find("\r\n", at);
  return c.screen.compare(end - UPDATED.size(), UPDATED.size(), UPDATED) == 0;
}

// Cases where the IDE reads something else than the user meant.
struct Note {
  std::optional<std::string> command{};       // what the IDE reads as the compile command
  std::optional<std::string> runprototype{};  // and as the run command
  Entries others{};                           // other entries that read differently after the run
  std::string why{};
};
const std::map<std::string, Note> NOTES = {
    {"PlaceholdersTwiceOnlyFirstEscaped",
     {.command = R"("<$fbc>" <$fbc> "<$file>" <$file>)",
      .runprototype = R"("<$file>" <$file> <$param>)",
      .why = "only the first occurrence of a placeholder is escaped: the IDE expands the others without "
             "quotes"}},
    {"PlaceholdersAlreadyEscapedGetASecondPair",
     {.command = R"(""<$fbc>"" ""<$file>"")",
      .why = "the user's \\\" is stored as typed and read by the IDE as a bare double quote"}},
    {"BackslashesAreStoredAsGiven",
     {.command = R"("<$fbc>" -i C:nc "<$file>")",
      .runprototype = R"("<$file>" <$param> -d C:\out)",
      .why = "the IDE drops a backslash together with the character after it (\\i) and reads two as one: "
             "each backslash the IDE should see is given twice"}},
    {"Cp437ByteInAUtf8File",
     {.command = "\"<$fbc>\" -o \u0081 \"<$file>\"",
      .others = {{"/user/name", "J\u00C3\u00BCrgen"}},
      .why = "the IDE decodes a file that is all UTF-8 as UTF-8 and any other as ISO-8859-1: the stored byte "
             "0x81 makes the whole file ISO-8859-1, and the UTF-8 of every other entry reads as two "
             "characters"}},
};

// Cases of this test alone, run on the Linux build (Wine passes arguments
// through the locale's encoding, so a byte that is not UTF-8 does not reach
// the Windows build as it stands).
std::vector<Case> cases_here() {
  std::vector<Case> all = cases();
  all.push_back({.name = "Cp437ByteInAUtf8File",
                 .args = {"<$fbc> -o \x81 <$file>"},
                 .ini = STORED + lines({"[user]", "name=J\xC3\xBCrgen"}),
                 .screen = SHOWN + lines({wished_compiler("\\\"<$fbc>\\\" -o \x81 \\\"<$file>\\\"") + UPDATED,
                                          NO_RUN, RESTART})});
  return all;
}
const std::set<std::string> LINUX_ONLY = {"Cp437ByteInAUtf8File"};

enum class Build { Linux, Windows };

void run_case(const Case& c, Build build) {
  if (c.size_limited) GTEST_SKIP() << "a write that fails stores nothing new: the end-to-end tests check it";
  TempFolder folder;
  c.set_up(folder.path());
  const auto ini = folder.path() / INI_NAME;
  const Entries before = c.ini ? ide_reads(ini) : Entries{};

  if (build == Build::Linux) {
    std::vector<std::string> argv{TARNWICK_E2E};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    test_support::ProgramSetup setup;
    setup.folder = folder.path();
    const int status = test_support::run_captured(argv, setup).wait_status;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  } else {
    if (LINUX_ONLY.count(c.name)) GTEST_SKIP() << "a case for the Linux build only";
#ifdef TARNWICK_E2E_EXE
    windows_tests::RunOptions options;
    options.folder = folder.path();
    const auto outcome = windows_tests::run_under_wine(TARNWICK_E2E_EXE, c.args, options);
    ASSERT_TRUE(outcome.exited_with(0)) << outcome.describe();
#else
    GTEST_SKIP() << "the Windows tests are off in this build (TARNWICK_WINDOWS_TESTS)";
#endif
  }
  if (!c.ini) return;
  const Entries after = ide_reads(ini);

  Entries expected = before;
  const auto note = NOTES.find(c.name);
  if (note != NOTES.end()) {
    for (const auto& [name, value] : note->second.others) expected[name] = value;
  }
  if (reports_stored(c, ".Wished compiler cmd : '")) {
    expected["/compiler/command"] = note != NOTES.end() && note->second.command
                                        ? printed(*note->second.command)
                                        : meant(c.args.at(0), {"<$fbc>", "<$file>"});
    expected["command"] = expected["/compiler/command"];
  }
  if (reports_stored(c, ".Wished run cmd : '")) {
    expected["/compiler/runprototype"] = note != NOTES.end() && note->second.runprototype
                                             ? printed(*note->second.runprototype)
                                             : meant(c.args.at(1), {"<$file>"});
    expected["runprototype"] = expected["/compiler/runprototype"];
  }
  EXPECT_EQ(after, expected) << (note != NOTES.end() ? "noted: " + note->second.why : "");
}

class IdeReads : public ::testing::TestWithParam<Case> {};
TEST_P(IdeReads, Linux) { run_case(GetParam(), Build::Linux); }
TEST_P(IdeReads, Windows) { run_case(GetParam(), Build::Windows); }

INSTANTIATE_TEST_SUITE_P(Cases, IdeReads, ::testing::ValuesIn(cases_here()), case_name);

// Every note names a case of the table.
TEST(IdeReadsNotes, NameCasesOfTheTable) {
  std::set<std::string> names;
  for (const auto& c : cases_here()) names.insert(c.name);
  for (const auto& [name, note] : NOTES) EXPECT_TRUE(names.count(name)) << name;
}

}  // namespace
}  // namespace updater::e2e
