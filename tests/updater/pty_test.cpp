// The built updater on a pseudo-terminal (tests/support/pty_harness.h).
//
// The table of e2e_cases.h again, with standard input on the terminal and
// standard output into a pipe: the final wait. A key is typed as soon as the
// program starts; a run that waits for a key takes it and ends, a run that
// does not ends without reading it, so the key is still queued on the
// terminal afterwards. No clock is involved.
//
// Then one whole run with its output on the terminal: the screen as it
// stands, the cursor, the wait ended by a key, the terminal's mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "e2e_cases.h"
#include "pty_harness.h"

namespace updater::e2e {
namespace {

using pty_harness::PtySession;
using pty_harness::StartOptions;
using pty_harness::Stream;

// argv that runs the test copy with args in folder, its files limited to
// size_limit bytes when given (prlimit, util-linux).
std::vector<std::string> command_line(const std::filesystem::path& folder,
                                      const std::vector<std::string>& args,
                                      std::optional<std::uintmax_t> size_limit = std::nullopt) {
  std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder.string()};
  if (size_limit) argv.insert(argv.end(), {"prlimit", "--fsize=" + std::to_string(*size_limit), "--"});
  argv.push_back(TARNWICK_E2E);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Bytes typed but not yet read by anyone, on the terminal's input queue.
int unread_input(const PtySession& term) {
  const int fd = open(term.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int count = -1;
  if (ioctl(fd, FIONREAD, &count) != 0) count = -1;
  close(fd);
  return count;
}

StartOptions utf8_terminal() {
  StartOptions options;
  options.env = {"LC_ALL=C.UTF-8"};
  return options;
}

class FinalWait : public ::testing::TestWithParam<Case> {};

TEST_P(FinalWait, WaitsForAKeyUnlessNoPause) {
  const Case& c = GetParam();
  TempFolder folder;
  c.set_up(folder.path());

  PtySession term;
  StartOptions redirected;
  redirected.stdout_to = Stream::capture;
  term.start(command_line(folder.path(), c.args, c.file_size_limit()), redirected);
  term.type("\n");  // Enter: a whole line, so that it counts as queued in either terminal mode
  const auto end = term.wait_exit();

  EXPECT_TRUE(end.exited_with(0)) << end.describe() << "\n" << term.stderr_text();
  EXPECT_EQ(term.stdout_text(), c.expected_output());
  EXPECT_EQ(unread_input(term), c.waits ? 0 : 1)
      << (c.waits ? "did not wait for the key" : "waited for a key");
  EXPECT_EQ(read_file(folder.path() / INI_NAME), c.expected_ini());
}

INSTANTIATE_TEST_SUITE_P(Cases, FinalWait, ::testing::ValuesIn(cases()), case_name);

TEST(OnTheTerminal, ClearedScreenHeaderAndReportHiddenCursorWaitAndModeRestored) {
  TempFolder folder;
  std::ofstream(folder.path() / INI_NAME, std::ios::binary) << STORED;

  PtySession term(80, 25);
  term.feed("earlier output\r\n$ tarnwick ...");  // what the screen showed before
  term.start(command_line(folder.path(), {"<$fbc> -w all <$file>", "<$file> <$param> -debug"}),
             utf8_terminal());
  ASSERT_TRUE(term.wait_for_text(RESTART)) << term.screen_text();

  const std::string rule = [] {
    std::string r;
    for (std::size_t i = 0; i < TITLE.size(); ++i) r += "\u2500";  // 0xC4 of code page 437
    return r;
  }();
  const std::vector<std::string> screen = {
      TITLE,
      rule,
      R"(.Usage : tarnwick "new_fbc_cmd" ["new_run_cmd"] [/nopause])",
      R"(         with : new_fbc_cmd w/o any escaped quotation marks inside)",
      R"(                new_run_cmd with / or \\ if need to enter a path)",
      R"(                /nopause to close console at the end unless error msg)",
      rule,
      "",
      ".FBIde ini file : 'prefs_win32.ini'",
      R"(.Compiler command : '\"<$fbc>\" \"<$file>\"')",
      R"(.Run command : '\"<$file>\" <$param>')",
      "",
      // Exactly 80 columns: the cursor wraps after the last one, so the line
      // end that follows leaves an empty row.
      R"(.Wished compiler cmd : '\"<$fbc>\" -w all \"<$file>\"' => successfully updated !)",
      "",
      R"(.Wished run cmd : '\"<$file>\" <$param> -debug' => successfully updated !)",
      RESTART,
  };
  for (int row = 1; row <= term.rows(); ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const std::size_t i = static_cast<std::size_t>(row - 1);
    EXPECT_EQ(term.row_trimmed(row), i < screen.size() ? screen[i] : "");  // nothing left of before
  }
  EXPECT_EQ(term.cursor(), (PtySession::Cursor{17, 1}));
  EXPECT_FALSE(term.cursor_visible());
  EXPECT_TRUE(term.running()) << "ended without waiting for a key";

  term.type("x");
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_FALSE(term.cursor_visible()) << "the hidden cursor stays hidden";
  EXPECT_EQ(PtySession::stty_g(term.terminal_mode()), PtySession::stty_g(term.mode_at_start()));
  EXPECT_EQ(term.stderr_text(), "");
  EXPECT_EQ(read_file(folder.path() / INI_NAME),
            prefs(R"("\"<$fbc>\" -w all \"<$file>\"")", R"("\"<$file>\" <$param> -debug")"));
}

}  // namespace
}  // namespace updater::e2e
