// The terminal's mode through the run: switched for reading keys, given back
// at every end (normal exit, Ctrl+C, Ctrl+\, SIGTERM, a hang-up); the hang-up
// as the close notification.
#include <gtest/gtest.h>
#include <signal.h>

#include "terminal_fixture.h"

namespace console::terminal_test {
namespace {

// The terminal's mode now, as `stty -g` would print it.
std::string mode_now(const PtySession& term) { return PtySession::stty_g(term.terminal_mode()); }
std::string mode_before(const PtySession& term) { return PtySession::stty_g(term.mode_at_start()); }

// Starts the driver waiting for a key, its key mode in force and the close
// watched (the short pause's look registers it).
void start_waiting(PtySession& term, std::vector<std::string> more = {}) {
  std::vector<std::string> operations = {"print:x", "pause:100", "mark:waiting", "wait", "mark:waited"};
  operations.insert(operations.end(), more.begin(), more.end());
  term.start(driver(operations), utf8());
  ASSERT_TRUE(term.wait_for_stderr("waiting")) << term.stderr_text();
  ASSERT_TRUE(term.wait_for_raw_mode());
  const termios mode = term.terminal_mode();
  EXPECT_FALSE(mode.c_lflag & (ICANON | ECHO));
  EXPECT_TRUE(mode.c_lflag & ISIG);  // the signal keys are kept
  EXPECT_FALSE(mode.c_iflag & IXON);
}

TEST(TerminalMode, RestoredAtTheNormalEnd) {
  PtySession term;
  start_waiting(term);
  EXPECT_NE(mode_now(term), mode_before(term));
  term.type("k");
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(mode_now(term), mode_before(term));
}

TEST(TerminalMode, CtrlCEndsTheWaitAtOnceAndRestores) {
  PtySession term;
  start_waiting(term);
  term.type("\x03");
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.killed_by(SIGINT)) << end.describe();
  EXPECT_EQ(mode_now(term), mode_before(term));
  EXPECT_EQ(term.stderr_text().find("waited"), std::string::npos);
}

TEST(TerminalMode, CtrlBackslashEndsTheWaitAndRestores) {
  PtySession term;
  // No core file from the test.
  term.start({"/bin/sh", "-c", "ulimit -c 0; exec \"$0\" print:x mark:waiting wait", CONSOLE_DRIVER}, utf8());
  ASSERT_TRUE(term.wait_for_stderr("waiting"));
  ASSERT_TRUE(term.wait_for_raw_mode());
  term.type("\x1c");
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.killed_by(SIGQUIT)) << end.describe();
  EXPECT_EQ(mode_now(term), mode_before(term));
}

TEST(TerminalMode, SigtermKeepsItsEndingAndRestores) {
  PtySession term;
  start_waiting(term);
  term.send_signal(SIGTERM);
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.killed_by(SIGTERM)) << end.describe();
  EXPECT_EQ(mode_now(term), mode_before(term));
}

TEST(TerminalMode, HangUpEndsTheWaitAndTheRunGoesOnToStatusZero) {
  PtySession term;
  start_waiting(term, {"pause:200", "println:after"});
  term.send_signal(SIGHUP);
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_NE(term.stderr_text().find("waited\n"), std::string::npos);
  EXPECT_NE(term.stderr_text().find("end\n"), std::string::npos);
  EXPECT_EQ(mode_now(term), mode_before(term));
  EXPECT_EQ(term.row_trimmed(1), "xafter");
}

TEST(TerminalMode, HangUpDuringAPauseIsSeenByTheNextLook) {
  PtySession term;
  term.start(driver({"print:x", "pause:100", "mark:pausing", "pause:100000", "mark:paused", "keys"}), utf8());
  ASSERT_TRUE(term.wait_for_stderr("pausing"));
  term.send_signal(SIGHUP);
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  EXPECT_NE(term.stderr_text().find("keys 1\n"), std::string::npos) << term.stderr_text();  // the close key
}

TEST(TerminalMode, RealHangUpEndsTheWaitWithoutCrashOrHang) {
  PtySession term;
  start_waiting(term, {"println:after the terminal is gone", "pause:100", "clear", "beep"});
  term.hang_up();
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe() << term.stderr_text();
  EXPECT_NE(term.stderr_text().find("end\n"), std::string::npos);
}

