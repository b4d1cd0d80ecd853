// The pseudo-terminal harness itself, on small shell programs.
#include "pty_harness.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace pty_harness {
namespace {

// The script passes through two layers of escapes: C++ turns "\\n" into \n, which the shell's
// printf then turns into a line feed.
std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

TEST(PtyHarness, ShowsWhatTheProgramPrints) {
  PtySession term(40, 10);
  term.start(sh("printf 'hello\\nworld'"));
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_EQ(term.row_trimmed(1), "hello");
  // row_text keeps trailing blanks, so the 5 letters need 35 spaces to fill the 40 columns.
  EXPECT_EQ(term.row_text(2), "world" + std::string(35, ' '));
  EXPECT_EQ(term.cursor(), (PtySession::Cursor{2, 6}));
  EXPECT_EQ(term.output(), "hello\r\nworld");  // the terminal's ONLCR at work
}

TEST(PtyHarness, DecodesUtf8IntoCells) {
  PtySession term(20, 5);
  // Octal 342 224 200 is E2 94 80, the UTF-8 form of U+2500: three bytes that must fill one cell,
  // so b lands in column 3.
  term.start(sh("printf 'a\\342\\224\\200b'"));  // a U+2500 b
  EXPECT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(term.cell(1, 2), "\u2500");
  EXPECT_EQ(term.cell(1, 3), "b");
  EXPECT_EQ(term.cursor(), (PtySession::Cursor{1, 4}));
}

TEST(PtyHarness, TextFedBeforeTheStartStaysOnScreen) {
  PtySession term(20, 5);
  term.feed("earlier\r\n");
  // The fed line break left the cursor at row 2, column 1; this moves it to where the program's X
  // must appear.
  term.set_cursor(4, 3);
  term.start(sh("printf X"));
  EXPECT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(term.row_trimmed(1), "earlier");
  EXPECT_EQ(term.cell(4, 3), "X");
}

TEST(PtyHarness, AnswersTheCursorPositionReport) {
  PtySession term(20, 5);
  term.set_cursor(3, 5);
  // Raw mode comes before the request because the answer has no line end: in canonical mode dd
  // would keep waiting for one. The count of 6 is the length of ESC [ 3 ; 5 R.
  term.start(sh("stty raw -echo; printf '\\033[6n'; dd bs=1 count=6 2>/dev/null | od -An -c >&2"));
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe() << term.stderr_text();
  EXPECT_EQ(term.position_requests(), 1);
  EXPECT_EQ(term.input_sent(), "\x1b[3;5R");
  EXPECT_NE(term.stderr_text().find("033   [   3   ;   5   R"), std::string::npos) << term.stderr_text();
}

TEST(PtyHarness, CanStaySilentOnReports) {
  PtySession term(20, 5);
  StartOptions options;
  options.answer_reports = false;
  // The script never reads an answer, so it ends without one; the request is still counted.
  term.start(sh("printf '\\033[6n'"), options);
  EXPECT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(term.position_requests(), 1);
  EXPECT_EQ(term.input_sent(), "");
}

TEST(PtyHarness, TypesKeys) {
  PtySession term(40, 5);
  term.start(sh("read line; echo \"got $line\" >&2"));
  // The terminal is still in its default mode, which turns the carriage return into the line feed
  // that completes the line for read.
  term.type("abc\r");
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_EQ(term.stderr_text(), "got abc\n");
  EXPECT_EQ(term.row_trimmed(1), "abc");  // the terminal's own echo
}

TEST(PtyHarness, PressesKeysAsTheEmulatorEncodesThem) {
  PtySession term(40, 5);
  term.start(sh("stty raw -echo; dd bs=1 count=3 2>/dev/null | od -An -c >&2"));
  // A key pressed before stty has run would be echoed and held back for a line end.
  ASSERT_TRUE(term.wait_for_raw_mode());
  term.press(VTERM_KEY_UP);
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_EQ(term.input_sent(), "\x1b[A");
}

TEST(PtyHarness, ReportsTheSignalThatEndedTheProgram) {
  PtySession term;
  // exec puts sleep in the shell's own process, so the signal sent to the child ends sleep itself,
  // with no shell left to turn it into an exit status.
  term.start(sh("echo started >&2; exec sleep 10"));
  ASSERT_TRUE(term.wait_for_stderr("started"));
  term.send_signal(SIGTERM);
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.killed_by(SIGTERM)) << end.describe();
}

