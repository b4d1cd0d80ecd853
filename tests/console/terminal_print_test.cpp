// Printing, clearing and cursor placement through the real backend, on a
// pseudo-terminal shown by libvterm: the Part's print edge cases as the
// terminal shows them.
#include <gtest/gtest.h>

#include <memory>

#include "terminal_fixture.h"

namespace console::terminal_test {
namespace {

using Cursor = PtySession::Cursor;

TEST(TerminalPrint, EightyGlyphsOnTheBottomRowScrollOnlyWithTheNextPrint) {
  PtySession term(80, 25);
  term.set_cursor(24, 1);
  term.feed("above");
  term.set_cursor(25, 1);
  term.start(driver({"fill:80:a", "mark:filled", "wait", "print:b"}), utf8());
  ASSERT_TRUE(term.wait_for_stderr("filled")) << term.stderr_text();
  // Nothing scrolled; the cursor in column 80 of the bottom row.
  EXPECT_EQ(term.row_text(25), std::string(80, 'a'));
  EXPECT_EQ(term.row_trimmed(24), "above");
  EXPECT_EQ(term.cursor(), (Cursor{25, 80}));
  EXPECT_TRUE(term.scrollback().empty());

  term.type("x");
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  // One row scrolled, into the terminal's scrollback; the letter in column 1.
  EXPECT_EQ(term.row_trimmed(23), "above");
  EXPECT_EQ(term.row_text(24), std::string(80, 'a'));
  EXPECT_EQ(term.row_trimmed(25), "b");
  EXPECT_EQ(term.cursor(), (Cursor{25, 2}));
  EXPECT_EQ(term.scrollback().size(), 1u);
}

TEST(TerminalPrint, EightyGlyphsAndALineEndLeaveAnEmptyRow) {
  PtySession term(80, 25);
  term.set_cursor(3, 1);
  term.start(driver({"fill:80:a", "nl", "print:z"}), utf8());
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(term.row_text(3), std::string(80, 'a'));
  EXPECT_EQ(term.row_trimmed(4), "");
  EXPECT_EQ(term.row_trimmed(5), "z");
  EXPECT_EQ(term.cursor(), (Cursor{5, 2}));
}

TEST(TerminalPrint, EightyGlyphsAndALineEndOnTheBottomRow) {
  PtySession term(80, 25);
  term.set_cursor(25, 1);
  term.start(driver({"hex:" + repeat(80, "61") + "0D0A"}), utf8());
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(term.row_text(23), std::string(80, 'a'));
  EXPECT_EQ(term.row_trimmed(24), "");
  EXPECT_EQ(term.row_trimmed(25), "");
  EXPECT_EQ(term.cursor(), (Cursor{25, 1}));
}

TEST(TerminalPrint, TabFromColumnsOneAndFive) {
  PtySession term(80, 25);
  term.set_cursor(2, 1);
  term.feed("XXXXXXXXXXXX");
  term.set_cursor(1, 1);
  term.start(driver({"hex:097C", "pos:2,5,-1", "hex:097C"}), utf8());
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(term.row_trimmed(1), "        |");     // 8 spaces: the bar in column 9
  EXPECT_EQ(term.row_trimmed(2), "XXXX    |XXX");  // 4 spaces from column 5, placed as blanks
  EXPECT_EQ(term.cursor(), (Cursor{2, 10}));
}

TEST(TerminalPrint, BackspaceMovesLeftWithoutErasing) {
  DriverRun run({"hex:61620863"});  // a b BS c
  ASSERT_TRUE(run.to_the_end());
  EXPECT_EQ(run.term.row_trimmed(1), "ac");
  EXPECT_EQ(run.term.cursor(), (Cursor{1, 3}));
}

TEST(TerminalPrint, CarriageReturnAndLineFeedInText) {
  DriverRun run({"hex:6162630D58", "hex:0A79"});  // abc CR X, then LF y
  ASSERT_TRUE(run.to_the_end());
  EXPECT_EQ(run.term.row_trimmed(1), "Xbc");
  EXPECT_EQ(run.term.row_trimmed(2), "y");
}

TEST(TerminalPrint, HorizontalLineGlyphInUtf8) {
  DriverRun run({"hex:C4C4C4", "print:x"});
  ASSERT_TRUE(run.to_the_end());
  EXPECT_EQ(run.term.cell(1, 1), "\u2500");
  EXPECT_EQ(run.term.cell(1, 3), "\u2500");
  EXPECT_EQ(run.term.cell(1, 4), "x");  // one cell each
  EXPECT_EQ(run.term.cursor(), (Cursor{1, 5}));
}

TEST(TerminalPrint, OtherBytesShowAsTheirCodePage437Glyphs) {
  DriverRun run({"hex:010B0C1B7FDB"});  // no ESC reaches the terminal as such
  ASSERT_TRUE(run.to_the_end());
  EXPECT_EQ(run.term.row_trimmed(1), "\u263a\u2642\u2640\u2190\u2302\u2588");
}

TEST(TerminalPrint, AsciiStandInsWhereTheEncodingIsNotUtf8) {
  StartOptions options;
  options.env = {"LC_ALL=C"};
  DriverRun run({"hex:DAC4C4BF", "nl", "hex:B3828AB3"}, 80, 25, options);
  ASSERT_TRUE(run.to_the_end());
  EXPECT_EQ(run.term.row_trimmed(1), "+--+");
  EXPECT_EQ(run.term.row_trimmed(2), "|ee|");
}

TEST(TerminalPrint, ScrollingKeepsTheRowsAbove) {
  PtySession term(20, 5);
  for (int r = 1; r <= 5; ++r) {
    term.set_cursor(r, 1);
    term.feed("row" + std::to_string(r));
  }
  term.set_cursor(5, 5);
  term.start(driver({"println:", "println:one", "print:two"}), utf8());
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(term.screen_text(), "row3\nrow4\nrow5\none\ntwo");
  EXPECT_EQ(term.scrollback(), (std::vector<std::string>{"row1", "row2"}));
}

TEST(TerminalPrint, PlainTextReachesTheTerminalWithFewExtraBytes) {
  PtySession term(80, 25);
  term.start(driver({"println:hello", "println:world"}), utf8());
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  // The position request, the text, and the line ends (the terminal's ONLCR
  // makes CR LF of the LF).
  EXPECT_EQ(term.output(), "\x1b[6nhello\r\nworld\r\n");
}

TEST(TerminalPrint, ClearScreenBlanksTheScreenAndHomesTheCursor) {
  PtySession term(40, 10);
  for (int r = 1; r <= 10; ++r) {
    term.set_cursor(r, 1);
    term.feed("text " + std::to_string(r));
  }
  term.set_cursor(6, 3);
  term.start(driver({"pos:0,0,0", "clear"}), utf8());
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(term.screen_text(), std::string(9, '\n'));
  EXPECT_EQ(term.cursor(), (Cursor{1, 1}));
  EXPECT_FALSE(term.cursor_visible());  // visibility unchanged by the clear
  EXPECT_TRUE(term.scrollback().empty());
}

TEST(TerminalPrint, PositionCursorBoundsAndStatus) {
  PtySession term(80, 25);
  term.set_cursor(7, 9);
  term.start(driver({"pos:0,81,0", "pos:26,1,0", "pos:-1,1,0", "pos:1,-1,0", "mark:refused", "wait",
                     "pos:0,0,0", "mark:hidden", "wait", "pos:25,80,1", "mark:shown", "wait", "pos:3,0,-1"}),
             utf8());
  ASSERT_TRUE(term.wait_for_stderr("refused"));
  EXPECT_NE(term.stderr_text().find("pos 0,81,0 = 1\n"), std::string::npos);
  EXPECT_NE(term.stderr_text().find("pos 26,1,0 = 1\n"), std::string::npos);
  EXPECT_NE(term.stderr_text().find("pos -1,1,0 = 1\n"), std::string::npos);
  EXPECT_NE(term.stderr_text().find("pos 1,-1,0 = 1\n"), std::string::npos);
  EXPECT_EQ(term.cursor(), (Cursor{7, 9}));  // neither moved
  EXPECT_TRUE(term.cursor_visible());        // nor hidden
  term.type("k");
  ASSERT_TRUE(term.wait_for_stderr("hidden"));
  EXPECT_NE(term.stderr_text().find("pos 0,0,0 = 0\n"), std::string::npos);
  EXPECT_TRUE(term.wait_until([&] { return !term.cursor_visible(); }));
  EXPECT_EQ(term.cursor(), (Cursor{7, 9}));
  term.type("k");
  ASSERT_TRUE(term.wait_for_stderr("shown"));
  EXPECT_NE(term.stderr_text().find("pos 25,80,1 = 0\n"), std::string::npos);
  EXPECT_TRUE(term.wait_until([&] { return term.cursor_visible() && term.cursor() == Cursor{25, 80}; }));
  term.type("k");
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(term.cursor(), (Cursor{3, 80}));  // column kept
  EXPECT_TRUE(term.cursor_visible());         // -1 leaves it alone
}

TEST(TerminalPrint, RowZeroKeepsTheRowTheCursorReallyStandsOn) {
  PtySession term(80, 25);
  term.set_cursor(12, 1);
  term.feed("prompt> ");
  term.start(driver({"pos:0,3,0", "print:X"}), utf8());
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_EQ(term.row_trimmed(12), "prXmpt>");
  EXPECT_EQ(term.cursor(), (Cursor{12, 4}));
}

// Standard input is not the terminal: nothing is asked (the answer would
// come with the keys typed meanwhile, which belong to the shell), and the
// placement keeps the cursor's row by moving relative to it.
TEST(TerminalPrint, RowIsKeptWithoutAskingWhenStandardInputIsNotTheTerminal) {
  PtySession term(80, 25);
  term.type("ls\r");  // typed ahead, for the shell that reads next; echoed first
  ASSERT_TRUE(term.wait_until([&] { return term.output().find("ls\r\n") != std::string::npos; }));
  term.set_cursor(12, 1);
  term.feed("prompt> ");
  term.start({"/bin/sh", "-c", "\"$0\" pos:0,3,0 print:X </dev/null; read line; echo \"shell got $line\" >&2",
              CONSOLE_DRIVER},
             utf8());
  ASSERT_TRUE(term.wait_exit().exited_with(0)) << term.stderr_text();
  EXPECT_EQ(term.row_trimmed(12).substr(0, 7), "prXmpt>");
  EXPECT_EQ(term.position_requests(), 0);
  EXPECT_NE(term.stderr_text().find("shell got ls\n"), std::string::npos) << term.stderr_text();
}

// How the terminal answers the position request. Whatever the answer, the
// placement on the cursor's row keeps that row; an answer that comes late
// puts the model right, so that a later placement on the bottom row (which
// is where the model takes an unknown row to be) really lands there.
TEST(TerminalPrint, LateMissingAndSizeless) {
  struct Case {
    const char* name;
    StartOptions options;
    bool answered;  // an answer comes at all
  };
  auto with = [](auto change) {
    StartOptions options = utf8();
    change(options);
    return options;
  };
  const Case cases[] = {
      {"at once", utf8(), true},
      {"after 150 ms", with([](auto& o) { o.answer_delay = std::chrono::milliseconds(150); }), true},
      {"after 1 s", with([](auto& o) { o.answer_delay = std::chrono::milliseconds(1000); }), true},
      {"never", with([](auto& o) { o.answer_reports = false; }), false},
      {"size 0 by 0", with([](auto& o) { o.window_size_zero = true; }), true},
      {"size 0 by 0, late", with([](auto& o) {
         o.window_size_zero = true;
         o.answer_delay = std::chrono::milliseconds(150);
       }),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession term(80, 25);
    term.set_cursor(12, 1);
    term.feed("prompt> ");
    term.start(driver({"pos:0,3,0", "print:X", "mark:placed", "sleep:1500", "pos:25,5,-1", "print:Y"}),
               c.options);
    ASSERT_TRUE(term.wait_for_stderr("placed"));
    EXPECT_EQ(term.row_trimmed(12), "prXmpt>");
    ASSERT_TRUE(term.wait_exit().exited_with(0)) << term.stderr_text();
    if (c.answered) {
      EXPECT_EQ(term.cell(25, 5), "Y") << term.screen_text();
      EXPECT_EQ(term.cursor(), (Cursor{25, 6}));
    } else {
      EXPECT_EQ(term.row_trimmed(12), "prXmYt>");  // the degraded form: the row is kept
    }
  }
}

TEST(TerminalPrint, TheSizeIsReadFromTheTerminalWhereTheWindowSizeReadsZero) {
  PtySession term(30, 40);
  term.set_cursor(33, 4);
  StartOptions options = utf8();
  options.window_size_zero = true;
  term.start(driver({"pos:40,30,-1", "pos:41,1,-1", "pos:1,31,-1", "pos:0,0,-1", "print:X"}), options);
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_NE(term.stderr_text().find("pos 40,30,-1 = 0\n"), std::string::npos) << term.stderr_text();
  EXPECT_NE(term.stderr_text().find("pos 41,1,-1 = 1\n"), std::string::npos);
  EXPECT_NE(term.stderr_text().find("pos 1,31,-1 = 1\n"), std::string::npos);
  EXPECT_EQ(term.cell(40, 30), "X");  // not clamped to 25 rows
  EXPECT_EQ(term.position_requests(), 2);
}

TEST(TerminalPrint, TheSizeIsTheTerminals) {
  PtySession term(30, 8);
  term.start(driver({"pos:8,30,-1", "pos:9,1,-1", "pos:1,31,-1"}), utf8());
  ASSERT_TRUE(term.wait_exit().exited_with(0));
  EXPECT_NE(term.stderr_text().find("pos 8,30,-1 = 0\n"), std::string::npos);
  EXPECT_NE(term.stderr_text().find("pos 9,1,-1 = 1\n"), std::string::npos);
  EXPECT_NE(term.stderr_text().find("pos 1,31,-1 = 1\n"), std::string::npos);
}

// The output flags the terminal was left with: a line end must still return
// the carriage and a CR inside a text land in column 1 of its row, so the
// screen is the one the kernel's default flags give.
TEST(TerminalPrint, OutputFlagsLeaveTheScreenAsTheDefaultFlagsDo) {
  const std::vector<std::string> printing = {
      "println:first", "hex:6162630D58", "nl", "fill:80:a",   "nl",         "print:tail",
      "pos:0,3,-1",    "print:Y",        "nl", "println:one", "println:two"};
  auto run = [&](const std::vector<std::string>& stty) {
    auto term = std::make_unique<PtySession>(80, 8);
    term->set_cursor(4, 6);
    StartOptions options = utf8();
    options.stty = stty;
    term->start(driver(printing), options);
    EXPECT_TRUE(term->wait_exit().exited_with(0));
    return term;
  };
  const auto by_default = run({});
  ASSERT_EQ(by_default->screen_text(), "     first\nXbc\n" + std::string(80, 'a') + "\n\ntaYl\none\ntwo\n");
  for (const std::vector<std::string>& stty :
       {std::vector<std::string>{"-opost"}, {"-onlcr"}, {"ocrnl"}, {"ocrnl", "-onlcr"}, {"onocr"}}) {
    SCOPED_TRACE(stty.front() + (stty.size() > 1 ? " " + stty.back() : ""));
    const auto term = run(stty);
    EXPECT_EQ(term->screen_text(), by_default->screen_text());
    EXPECT_EQ(term->scrollback(), by_default->scrollback());
    EXPECT_EQ(term->cursor(), by_default->cursor());
  }
}

TEST(TerminalPrint, BellInTextAndBeepRingTheTerminal) {
  DriverRun run({"hex:610762", "beep"});
  ASSERT_TRUE(run.to_the_end());
  EXPECT_EQ(run.term.bells(), 2);
  EXPECT_EQ(run.term.row_trimmed(1), "ab");  // nothing placed for the BEL
}

}  // namespace
}  // namespace console::terminal_test