// A hang-up at each phase of a run: as a signal (the terminal stays, so its
// mode can be checked), as the real thing (the line closed for good), or as
// a line closed without any signal (a terminal that is not the controlling
// one: only the end of file or EIO on reading tells); with SIGHUP as the
// kernel leaves it or ignored by the parent (nohup). The run goes on to its
// end, every wait after the hang-up ends at its first look (also the ones
// after a pause has used up the close's key press), status 0.
TEST(TerminalMode, HangUpAtEachPhaseEndsTheRunWithStatusZero) {
  struct Phase {
    const char* name;
    std::vector<std::string> operations;  // "mark:phase" is where the hang-up comes
  };
  const Phase phases[] = {
      {"before the first look",
       {"print:x", "mark:phase", "sleep:2000", "println:after", "pause:100", "wait"}},
      {"during a pause", {"print:x", "pause:100", "mark:phase", "pause:100000", "wait", "wait"}},
      {"during the wait", {"print:x", "pause:100", "mark:phase", "wait", "pause:100", "wait"}},
  };
  enum class HangUp { signal, line, line_without_signal };
  const std::pair<HangUp, const char*> kinds[] = {{HangUp::signal, "SIGHUP"},
                                                  {HangUp::line, "real hang-up"},
                                                  {HangUp::line_without_signal, "line closed, no SIGHUP"}};
  for (const auto& phase : phases) {
    for (const auto& [kind, kind_name] : kinds) {
      for (const bool ignored : {false, true}) {
        SCOPED_TRACE(std::string(phase.name) + ", " + kind_name + (ignored ? ", ignored by the parent" : ""));
        PtySession term;
        std::vector<std::string> argv = {"/bin/sh", "-c",
                                         std::string(ignored ? "trap '' HUP; " : "") + "exec \"$@\"", "sh",
                                         CONSOLE_DRIVER};
        argv.insert(argv.end(), phase.operations.begin(), phase.operations.end());
        StartOptions options = utf8();
        options.controlling_terminal = kind != HangUp::line_without_signal;
        term.start(argv, options);
        ASSERT_TRUE(term.wait_for_stderr("phase")) << term.stderr_text();
        ASSERT_TRUE(term.wait_for_raw_mode());
        if (kind == HangUp::signal) {
          term.send_signal(SIGHUP);
        } else {
          term.hang_up();
        }
        const auto end = term.wait_exit();
        EXPECT_TRUE(end.exited_with(0)) << end.describe() << "\n" << term.stderr_text();
        EXPECT_NE(term.stderr_text().find("end\n"), std::string::npos) << term.stderr_text();
        if (kind == HangUp::signal) {
          EXPECT_EQ(mode_now(term), mode_before(term));
        }
      }
    }
  }
}

TEST(TerminalMode, CtrlZRestoresAndContinuingSetsTheKeyModeAgain) {
  PtySession term;
  term.start({JOB_SHELL, CONSOLE_DRIVER, "print:x", "pause:100", "mark:waiting", "wait", "mark:waited"},
             utf8());
  ASSERT_TRUE(term.wait_for_stderr("waiting")) << term.stderr_text();
  ASSERT_TRUE(term.wait_for_raw_mode());
  term.type("\x1a");
  ASSERT_TRUE(term.wait_for_stderr("pty_job_shell: stopped")) << term.stderr_text();
  EXPECT_EQ(mode_now(term), mode_before(term));
  term.send_signal(SIGUSR1);  // fg
  ASSERT_TRUE(term.wait_for_stderr("pty_job_shell: continued"));
  ASSERT_TRUE(term.wait_for_raw_mode());
  EXPECT_EQ(term.stderr_text().find("waited"), std::string::npos);  // still waiting
  term.type("k");
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe() << term.stderr_text();
  EXPECT_EQ(mode_now(term), mode_before(term));
}

// A job in the background (pty_job_shell --background, as `prog &` runs it):
// the mode is left alone and the terminal asked nothing while the work goes
// on; the wait for a key is stopped for input (SIGTTIN) as any program that
// reads its terminal there, and after fg it waits for a key as in the
// foreground. Today's faults each of these would show: the key mode set from
// the background stops the job with SIGTTOU before it does anything, and a
// position request sends its answer to the shell as typed text.
std::vector<std::string> in_the_background(std::vector<std::string> operations) {
  operations.insert(operations.begin(), {JOB_SHELL, "--background", CONSOLE_DRIVER});
  return operations;
}

TEST(TerminalMode, InTheBackgroundTheWorkIsDoneAndTheWaitStopsForInputUntilFg) {
  PtySession term;
  term.start(in_the_background({"print:x", "pause:100", "mark:worked", "wait", "mark:waited"}), utf8());
  ASSERT_TRUE(term.wait_for_stderr("pty_job_shell: stopped by")) << term.stderr_text();
  EXPECT_TRUE(reported(term, "worked")) << term.stderr_text();
  EXPECT_TRUE(reported(term, "pty_job_shell: stopped by SIGTTIN")) << term.stderr_text();
  EXPECT_FALSE(reported(term, "waited"));
  EXPECT_EQ(mode_now(term), mode_before(term));
  EXPECT_EQ(term.position_requests(), 0) << "its answer would reach the shell as typed text";
  EXPECT_EQ(term.row_trimmed(1), "x");

  term.send_signal(SIGUSR1);  // fg
  ASSERT_TRUE(term.wait_for_stderr("pty_job_shell: continued"));
  ASSERT_TRUE(term.wait_for_raw_mode());
  term.pump(std::chrono::milliseconds(200));
  EXPECT_FALSE(reported(term, "waited")) << "the wait ended without a key";
  term.type("k");
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe() << term.stderr_text();
  EXPECT_TRUE(reported(term, "waited"));
  EXPECT_EQ(mode_now(term), mode_before(term));
}

