// slidedemo on a pseudo-terminal, watched through a real terminal emulator:
// the screen after the whole run and after single steps, on wide and narrow
// terminals, and the bytes that reach standard output redirected to a file.
//
// slide_until_step K runs the same slide and ends the process when the pause
// after step K begins, so that a step's state is caught without any timing.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "interactive_shell.h"
#include "pty_harness.h"
#include "temp_folder.h"

namespace {

using pty_harness::PtySession;
using pty_harness::StartOptions;
using namespace std::chrono_literals;

const std::string MESSAGE = "Detailled Oops !";
const std::string STEP_TEXT = MESSAGE + " ";
const StartOptions ON_TERMINAL{.env = {"TERM=xterm-256color"}};

// Gives every row of the terminal text of its own, so that any cell the run
// changes shows; `special` replaces the text of one row. Returns the rows.
std::vector<std::string> fill_screen(PtySession& term, int special_row = 0, const std::string& special = "") {
  std::vector<std::string> rows;
  for (int r = 1; r <= term.rows(); ++r) {
    std::string text(term.columns(), static_cast<char>('a' + (r - 1) % 26));
    if (r == special_row) text = special;
    term.set_cursor(r, 1);
    term.feed(text);
    rows.push_back(text);
  }
  return rows;
}

// Compares every row with `expected` (rows counted from 1).
void expect_screen(const PtySession& term, const std::vector<std::string>& expected) {
  SCOPED_TRACE("screen:\n" + term.screen_text());
  for (int r = 1; r <= term.rows(); ++r) EXPECT_EQ(term.row_text(r), expected.at(r - 1)) << "row " << r;
}

// Ends the final wait: the tone rings once the last pause is over, so a key
// typed from then on is one that no pause can take.
void press_key_after_the_tone(PtySession& term) {
  ASSERT_TRUE(term.wait_until([&] { return term.bells() > 0; })) << term.screen_text();
  term.type("x");
}

// An 80-column row with a prompt, the cursor behind it, and text up to the
// end of the row.
const std::string PROMPT = "user@host:~$ ";
std::string prompt_row() {
  std::string row = PROMPT;
  while (row.size() < 80) row += "0123456789";
  return row.substr(0, 80);
}

TEST(SlidedemoTerminal, LeavesTheMessageAtColumnOneOfTheCursorsRowAndWaitsForAKey) {
  PtySession term(80, 25);
  std::vector<std::string> screen = fill_screen(term, 12, prompt_row());
  term.set_cursor(12, PROMPT.size() + 1);
  term.start({SLIDEDEMO_PATH, "arguments", "are", "/nopause", "ignored"}, ON_TERMINAL);

  ASSERT_TRUE(term.wait_until([&] { return term.bells() > 0; })) << term.screen_text();
  // The tone lasts 250 ms; the wait that follows has no end but a key.
  term.pump(600ms);
  EXPECT_TRUE(term.running()) << "ended without a key";
  term.type("x");
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();

  screen[11] = MESSAGE + std::string(20, ' ') + prompt_row().substr(36);
  expect_screen(term, screen);
  EXPECT_EQ(term.cursor(), (PtySession::Cursor{12, 18}));
  EXPECT_FALSE(term.cursor_visible());
  EXPECT_EQ(term.bells(), 1);
}

// After step k the message stands at column 21 - k followed by blanks up to
// column 36; the columns before it and from 37 on are as they were.
TEST(SlidedemoTerminal, StateAfterStep) {
  for (const int k : {1, 2, 9}) {
    SCOPED_TRACE("step " + std::to_string(k));
    PtySession term(80, 25);
    std::vector<std::string> screen = fill_screen(term, 12, prompt_row());
    term.set_cursor(12, PROMPT.size() + 1);
    term.start({SLIDE_UNTIL_STEP_PATH, std::to_string(k)}, ON_TERMINAL);
    const auto end = term.wait_exit();
    ASSERT_TRUE(end.exited_with(0)) << end.describe() << "\n" << term.stderr_text();

    const std::string before = prompt_row();
    screen[11] = before.substr(0, 20 - k) + MESSAGE + std::string(k, ' ') + before.substr(36);
    expect_screen(term, screen);
    EXPECT_EQ(term.cursor(), (PtySession::Cursor{12, 38 - k}));
    EXPECT_FALSE(term.cursor_visible());
  }
}

// 30 columns, 10 rows, cursor on row 5: steps 1 to 6 run past the last
// column and wrap onto the next row, each step starting on the row where the
// previous one ended; step 6 wraps below the bottom row and scrolls once.
// Step 7 ends exactly in the bottom-right cell: nothing scrolls, and steps 8
// to 20 stay on the bottom row.
TEST(SlidedemoTerminal, NarrowerThanTheSlideWrapsAndTheLaterStepsStayOnTheNewRow) {
  PtySession term(30, 10);
  fill_screen(term);
  term.set_cursor(5, 8);
  term.start({SLIDEDEMO_PATH}, ON_TERMINAL);
  press_key_after_the_tone(term);
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();

  const auto row = [](char fill, int count) { return std::string(count, fill); };
  expect_screen(term, {
                          row('b', 30), row('c', 30), row('d', 30), row('e', 19) + "Detailled O",  // step 1
                          "ops ! " + row('f', 12) + "Detailled Oo",  // steps 1 and 2
                          "ps ! " + row('g', 12) + "Detailled Oop", "s ! " + row('h', 12) + "Detailled Oops",
                          " ! " + row('i', 12) + "Detailled Oops ",
                          "! " + row('j', 12) + "Detailled Oops !",  // step 5, and 6 before it scrolled
                          MESSAGE + row(' ', 14),                    // steps 6 to 20
                      });
  EXPECT_EQ(term.cursor(), (PtySession::Cursor{10, 18}));
  EXPECT_FALSE(term.cursor_visible());
}

// 15 columns: the columns of steps 1 to 5 (20 to 16) lie beyond the last
// column and are refused, so those steps neither move nor hide the cursor and
// their texts follow one another from where the cursor stood; step 6 is the
// first placed (column 15) and the first that hides the cursor.
TEST(SlidedemoTerminal, NarrowerThanTheStartColumnWritesRefusedStepsWhereThePreviousEnded) {
  std::string stream;
  for (int i = 0; i < 5; ++i) stream += STEP_TEXT;  // 85 bytes from row 2, column 4
  const std::string dots(15, '.');
  struct Case {
    int step;
    std::vector<std::string> rows;
    PtySession::Cursor cursor;
    bool cursor_visible;
  };
  const std::vector<std::string> after_5 = {
      dots,
      "..." + stream.substr(0, 12),
      stream.substr(12, 15),
      stream.substr(27, 15),
      stream.substr(42, 15),
      stream.substr(57, 15),
      stream.substr(72, 13) + "..",
      dots,
      dots,
      dots,
      dots,
      dots,
  };
  std::vector<std::string> after_6 = after_5;
  after_6[6] = stream.substr(72, 13) + ".D";
  after_6[7] = "etailled Oops !";
  after_6[8] = " " + dots.substr(1);
  const Case cases[] = {{5, after_5, {7, 14}, true}, {6, after_6, {9, 2}, false}};

  for (const auto& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step));
    PtySession term(15, 12);
    for (int r = 1; r <= 12; ++r) {
      term.set_cursor(r, 1);
      term.feed(dots);
    }
    term.set_cursor(2, 4);
    term.start({SLIDE_UNTIL_STEP_PATH, std::to_string(c.step)}, ON_TERMINAL);
    const auto end = term.wait_exit();
    ASSERT_TRUE(end.exited_with(0)) << end.describe() << "\n" << term.stderr_text();
    expect_screen(term, c.rows);
    EXPECT_EQ(term.cursor(), c.cursor);
    EXPECT_EQ(term.cursor_visible(), c.cursor_visible);
  }
}