TEST(PtyHarness, HangUpSendsSigHup) {
  PtySession term;
  term.start(sh("echo started >&2; exec sleep 10"));
  ASSERT_TRUE(term.wait_for_stderr("started"));
  term.hang_up();
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.killed_by(SIGHUP)) << end.describe();
}

TEST(PtyHarness, TimesOutAndKills) {
  PtySession term;
  term.start(sh("exec sleep 10"));
  // 200 ms is far below the 10 s sleep, so the timeout comes first.
  const auto end = term.wait_exit(milliseconds{200});
  EXPECT_TRUE(end.timed_out);
  EXPECT_FALSE(term.running());
}

TEST(PtyHarness, SeesCursorVisibilityBellsAndScrollback) {
  PtySession term(10, 3);
  EXPECT_TRUE(term.cursor_visible());
  // On 3 rows, the line feed after 3 pushes out "1" and the one after 4 pushes out "2". None
  // follows 5, so "3" stays on the screen.
  term.start(sh("printf '1\\r\\n2\\r\\n3\\r\\n4\\r\\n5\\a\\033[?25l'"));
  EXPECT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_FALSE(term.cursor_visible());
  EXPECT_EQ(term.bells(), 1);
  EXPECT_EQ(term.scrollback(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(term.screen_text(), "3\n4\n5");
}

TEST(PtyHarness, RoutesStandardStreams) {
  PtySession term;
  StartOptions options;
  // Neither stdin nor stdout is the terminal now, but /dev/tty still reaches it as the controlling
  // terminal.
  options.stdin_to = Stream::null;
  options.stdout_to = Stream::capture;
  term.start(
      sh("test -t 0 || echo 'stdin not a tty'; test -t 1 || echo 'stdout not a tty'; echo tty >/dev/tty"),
      options);
  EXPECT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(term.stdout_text(), "stdin not a tty\nstdout not a tty\n");
  EXPECT_EQ(term.row_trimmed(1), "tty");
}

TEST(PtyHarness, WithoutControllingTerminalDevTtyFails) {
  PtySession term;
  StartOptions options;
  options.controlling_terminal = false;
  // The braces make 2>/dev/null cover the shell's own complaint about opening /dev/tty, which
  // would otherwise join the captured stderr.
  term.start(sh("{ echo x >/dev/tty; } 2>/dev/null || echo 'no tty' >&2"), options);
  EXPECT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(term.stderr_text(), "no tty\n");
}

TEST(PtyHarness, ReadsTheTerminalMode) {
  PtySession term;
  // The mode belongs to the terminal, not to the program, so the change can still be read after
  // the exit.
  term.start(sh("stty -icanon -echo; echo done >&2"));
  EXPECT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_TRUE(term.mode_at_start().c_lflag & ICANON);
  EXPECT_FALSE(term.terminal_mode().c_lflag & ICANON);
  EXPECT_NE(PtySession::stty_g(term.mode_at_start()), PtySession::stty_g(term.terminal_mode()));
}

TEST(PtyHarness, SetsTheEnvironment) {
  PtySession term;
  StartOptions options;
  options.env = {"PTY_HARNESS_A=one", "HOME"};
  // ${HOME-unset} gives "unset" only when HOME is absent; an empty HOME would print nothing, so
  // this tells removal from emptying.
  term.start(sh("echo \"$PTY_HARNESS_A ${HOME-unset}\" >&2"), options);
  EXPECT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(term.stderr_text(), "one unset\n");
}

TEST(PtyHarness, TerminalHasTheChosenSize) {
  PtySession term(33, 7);
  term.start(sh("stty size >&2"));
  EXPECT_TRUE(term.wait_exit().exited_with(0));
  // stty prints rows before columns, the reverse of the constructor's order.
  EXPECT_EQ(term.stderr_text(), "7 33\n");
}

}  // namespace
}  // namespace pty_harness