// A shell's fg of a running job sends it no signal: the next look finds the
// process in the foreground, sets the key mode and sees the keys.
TEST(TerminalMode, BroughtToTheForegroundWhileRunningTheNextLookSeesKeys) {
  PtySession term;
  term.start(in_the_background({"print:x", "pause:100", "mark:worked", "pause:100000", "mark:paused", "wait",
                                "mark:waited"}),
             utf8());
  ASSERT_TRUE(term.wait_for_stderr("worked")) << term.stderr_text();
  EXPECT_EQ(mode_now(term), mode_before(term));
  term.send_signal(SIGUSR1);  // fg
  ASSERT_TRUE(term.wait_for_stderr("pty_job_shell: in the foreground"));
  ASSERT_TRUE(term.wait_for_raw_mode());
  term.type("k");
  ASSERT_TRUE(term.wait_for_stderr("paused")) << term.stderr_text();
  term.type("k");
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe() << term.stderr_text();
  EXPECT_FALSE(mentions(term, "pty_job_shell: stopped")) << term.stderr_text();
  EXPECT_EQ(mode_now(term), mode_before(term));
}

// Ctrl+Z gives the mode back; continued in the background (bg) the run goes
// on to its end without setting the mode again or putting it back, either of
// which would stop it with SIGTTOU (today: at its exit).
TEST(TerminalMode, CtrlZThenBgTheRunEndsInTheBackgroundWithoutAStop) {
  PtySession term;
  term.start({JOB_SHELL, CONSOLE_DRIVER, "print:x", "pause:100", "mark:ready", "sleep:300", "pause:200",
              "println:y"},
             utf8());
  ASSERT_TRUE(term.wait_for_stderr("ready")) << term.stderr_text();
  ASSERT_TRUE(term.wait_for_raw_mode());
  term.type("\x1a");
  ASSERT_TRUE(term.wait_for_stderr("pty_job_shell: stopped by SIGTSTP")) << term.stderr_text();
  EXPECT_EQ(mode_now(term), mode_before(term));
  term.send_signal(SIGUSR2);  // bg
  ASSERT_TRUE(term.wait_for_stderr("pty_job_shell: continued in the background"));
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe() << term.stderr_text();
  EXPECT_FALSE(mentions(term, "SIGTTOU")) << term.stderr_text();
  EXPECT_EQ(mode_now(term), mode_before(term));
}

// A background job that nothing can bring to the foreground reading its
// terminal gets EIO instead of a stop (here: SIGTTIN ignored by its parent):
// the wait ends at once, as on a terminal that is gone, and the run ends.
TEST(TerminalMode, InTheBackgroundWithSigttinIgnoredTheWaitEnds) {
  PtySession term;
  term.start({JOB_SHELL, "--background", "/bin/sh", "-c",
              "trap '' TTIN; exec \"$0\" print:x wait mark:waited", CONSOLE_DRIVER},
             utf8());
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe() << term.stderr_text();
  EXPECT_TRUE(reported(term, "waited")) << term.stderr_text();
  EXPECT_FALSE(mentions(term, "pty_job_shell: stopped")) << term.stderr_text();
  EXPECT_EQ(mode_now(term), mode_before(term));
}

// With `stty tostop` the kernel stops a background job at its first write,
// as any program; fg lets it go on.
TEST(TerminalMode, InTheBackgroundWithTostopTheFirstWriteStopsItUntilFg) {
  PtySession term;
  StartOptions options = utf8();
  options.stty = {"tostop"};
  term.start(in_the_background({"mark:started", "print:x", "mark:printed"}), options);
  ASSERT_TRUE(term.wait_for_stderr("pty_job_shell: stopped by")) << term.stderr_text();
  EXPECT_TRUE(reported(term, "pty_job_shell: stopped by SIGTTOU")) << term.stderr_text();
  EXPECT_FALSE(reported(term, "printed"));
  EXPECT_EQ(mode_now(term), mode_before(term));
  term.send_signal(SIGUSR1);  // fg
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe() << term.stderr_text();
  EXPECT_EQ(term.row_trimmed(1), "x");
  EXPECT_EQ(mode_now(term), mode_before(term));
}

TEST(TerminalMode, CursorVisibilityIsNotRestored) {
  DriverRun run({"pos:0,0,0"});
  ASSERT_TRUE(run.to_the_end());
  EXPECT_FALSE(run.term.cursor_visible());
}

TEST(TerminalMode, UntouchedWhenStandardInputIsNotTheTerminal) {
  PtySession term;
  StartOptions options = utf8();
  options.stdin_to = Stream::null;
  term.start(driver({"print:x", "mark:printed", "sleep:200", "pause:100", "wait"}), options);
  ASSERT_TRUE(term.wait_for_stderr("printed"));
  EXPECT_EQ(mode_now(term), mode_before(term));
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(mode_now(term), mode_before(term));
}

}  // namespace
}  // namespace console::terminal_test
