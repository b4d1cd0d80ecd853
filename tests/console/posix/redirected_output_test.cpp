// Standard output that is not a terminal: exactly the bytes printed, nothing
// for clearing or cursor placement, the bell still on the terminal, and a
// closed pipe that does not end the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "terminal_fixture.h"

namespace console::terminal_test {
namespace {

// Runs the console driver as a separate program whose standard output is not a terminal and checks
// what arrives there. Most tests use a pseudo-terminal session that keeps captured output,
// terminal output and the driver's reports on standard error apart, so each can be compared alone
// after the exit. The last test forks by hand, because it needs a pipe that nobody reads.
struct RedirectCase {
  const char* name;
  std::vector<std::string> operations;
  // Text with a zero byte needs an explicit length, since a plain literal would end at the zero.
  std::string bytes;  // what standard output receives
};

class Redirected : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(Redirected, GetsExactlyTheBytesPrinted) {
  PtySession term;
  StartOptions options = utf8();
  options.stdout_to = Stream::capture;
  term.start(driver(GetParam().operations), options);
  ASSERT_TRUE(term.wait_exit().exited_with(0)) << term.stderr_text();
  EXPECT_EQ(term.stdout_text(), GetParam().bytes);
  EXPECT_EQ(term.output(), "");  // nothing reached the terminal
}

const RedirectCase REDIRECT_CASES[] = {
    {"abc_with_a_line_end", {"println:abc"}, "\x61\x62\x63\x0d\x0a"},
    {"clearing_and_placing_give_nothing", {"clear", "pos:5,5,0", "pos:0,0,1", "print:a", "clear"}, "a"},
    {"every_byte_unchanged",
     {"hex:00070809C41BFF0A0D"},
     std::string("\x00\x07\x08\x09\xc4\x1b\xff\x0a\x0d", 9)},
    {"newline_alone", {"nl", "nl"}, "\r\n\r\n"},
    {"empty_text_without_line_end", {"print:"}, ""},
    {"demo_steps",
     {"pos:0,20,0", "print:Detailled Oops ! ", "pos:0,19,0", "print:Detailled Oops ! "},
     "Detailled Oops ! Detailled Oops ! "},
};

INSTANTIATE_TEST_SUITE_P(RedirectedOutput, Redirected, ::testing::ValuesIn(REDIRECT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RedirectedOutput, PositionCursorChecksAgainstEightyByTwentyFive) {
  PtySession term(120, 50);  // the terminal's size does not matter here
  StartOptions options = utf8();
  options.stdout_to = Stream::capture;
  // A coordinate of 0 keeps the current one and -1 as the third value leaves visibility alone, so
  // "0,0,-1" is valid, while a row of -1 is refused.
  term.start(driver({"pos:25,80,0", "pos:26,1,0", "pos:1,81,0", "pos:0,0,-1", "pos:-1,0,0"}), options);
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  for (const char* line :
       {"pos 25,80,0 = 0\n", "pos 26,1,0 = 1\n", "pos 1,81,0 = 1\n", "pos 0,0,-1 = 0\n", "pos -1,0,0 = 1\n"})
    EXPECT_NE(term.stderr_text().find(line), std::string::npos) << line;
}

TEST(RedirectedOutput, TheBellGoesToTheTerminalNotIntoTheOutput) {
  PtySession term;
  StartOptions options = utf8();
  options.stdout_to = Stream::capture;
  term.start(driver({"beep"}), options);
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(term.stdout_text(), "");
  EXPECT_EQ(term.bells(), 1);
}

TEST(RedirectedOutput, KeysAtTheTerminalStillEndTheWait) {
  PtySession term;
  StartOptions options = utf8();
  options.stdout_to = Stream::capture;
  term.start(driver({"print:x", "mark:waiting", "wait"}), options);
  ASSERT_TRUE(term.wait_for_stderr("waiting"));
  // The mark is reported before the wait begins, so it does not show that the terminal is ready;
  // raw mode is awaited as well before the key is typed.
  ASSERT_TRUE(term.wait_for_raw_mode());
  term.type("k");
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(term.stdout_text(), "x");
  EXPECT_EQ(term.output(), "");  // no position request either
}

TEST(RedirectedOutput, AClosedPipeDoesNotEndTheProgram) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With no reader left, a write to the pipe fails with EPIPE and raises SIGPIPE, which by default
  // ends the process.
  close(fds[0]);  // nobody will read
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], 1);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 2);
    // Several operations, so the driver must also get through the prints that follow the first
    // failed write.
    execl(CONSOLE_DRIVER, CONSOLE_DRIVER, "println:abc", "print:def", "nl", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves the child without running the test program's exit
    // handlers, and 127 fails the status check below.
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Death by SIGPIPE would show here as a signal and not as an exit.
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace console::terminal_test
