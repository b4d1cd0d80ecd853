// The Windows console backend's own tests (win32_console_test.exe) under Wine,
// on a pseudo-terminal: Wine gives a program a console only when it runs on a
// terminal. Without one the program must refuse to pass. And the Windows
// tarnwick with the console for input and its output redirected.
#include <gtest/gtest.h>

#include "e2e_cases.h"
#include "pty_harness.h"
#include "wine_run.h"

namespace windows_tests {
namespace {

using std::chrono::milliseconds;

TEST(WindowsConsole, BackendTestsPassOnATerminal) {
  pty_harness::PtySession term(80, 25);
  pty_harness::StartOptions options;
  options.env = wine_environment();
  options.stdout_to = pty_harness::Stream::capture;
  options.stderr_to = pty_harness::Stream::capture;
  term.start({wine_start_program(), TARNWICK_CONSOLE_TEST_EXE, "--gtest_color=no"}, options);
  const auto end = term.wait_exit(milliseconds(120000));
  EXPECT_TRUE(end.exited_with(0)) << end.describe() << "\n"
                                  << term.stdout_text() << "\n"
                                  << term.stderr_text();
}

TEST(WindowsConsole, BackendTestsFailWithoutATerminal) {
  const Outcome outcome = run_under_wine(TARNWICK_CONSOLE_TEST_EXE, {});
  ASSERT_TRUE(outcome.program_started) << outcome.describe();
  EXPECT_FALSE(outcome.exited_with(0)) << outcome.out;
  EXPECT_NE(outcome.err.find("standard input is not a console"), std::string::npos) << outcome.err;
}

// "tarnwick ... /nopause > log.txt" typed in a console window: standard input
// is the console, standard output a pipe. The output is the plain byte stream
// of a redirected run, nothing of it reaches the console, and the preference
// file changes as in that run.
TEST(WindowsConsole, TarnwickWithConsoleInputAndRedirectedOutput) {
  using namespace updater::e2e;
  const std::vector<Case> all = cases();
  const auto c =
      std::find_if(all.begin(), all.end(), [](const Case& k) { return k.name == "NoPauseAsArgument2"; });
  ASSERT_NE(c, all.end());
  TempFolder folder;
  c->set_up(folder.path());
  // The test copy of tarnwick names its preference file in the working folder.
  std::string expected = c->expected_output();
  const std::string linux_line = ".FBIde ini file : '" + INI_NAME + "'";
  expected.replace(expected.find(linux_line), linux_line.size(), ".FBIde ini file : '.\\" + INI_NAME + "'");

  pty_harness::PtySession term(80, 25);
  pty_harness::StartOptions options;
  options.env = wine_environment();
  options.stdout_to = pty_harness::Stream::capture;
  options.stderr_to = pty_harness::Stream::capture;
  std::vector<std::string> argv{"env", "-C", folder.path().string(), wine_start_program(), TARNWICK_E2E_EXE};
  argv.insert(argv.end(), c->args.begin(), c->args.end());
  term.start(argv, options);
  const auto end = term.wait_exit(milliseconds(120000));

  ASSERT_TRUE(end.exited_with(0)) << end.describe() << "\n" << term.stderr_text();
  EXPECT_EQ(term.stdout_text(), expected);
  EXPECT_EQ(term.stderr_text(), "");
  EXPECT_EQ(term.screen_text().find("Tarnwick"), std::string::npos) << term.screen_text();
  // The new compile command is stored as in the redirected run (Wine's
  // profile functions rewrite the rest of the file in their own way).
  const std::string& after = *c->ini_after;
  const auto line = after.find("command=");
  const std::string stored_line = after.substr(line, after.find("\r\n", line) - line);
  EXPECT_NE(read_file(folder.path() / INI_NAME).value_or("").find(stored_line), std::string::npos);
}

}  // namespace
}  // namespace windows_tests
