// Key presses through the real backend on a pseudo-terminal: what counts,
// once; keys typed ahead; the cursor position report never counting; no key
// at all when standard input is not the terminal.
#include <gtest/gtest.h>

#include "terminal_fixture.h"

namespace console::terminal_test {
namespace {

TEST(TerminalKeys, TheCursorPositionReportIsNoKey) {
  PtySession term;
  term.start(driver({"print:x", "pause:100", "keys"}), utf8());
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(term.position_requests(), 1);
  EXPECT_EQ(term.input_sent(), "\x1b[1;1R");
  EXPECT_TRUE(reported(term, "keys 0")) << term.stderr_text();
  EXPECT_EQ(term.row_trimmed(1), "x");  // nothing of the report on the screen
}

TEST(TerminalKeys, KeysTypedAheadAreKeptAroundTheReport) {
  PtySession term;
  // Typed before the program starts: they wait in the terminal's queue and
  // are read with the answer to the position request.
  term.type("ab");
  term.start(driver({"print:x", "mark:printed", "wait", "keys", "mark:first", "wait", "mark:second"}),
             utf8());
  ASSERT_TRUE(term.wait_for_stderr("first")) << term.stderr_text();
  EXPECT_TRUE(reported(term, "keys 2")) << term.stderr_text();
  // Keys already seen do not end a later wait.
  term.pump(std::chrono::milliseconds(200));
  EXPECT_FALSE(reported(term, "second"));
  term.type("c");
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_TRUE(reported(term, "second"));
  // Whether the terminal echoed the typed-ahead keys depends on whether its
  // line discipline took them in before the program switched echo off; the
  // report never shows.
  EXPECT_TRUE(term.row_trimmed(1) == "abx" || term.row_trimmed(1) == "x") << term.row_trimmed(1);
}

struct KeyCase {
  const char* name;
  std::string bytes;  // typed in one piece
  int keys;           // key presses they count for
};

class KeyCount : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyCount, CountsAsTheTableSays) {
  PtySession term;
  term.start(driver({"mark:ready", "wait", "keys"}), utf8());
  ASSERT_TRUE(term.wait_for_raw_mode());
  ASSERT_TRUE(term.wait_for_stderr("ready"));
  term.type(GetParam().bytes);
  ASSERT_TRUE(term.wait_exit().exited_with(0)) << term.stderr_text();
  EXPECT_TRUE(reported(term, "keys " + std::to_string(GetParam().keys))) << term.stderr_text();
}

const KeyCase KEY_CASES[] = {
    {"letter", "x", 1},
    {"three_letters", "abc", 3},
    {"arrow", "\x1b[A", 1},
    {"two_arrows", "\x1b[A\x1b[B", 2},
    {"ctrl_arrow", "\x1b[1;5C", 1},
    {"f1", "\x1bOP", 1},
    {"f5", "\x1b[15~", 1},
    {"page_down", "\x1b[6~", 1},
    {"alt_x", "\x1bx", 1},
    {"lone_escape", "\x1b", 1},
    {"utf8_character", "\xc3\xa9", 1},
    {"enter", "\r", 1},
    {"ctrl_s_is_a_key_not_flow_control", "\x13", 1},
    {"focus_report_is_no_key_but_the_letter_is", "\x1b[Iq", 1},
};

INSTANTIATE_TEST_SUITE_P(TerminalKeys, KeyCount, ::testing::ValuesIn(KEY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalKeys, KeysPressedThroughTheEmulatorCountOnce) {
  PtySession term;
  term.start(driver({"mark:ready", "wait", "keys", "mark:one", "wait", "keys", "mark:two", "wait", "keys"}),
             utf8());
  ASSERT_TRUE(term.wait_for_stderr("ready"));
  term.press(VTERM_KEY_UP);
  ASSERT_TRUE(term.wait_for_stderr("one"));
  EXPECT_TRUE(reported(term, "keys 1")) << term.stderr_text();
  term.press(static_cast<VTermKey>(VTERM_KEY_FUNCTION(5)), VTERM_MOD_SHIFT);
  ASSERT_TRUE(term.wait_for_stderr("two"));
  EXPECT_TRUE(reported(term, "keys 2")) << term.stderr_text();
  term.press(VTERM_KEY_DEL, VTERM_MOD_CTRL);
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_TRUE(reported(term, "keys 3")) << term.stderr_text();
}

// The two halves of a sequence, typed apart, make one key press that ends
// the wait: read together (the rest came within the escape wait), or the
// first half cut off at the end of the look, its rest left unread since the
// wait is over. Either way nothing of the sequence counts twice.
TEST(TerminalKeys, AnEscapeSequenceSplitAcrossReadsIsOneKeyPress) {
  PtySession term;
  term.start(driver({"mark:ready", "wait", "keys"}), utf8());
  ASSERT_TRUE(term.wait_for_raw_mode());
  ASSERT_TRUE(term.wait_for_stderr("ready"));
  term.type("\x1b[1;");
  term.type("5A");
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_TRUE(reported(term, "keys 1")) << term.stderr_text();
}

// More keys than are kept come while the answer to the position request is
// awaited: the latest ones are kept for the next look, the oldest dropped.
TEST(TerminalKeys, KeysTypedAheadBeyondWhatIsKeptDropTheOldest) {
  PtySession term;
  std::string typed;
  for (int i = 0; i < 100; ++i) typed += static_cast<char>('a' + i % 26);
  term.type(typed);  // before the start: read with the answer
  term.start(driver({"print:x", "wait", "keys", "oldest"}), utf8());
  ASSERT_TRUE(term.wait_exit().exited_with(0)) << term.stderr_text();
  EXPECT_EQ(term.position_requests(), 1);
  // The latest 64 of the 100: the first kept is the 37th typed, a 'k'.
  EXPECT_TRUE(reported(term, "keys 64")) << term.stderr_text();
  EXPECT_TRUE(reported(term, "oldest k")) << term.stderr_text();
}

// An unfinished sequence too long to hold counts as one key press; after a
// pause the next key counts again, however it looks.
TEST(TerminalKeys, AKeyAfterAnOverLongUnfinishedSequenceCounts) {
  for (const std::string introducer : {"\x1b[", "\x1bO"}) {
    SCOPED_TRACE(introducer);
    PtySession term;
    term.start(driver({"mark:ready", "wait", "mark:first", "wait", "mark:second"}), utf8());
    ASSERT_TRUE(term.wait_for_raw_mode());
    ASSERT_TRUE(term.wait_for_stderr("ready"));
    term.type(introducer + std::string(46, '1'));
    ASSERT_TRUE(term.wait_for_stderr("first"));
    term.pump(std::chrono::milliseconds(200));
    EXPECT_FALSE(reported(term, "second"));
    term.type(" ");
    const auto end = term.wait_exit();
    EXPECT_TRUE(end.exited_with(0)) << end.describe();
  }
}

// A terminal left in mouse mode 1000: every click and release is a report
// ESC [ M b x y, b from 32 on, which is no key.
TEST(TerminalKeys, OldStyleMouseReportsDoNotEndTheWait) {
  PtySession term;
  term.start(driver({"mark:ready", "wait", "keys"}), utf8());
  ASSERT_TRUE(term.wait_for_raw_mode());
  ASSERT_TRUE(term.wait_for_stderr("ready"));
  for (int button = 32; button < 256; ++button) {
    const std::string at = {static_cast<char>(32 + button % 90), static_cast<char>(255 - button % 100)};
    term.type("\x1b[M" + std::string(1, static_cast<char>(button)) + at + "\x1b[M#" + at);  // press, release
  }
  term.pump(std::chrono::milliseconds(200));
  EXPECT_FALSE(reported(term, "did wait"));
  term.type("x");
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_TRUE(reported(term, "keys 1")) << term.stderr_text();
}

// A shell without job control starts its children with SIGTSTP ignored:
// Ctrl+Z must not stop the program, which nothing could then continue.
TEST(TerminalKeys, CtrlZDoesNotStopAProgramStartedWithItIgnored) {
  PtySession term;
  term.start(
      {JOB_SHELL, "/bin/sh", "-c", "trap '' TSTP; exec \"$0\" mark:ready wait mark:waited", CONSOLE_DRIVER},
      utf8());
  ASSERT_TRUE(term.wait_for_stderr("ready")) << term.stderr_text();
  ASSERT_TRUE(term.wait_for_raw_mode());
  term.type("\x1a");
  term.pump(std::chrono::milliseconds(300));
  EXPECT_FALSE(mentions(term, "pty_job_shell: stopped"));
  EXPECT_FALSE(reported(term, "waited"));  // Ctrl+Z is a signal, not a key
  term.type("k");
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe() << term.stderr_text();
}

TEST(TerminalKeys, AKeyPressedBeforeAPauseEndsItAndOnlyIt) {
  PtySession term;
  term.start(driver({"mark:ready", "sleep:300", "pause:100000", "mark:skipped", "wait", "mark:waited"}),
             utf8());
  ASSERT_TRUE(term.wait_for_stderr("ready"));
  term.type("k");  // during the sleep, before the pause's first look
  ASSERT_TRUE(term.wait_for_stderr("skipped"));
  term.pump(std::chrono::milliseconds(200));
  EXPECT_FALSE(reported(term, "waited"));
  term.type("k");
  ASSERT_TRUE(term.wait_exit().exited_with(0));
}

TEST(TerminalKeys, WaitReturnsAtOnceWhenStandardInputIsNotTheTerminal) {
  PtySession term;
  StartOptions options = utf8();
  options.stdin_to = Stream::null;
  term.start(driver({"print:x", "wait", "pause:100", "keys"}), options);
  ASSERT_TRUE(term.wait_exit(std::chrono::milliseconds(5000)).exited_with(0));
  EXPECT_TRUE(reported(term, "keys 0"));
}

TEST(TerminalKeys, KeysNoLookHasSeenStayForTheShell) {
  PtySession term;
  // The program, then a shell reading a line from the terminal, as the shell
  // would read its next command.
  term.start({"/bin/sh", "-c", "\"$0\" mark:ready wait sleep:300; read line; echo \"shell got $line\" >&2",
              CONSOLE_DRIVER},
             utf8());
  ASSERT_TRUE(term.wait_for_stderr("ready"));
  term.type("k");
  ASSERT_TRUE(term.wait_for_stderr("did wait"));
  term.type("ls\r");  // after the last look
  ASSERT_TRUE(term.wait_exit().exited_with(0)) << term.stderr_text();
  EXPECT_TRUE(reported(term, "shell got ls")) << term.stderr_text();
}

}  // namespace
}  // namespace console::terminal_test
