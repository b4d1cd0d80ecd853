// Printing, clearing and cursor placement through the real backend, on a
// pseudo-terminal shown by libvterm: the Part's print edge cases as the
// terminal shows them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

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

// The print cases that run to their end: the terminal's rows before, where
// its cursor stands, the operations, and what the terminal shows after.
struct PrintCase {
  const char* name;
  int columns = 80, rows = 25;
  std::vector<std::pair<int, std::string>> before;  // rows of text the screen holds before the start
  Cursor start{1, 1};
  std::vector<std::string> operations;
  std::vector<std::pair<int, std::string>> shown;  // rows as row_trimmed gives them
  std::optional<Cursor> end;
  // Further checks, where a case has them.
  std::optional<std::string> screen;  // the whole screen, as screen_text gives it
  std::optional<std::vector<std::string>> scrollback;
  std::optional<bool> visible;
  std::optional<int> bells;
  std::optional<std::string> output;  // every byte written to the terminal
  std::optional<int> requests;        // position requests sent
  std::vector<std::string> reports;   // lines the driver reports
  std::vector<std::string> env = {"LC_ALL=C.UTF-8"};
  bool window_size_zero = false;
  bool answer_reports = true;
};

void PrintTo(const PrintCase& c, std::ostream* out) { *out << c.name; }

class Printing : public ::testing::TestWithParam<PrintCase> {};

TEST_P(Printing, ShowsWhatTheTableSays) {
  const PrintCase& c = GetParam();
  PtySession term(c.columns, c.rows);
  for (const auto& [row, text] : c.before) {
    term.set_cursor(row, 1);
    term.feed(text);
  }
  term.set_cursor(c.start.row, c.start.column);
  StartOptions options;
  options.env = c.env;
  options.window_size_zero = c.window_size_zero;
  options.answer_reports = c.answer_reports;
  term.start(driver(c.operations), options);
  ASSERT_TRUE(term.wait_exit().exited_with(0)) << term.stderr_text();
  for (const auto& [row, text] : c.shown)
    EXPECT_EQ(term.row_trimmed(row), text) << "row " << row << "\n" << term.screen_text();
  if (c.end) {
    EXPECT_EQ(term.cursor(), *c.end);
  }
  if (c.screen) {
    EXPECT_EQ(term.screen_text(), *c.screen);
  }
  if (c.scrollback) {
    EXPECT_EQ(term.scrollback(), *c.scrollback);
  }
  if (c.visible) {
    EXPECT_EQ(term.cursor_visible(), *c.visible);
  }
  if (c.bells) {
    EXPECT_EQ(term.bells(), *c.bells);
  }
  if (c.output) {
    EXPECT_EQ(term.output(), *c.output);
  }
  if (c.requests) {
    EXPECT_EQ(term.position_requests(), *c.requests);
  }
  for (const auto& line : c.reports)
    EXPECT_NE(term.stderr_text().find(line + "\n"), std::string::npos) << line << "\n" << term.stderr_text();
}

std::vector<std::pair<int, std::string>> numbered_rows(int rows, const std::string& text) {
  std::vector<std::pair<int, std::string>> out;
  for (int r = 1; r <= rows; ++r) out.emplace_back(r, text + std::to_string(r));
  return out;
}

