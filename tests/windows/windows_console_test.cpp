// The Windows console backend's own tests (win32_console_test.exe) under Wine,
// on a pseudo-terminal: Wine gives a program a console only when it runs on a
// terminal. Without one the program must refuse to pass.
#include <gtest/gtest.h>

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
  term.start({wine_program(), TARNWICK_CONSOLE_TEST_EXE, "--gtest_color=no"}, options);
  const auto end = term.wait_exit(milliseconds(120000));
  EXPECT_TRUE(end.exited_with(0)) << end.describe() << "\n"
                                  << term.stdout_text() << "\n"
                                  << term.stderr_text();
}

TEST(WindowsConsole, BackendTestsFailWithoutATerminal) {
  const Outcome outcome = run_under_wine(TARNWICK_CONSOLE_TEST_EXE, {});
  EXPECT_FALSE(outcome.exited_with(0)) << outcome.out;
  EXPECT_NE(outcome.err.find("standard input is not a console"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace windows_tests