// The screen of a whole run started with the cursor behind the prompt on
// row 12 of an 80 by 25 terminal, ended by a key after the tone.
std::vector<std::string> run_on_prompt_row(PtySession& term, const StartOptions& options) {
  std::vector<std::string> screen = fill_screen(term, 12, prompt_row());
  term.set_cursor(12, PROMPT.size() + 1);
  term.start({SLIDEDEMO_PATH}, options);
  press_key_after_the_tone(term);
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe();
  screen[11] = MESSAGE + std::string(20, ' ') + prompt_row().substr(36);
  return screen;
}

// However late the terminal answers where its cursor is, or if it never
// does, or if its size reads 0 by 0: the slide is on the cursor's row and
// the screen is the one of a terminal that answers at once.
TEST(SlidedemoTerminal, KeepsTheCursorsRowOnSlowSilentAndSizelessTerminals) {
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;
    bool answers;
    bool size_zero;
  };
  const Case cases[] = {
      {"after 150 ms", 150ms, true, false},
      {"after 1 s", 1000ms, true, false},
      {"never", 0ms, false, false},
      {"size 0 by 0", 0ms, true, true},
      {"size 0 by 0, never", 0ms, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession term(80, 25);
    StartOptions options = ON_TERMINAL;
    options.answer_delay = c.delay;
    options.answer_reports = c.answers;
    options.window_size_zero = c.size_zero;
    const auto screen = run_on_prompt_row(term, options);
    expect_screen(term, screen);
    EXPECT_EQ(term.cursor(), (PtySession::Cursor{12, 18}));
    EXPECT_FALSE(term.cursor_visible());
  }
}