const PrintCase PRINT_CASES[] = {
    {.name = "EightyGlyphsAndALineEndLeaveAnEmptyRow",
     .start = {3, 1},
     .operations = {"fill:80:a", "nl", "print:z"},
     .shown = {{3, std::string(80, 'a')}, {4, ""}, {5, "z"}},
     .end = Cursor{5, 2}},
    {.name = "EightyGlyphsAndALineEndOnTheBottomRow",
     .start = {25, 1},
     .operations = {std::string("hex:").append(repeat(80, "61")).append("0D0A")},
     .shown = {{23, std::string(80, 'a')}, {24, ""}, {25, ""}},
     .end = Cursor{25, 1}},
    {.name = "TabFromColumnsOneAndFive",  // 8 spaces: the bar in column 9; 4 from column 5, placed as blanks
     .before = {{2, "XXXXXXXXXXXX"}},
     .operations = {"hex:097C", "pos:2,5,-1", "hex:097C"},
     .shown = {{1, "        |"}, {2, "XXXX    |XXX"}},
     .end = Cursor{2, 10}},
    {.name = "BackspaceMovesLeftWithoutErasing",  // a b BS c
     .operations = {"hex:61620863"},
     .shown = {{1, "ac"}},
     .end = Cursor{1, 3}},
    {.name = "CarriageReturnAndLineFeedInText",  // abc CR X, then LF y
     .operations = {"hex:6162630D58", "hex:0A79"},
     .shown = {{1, "Xbc"}, {2, "y"}}},
    {.name = "HorizontalLineGlyphInUtf8",  // one cell each
     .operations = {"hex:C4C4C4", "print:x"},
     .shown = {{1, "\u2500\u2500\u2500x"}},
     .end = Cursor{1, 5}},
    {.name = "OtherBytesShowAsTheirCodePage437Glyphs",  // no ESC reaches the terminal as such
     .operations = {"hex:010B0C1B7FDB"},
     .shown = {{1, "\u263a\u2642\u2640\u2190\u2302\u2588"}}},
    {.name = "AsciiStandInsWhereTheEncodingIsNotUtf8",
     .operations = {"hex:DAC4C4BF", "nl", "hex:B3828AB3"},
     .shown = {{1, "+--+"}, {2, "|ee|"}},
     .env = {"LC_ALL=C"}},
    // A locale that is not installed: its name still tells the encoding,
    // from the first of LC_ALL, LC_CTYPE and LANG that is set.
    {.name = "Utf8LocaleNotInstalled",
     .operations = {"hex:C4"},
     .shown = {{1, "\u2500"}},
     .env = {"LC_ALL=zz_ZZ.UTF-8"}},
    {.name = "Utf8LocaleNotInstalledWithAModifier",
     .operations = {"hex:C4"},
     .shown = {{1, "\u2500"}},
     .env = {"LC_ALL=zz_ZZ.utf8@euro"}},
    {.name = "OtherLocaleNotInstalled",
     .operations = {"hex:C4"},
     .shown = {{1, "-"}},
     .env = {"LC_ALL=zz_ZZ.ISO-8859-1"}},
    {.name = "LocaleNotInstalledWithoutAnEncoding",
     .operations = {"hex:C4"},
     .shown = {{1, "-"}},
     .env = {"LC_ALL=zz_ZZ"}},
    {.name = "Utf8LocaleNotInstalledInLang",
     .operations = {"hex:C4"},
     .shown = {{1, "\u2500"}},
     .env = {"LC_ALL", "LC_CTYPE", "LANG=zz_ZZ.UTF-8"}},
    {.name = "LcCtypeBeforeLang",
     .operations = {"hex:C4"},
     .shown = {{1, "-"}},
     .env = {"LC_ALL", "LC_CTYPE=zz_ZZ.ISO-8859-1", "LANG=zz_ZZ.UTF-8"}},
    {.name = "ScrollingKeepsTheRowsAbove",
     .columns = 20,
     .rows = 5,
     .before = numbered_rows(5, "row"),
     .start = {5, 5},
     .operations = {"println:", "println:one", "print:two"},
     .screen = "row3\nrow4\nrow5\none\ntwo",
     .scrollback = std::vector<std::string>{"row1", "row2"}},
    // The position request, the text, and the line ends (the terminal's
    // ONLCR makes CR LF of the LF).
    {.name = "PlainTextReachesTheTerminalWithFewExtraBytes",
     .operations = {"println:hello", "println:world"},
     .output = "\x1b[6nhello\r\nworld\r\n"},
    {.name = "ClearScreenBlanksTheScreenAndHomesTheCursor",  // visibility unchanged by the clear
     .columns = 40,
     .rows = 10,
     .before = numbered_rows(10, "text "),
     .start = {6, 3},
     .operations = {"pos:0,0,0", "clear"},
     .end = Cursor{1, 1},
     .screen = std::string(9, '\n'),
     .scrollback = std::vector<std::string>{},
     .visible = false},
    {.name = "RowZeroKeepsTheRowTheCursorReallyStandsOn",
     .before = {{12, "prompt> "}},
     .start = {12, 9},
     .operations = {"pos:0,3,0", "print:X"},
     .shown = {{12, "prXmpt>"}},
     .end = Cursor{12, 4}},
    {.name = "TheSizeIsTheTerminals",
     .columns = 30,
     .rows = 8,
     .operations = {"pos:8,30,-1", "pos:9,1,-1", "pos:1,31,-1"},
     .reports = {"pos 8,30,-1 = 0", "pos 9,1,-1 = 1", "pos 1,31,-1 = 1"}},
    // The window size reads 0 by 0: the terminal tells its size, and the
    // print area is not clamped to 25 rows.
    {.name = "TheSizeIsReadFromTheTerminalWhereTheWindowSizeReadsZero",
     .columns = 30,
     .rows = 40,
     .start = {33, 4},
     .operations = {"pos:40,30,-1", "pos:41,1,-1", "pos:1,31,-1", "pos:0,0,-1", "print:X"},
     .shown = {{40, std::string(29, ' ') + "X"}},
     .requests = 2,
     .reports = {"pos 40,30,-1 = 0", "pos 41,1,-1 = 1", "pos 1,31,-1 = 1"},
     .window_size_zero = true},
    // Neither the window size nor the terminal tells the size.
    {.name = "TheSizeIsEightyByTwentyFiveWhereNothingTellsIt",
     .columns = 30,
     .rows = 40,
     .operations = {"pos:25,80,-1", "pos:26,1,-1", "pos:1,81,-1"},
     .reports = {"pos 25,80,-1 = 0", "pos 26,1,-1 = 1", "pos 1,81,-1 = 1"},
     .window_size_zero = true,
     .answer_reports = false},
    {.name = "BellInTextAndBeepRingTheTerminal",  // nothing placed for the BEL
     .operations = {"hex:610762", "beep"},
     .shown = {{1, "ab"}},
     .bells = 2},
};