// Ctrl+Z in the middle of the slide, the shell's lines, then fg: the rest of
// the slide is on the row the cursor stands on after the shell's lines.
TEST(SlidedemoTerminal, AfterCtrlZAndFgTheSlideGoesOnOnTheCursorsNewRow) {
  PtySession term(80, 25);
  term.set_cursor(12, 1);
  term.feed("$ slidedemo");
  term.set_cursor(12, 14);
  term.start({JOB_SHELL, SLIDEDEMO_PATH}, ON_TERMINAL);
  // The message has come to column 15 or further left.
  ASSERT_TRUE(term.wait_until([&] { return term.row_text(12).find(MESSAGE) <= 14; })) << term.screen_text();
  term.type("\x1a");
  ASSERT_TRUE(term.wait_for_stderr("pty_job_shell: stopped")) << term.stderr_text();
  const std::string old_row = term.row_text(12);
  term.feed("\r\n[1]+  Stopped                 slidedemo\r\n$ fg\r\nslidedemo\r\n");  // what a shell writes
  ASSERT_EQ(term.cursor(), (PtySession::Cursor{16, 1}));
  term.send_signal(SIGUSR1);
  ASSERT_TRUE(term.wait_for_stderr("pty_job_shell: continued"));
  press_key_after_the_tone(term);
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe() << term.stderr_text();

  EXPECT_EQ(term.row_text(12), old_row);  // nothing more written there
  EXPECT_EQ(term.row_trimmed(13), "[1]+  Stopped                 slidedemo");
  EXPECT_EQ(term.row_trimmed(14), "$ fg");
  EXPECT_EQ(term.row_text(16).substr(0, 17), MESSAGE + " ") << term.screen_text();
  EXPECT_EQ(term.cursor(), (PtySession::Cursor{16, 18}));
}