INSTANTIATE_TEST_SUITE_P(TerminalPrint, Printing, ::testing::ValuesIn(PRINT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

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
// is where the model takes an unknown row to be) really lands there. The
// first placement shows which way it went: absolute (CUP) where the answer
// came within the request's wait, relative to the terminal's own cursor (CR,
// CUF) where it had not come yet, the late answer's path.
TEST(TerminalPrint, LateMissingAndSizeless) {
  struct Case {
    const char* name;
    StartOptions options;
    bool answered;  // an answer comes at all
    bool in_time;   // within the request's wait
  };
  auto with = [](auto change) {
    StartOptions options = utf8();
    change(options);
    return options;
  };
  const Case cases[] = {
      {"at once", utf8(), true, true},
      {"after 150 ms", with([](auto& o) { o.answer_delay = std::chrono::milliseconds(150); }), true, false},
      {"after 1 s", with([](auto& o) { o.answer_delay = std::chrono::milliseconds(1000); }), true, false},
      {"never", with([](auto& o) { o.answer_reports = false; }), false, false},
      {"size 0 by 0", with([](auto& o) { o.window_size_zero = true; }), true, true},
      {"size 0 by 0, late", with([](auto& o) {
         o.window_size_zero = true;
         o.answer_delay = std::chrono::milliseconds(150);
       }),
       true, false},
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
    // Hidden, then column 3 of row 12.
    const std::string placement = c.in_time ? "\x1b[?25l\x1b[12;3HX" : "\x1b[?25l\r\x1b[2CX";
    EXPECT_NE(term.output().find(placement), std::string::npos) << ::testing::PrintToString(term.output());
    ASSERT_TRUE(term.wait_exit().exited_with(0)) << term.stderr_text();
    if (c.answered) {
      EXPECT_EQ(term.cell(25, 5), "Y") << term.screen_text();
      EXPECT_EQ(term.cursor(), (Cursor{25, 6}));
    } else {
      EXPECT_EQ(term.row_trimmed(12), "prXmYt>");  // the degraded form: the row is kept
    }
  }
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

}  // namespace
}  // namespace console::terminal_test