// `slidedemo &` from an interactive shell: the slide and the tone run in the
// background without a stop, the terminal's mode left alone and nothing asked
// of it, so that the shell reads only what the user types; the wait for a
// key then stops the job for input, as any program that reads its terminal
// in the background, and after `fg` a key ends it.
TEST(SlidedemoTerminal, InTheBackgroundSlidesAndItsWaitStopsForInputUntilFg) {
  const test_support::TempFolder folder("slidedemo-test");
  PtySession term(80, 25);
  test_support::InteractiveShell shell(term, folder.path());
  ASSERT_TRUE(shell.started()) << term.screen_text();
  shell.type_line(std::string(SLIDEDEMO_PATH) + " &");
  ASSERT_TRUE(term.wait_until([&] { return term.bells() > 0; })) << term.screen_text();
  ASSERT_TRUE(term.wait_for_text("Stopped")) << term.screen_text();
  EXPECT_NE(term.screen_text().find(MESSAGE), std::string::npos) << term.screen_text();
  EXPECT_TRUE(shell.left_alone_by_the_background_job());
  EXPECT_TRUE(shell.fg_and_a_key_end_the_wait());
  EXPECT_EQ(term.bells(), 1);
}

// The terminal closed at each phase of the run (a real hang-up, or SIGHUP
// with the terminal kept), with SIGHUP as the kernel leaves it or ignored by
// the parent: the run ends with status 0, in a bounded time, the terminal's
// mode restored where the terminal is still there.
struct HangUpCase {
  const char* name;
  int step;  // hang up once the message stands at the column of this step; 0: after the tone
  bool in_the_wait;
};

class SlidedemoHangUp : public ::testing::TestWithParam<HangUpCase> {};

TEST_P(SlidedemoHangUp, EndsWithStatusZero) {
  const HangUpCase& c = GetParam();
  for (const bool real : {true, false}) {
    for (const bool ignored : {false, true}) {
      SCOPED_TRACE(std::string(real ? "real hang-up" : "SIGHUP") +
                   (ignored ? ", ignored by the parent" : ""));
      PtySession term(80, 25);
      term.set_cursor(12, 1);
      term.start(
          {"/bin/sh", "-c", std::string(ignored ? "trap '' HUP; " : "") + "exec \"$0\"", SLIDEDEMO_PATH},
          ON_TERMINAL);
      if (c.step > 0) {
        const std::size_t column = static_cast<std::size_t>(21 - c.step);
        ASSERT_TRUE(term.wait_until([&] { return term.row_text(12).find(MESSAGE) == column - 1; }))
            << term.screen_text();
      } else {
        ASSERT_TRUE(term.wait_until([&] { return term.bells() > 0; }));
        if (c.in_the_wait) term.pump(400ms);
      }
      const termios before = term.mode_at_start();
      if (real) {
        term.hang_up();
      } else {
        term.send_signal(SIGHUP);
      }
      const auto end = term.wait_exit();
      EXPECT_TRUE(end.exited_with(0)) << end.describe();
      if (!real) {
        EXPECT_EQ(PtySession::stty_g(term.terminal_mode()), PtySession::stty_g(before));
      }
    }
  }
}

const HangUpCase HANG_UP_CASES[] = {
    {"step_1", 1, false},   {"step_2", 2, false}, {"step_10", 10, false},
    {"step_20", 20, false}, {"tone", 0, false},   {"final_wait", 0, true},
};

INSTANTIATE_TEST_SUITE_P(Phases, SlidedemoHangUp, ::testing::ValuesIn(HANG_UP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard output is a file and standard input not a terminal: the file gets
// the step texts and nothing else, and the run ends without a key.
TEST(SlidedemoRedirected, OutputFileGetsTheStepTextTwentyTimes) {
  const test_support::TempFolder dir("slidedemo-test");
  const std::filesystem::path out = dir.path() / "out";

  PtySession term(80, 25);
  StartOptions options = ON_TERMINAL;
  options.stdin_to = pty_harness::Stream::null;
  term.start({"/bin/sh", "-c", "exec \"$0\" some arguments >\"$1\"", SLIDEDEMO_PATH, out.string()}, options);
  const auto end = term.wait_exit();
  EXPECT_TRUE(end.exited_with(0)) << end.describe() << "\n" << term.stderr_text();

  std::ifstream file(out, std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += STEP_TEXT;
  EXPECT_EQ(written, expected);
}

}  // namespace
