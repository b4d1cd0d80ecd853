// The byte rules of printing, on an in-memory screen.
#include <gtest/gtest.h>

#include <string>

#include "core.h"
#include "recording_backend.h"

namespace console {
namespace {

using testing::RecordingBackend;

// Drives a Console on an in-memory backend, mostly 80 by 25 cells, and compares the rows, the
// cursor, the pending-wrap flag and the log of backend calls with what printing, placing or
// clearing should leave. Tests set the backend's cursor directly, and the next print starts from
// there. The rule behind many cases is the delayed wrap: a glyph in the last cell of the bottom
// row leaves the cursor on it and sets pending_wrap, and the scroll comes with the next output
// that needs a cell or a new row.
struct Screen {
  RecordingBackend backend{80, 25};
  // Built on backend, which must stay declared first because members are initialised in
  // declaration order.
  Console console{backend};
};

TEST(CorePrint, EightyGlyphsOnTheBottomRowWaitForTheNextPrintToScroll) {
  Screen s;
  s.backend.cursor = {25, 1};
  s.console.print_text("x", false);  // a mark on the bottom row
  s.backend.cursor = {24, 1};
  s.console.print_text(std::string(80, 'a'), false);
  // Row 24 filled from column 1; the cursor moved on to column 1 of row 25.
  EXPECT_EQ(s.backend.cursor, (CellPosition{25, 1}));
  // The bottom row is now full, but nothing has scrolled: the a's are still in row 24. An
  // immediate scroll would have put them in row 23.
  s.console.print_text(std::string(80, 'b'), false);
  EXPECT_EQ(s.backend.cursor, (CellPosition{25, 80}));
  EXPECT_TRUE(s.console.state().pending_wrap);
  EXPECT_EQ(s.backend.row(25), std::string(80, 'b'));
  EXPECT_EQ(s.backend.row(24), std::string(80, 'a'));

  // The delayed scroll happens here, before the glyph is placed: the a's go from row 24 to 23, the
  // b's from 25 to 24, and the c opens a blank row 25.
  s.console.print_text("c", false);
  EXPECT_EQ(s.backend.row(23), std::string(80, 'a'));
  EXPECT_EQ(s.backend.row(24), std::string(80, 'b'));
  EXPECT_EQ(s.backend.row(25), std::string("c").append(79, ' '));
  EXPECT_EQ(s.backend.cursor, (CellPosition{25, 2}));
  EXPECT_FALSE(s.console.state().pending_wrap);
}

TEST(CorePrint, FullRowThenLineEndLeavesAnEmptyRow) {
  Screen s;
  s.backend.cursor = {3, 1};
  // Away from the bottom row the wrap is immediate: the 80th glyph moves the cursor to row 4,
  // column 1, and the line end then moves it on to row 5, so row 4 stays blank.
  s.console.print_text(std::string(80, 'a'), true);
  EXPECT_EQ(s.backend.cursor, (CellPosition{5, 1}));
  EXPECT_EQ(s.backend.row(4), std::string(80, ' '));
}

TEST(CorePrint, GlyphInTheLastCellFollowedByCrLfInOneWriteLeavesAnEmptyRowOnTheBottom) {
  Screen s;
  s.backend.cursor = {25, 1};
  // Two scrolls take place: the line feed first has to settle the pending wrap, then adds its own
  // row. The a's therefore move from row 25 to 23, with a blank row 24 between them and the
  // cursor.
  s.console.print_text(std::string(80, 'a') + "\r\n", false);
  EXPECT_EQ(s.backend.cursor, (CellPosition{25, 1}));
  EXPECT_EQ(s.backend.row(23), std::string(80, 'a'));
  EXPECT_EQ(s.backend.row(24), std::string(80, ' '));
}

TEST(CorePrint, BellAfterTheBottomRightCellKeepsThePendingWrap) {
  // The bell moves nothing: the cursor stays in the filled cell, and the next
  // print starts a new bottom row as after any text that ends there.
  Screen s;
  s.backend.cursor = {25, 1};
  s.console.print_text(std::string(80, 'a') + "\a", false);
  EXPECT_EQ(s.backend.cursor, (CellPosition{25, 80}));
  EXPECT_TRUE(s.console.state().pending_wrap);
  s.console.print_text("b", false);
  EXPECT_EQ(s.backend.row(24), std::string(80, 'a'));
  // The blank after the b shows that it stands on a new row and did not overwrite the start of the
  // a's.
  EXPECT_EQ(s.backend.row(25).substr(0, 2), "b ");
}

TEST(CorePrint, LineEndOnTheBottomRowScrollsAtOnce) {
  Screen s;
  s.backend.cursor = {25, 1};
  // A line end, unlike a full row, is not delayed: the text is in row 24 before anything else is
  // printed.
  s.console.print_text("last", true);
  EXPECT_EQ(s.backend.cursor, (CellPosition{25, 1}));
  EXPECT_EQ(s.backend.row(24).substr(0, 4), "last");
  EXPECT_EQ(s.backend.row(25), std::string(80, ' '));
}

TEST(CorePrint, ControlBytes) {
  struct Case {
    const char* name;
    // Start column, reached by printing column - 1 blanks; column 5 takes four.
    int column;
    std::string text;
    std::string row;  // expected start of the row
    int cursor_column;
  };
  // Tab stops are 8 columns apart, at 1, 9, 17 and so on, so a tab from column 1 or 5 puts the bar
  // in column 9 and the cursor in 10. Backspace and carriage return only move the cursor: in
  // "ab\bc" the c overwrites the b in column 2.
  const Case cases[] = {
      {"tab from column 1", 1, "\t|", "        |", 10},
      {"tab from column 5", 5, "\t|", "        |", 10},
      {"backspace", 1, "ab\bc", "ac", 3},
      {"backspace in column 1", 1, "\bx", "x", 2},
      {"carriage return", 1, "abc\rX", "Xbc", 2},
      {"bell places nothing", 1, "a\ab", "ab", 3},
      {"other control bytes are glyphs", 1, "\x0b\x0c\xc4", "\x0b\x0c\xc4", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.backend.cursor = {2, 1};
    if (c.column > 1) s.console.print_text(std::string(c.column - 1, ' '), false);
    s.console.print_text(c.text, false);
    EXPECT_EQ(s.backend.row(2).substr(0, c.row.size()), c.row);
    EXPECT_EQ(s.backend.cursor, (CellPosition{2, c.cursor_column}));
  }
}

TEST(CorePrint, TabAtTheRightEdgeContinuesOnTheNextRow) {
  // With 76 columns the edge is no tab stop. From column 73 the next stop would be 81, so the tab
  // is 8 blanks and has to be split between two rows.
  RecordingBackend backend{76, 25};
  Console console{backend};
  backend.cursor = {1, 73};
  console.print_text("\tz", false);
  // Columns 73-76 blank, then the 4 other blanks from column 1 of row 2.
  EXPECT_EQ(backend.row(2).substr(0, 5), "    z");
  EXPECT_EQ(backend.cursor, (CellPosition{2, 6}));
}

TEST(CorePrint, OneCursorPlacementPerWriteAndOneCallPerRowSegment) {
  Screen s;
  s.backend.cursor = {1, 71};
  s.console.print_text(std::string(20, 'q'), false);
  // Ten of the 20 glyphs fit in columns 71 to 80 and ten go to row 2, which makes two placements.
  // The cursor is moved once, at the end, and not after each segment.
  std::vector<std::string> expected = {"open", "place 1,71 qqqqqqqqqq", "place 2,1 qqqqqqqqqq", "move 2,11"};
  EXPECT_EQ(s.backend.log, expected);
}

// The contract is a bound: no placement passes more than GLYPH_BUFFER_SIZE
// glyphs. The pieces continue one another and together are the text.
TEST(CorePrint, LongRunsAreSplitAtMostAtTheGlyphBuffer) {
  // The row is wide enough for all 300 glyphs, so a split can only come from the buffer limit and
  // not from the row's edge.
  RecordingBackend backend{1000, 25};
  Console console{backend};
  console.print_text(std::string(300, 'r'), false);
  std::string placed;
  int pieces = 0;
  for (const auto& entry : backend.log) {
    if (!entry.starts_with("place ")) continue;
    // Each piece must start right after the glyphs already placed; a gap or an overlap changes the
    // column and fails here.
    const std::string at = "place 1," + std::to_string(1 + placed.size()) + " ";
    ASSERT_TRUE(entry.starts_with(at)) << entry.substr(0, 20);
    const std::string glyphs = entry.substr(at.size());
    EXPECT_LE(glyphs.size(), static_cast<std::size_t>(GLYPH_BUFFER_SIZE));
    placed += glyphs;
    ++pieces;
  }
  EXPECT_EQ(placed, std::string(300, 'r'));
  EXPECT_GE(pieces, 2);
  // Nothing else: the opening, the pieces, one cursor placement.
  EXPECT_EQ(backend.log.size(), static_cast<std::size_t>(pieces) + 2);
  EXPECT_EQ(backend.log.front(), "open");
  EXPECT_EQ(backend.log.back(), "move 1,301");
}

TEST(CorePrint, RedirectedOutputGetsTheBytesUnchanged) {
  RecordingBackend backend;
  backend.console_output = false;
  Console console{backend};
  console.clear_screen();
  // Valid coordinates still give status 0, though nothing is written for them.
  EXPECT_EQ(console.position_cursor(3, 3, 0), 0);
  console.print_text("abc", true);
  console.print_text("\t\b\a", false);
  EXPECT_EQ(backend.written, "abc\r\n\t\b\a");
  // The bell byte went out as data above, so it must not sound a tone as well.
  for (const auto& entry : backend.log) EXPECT_FALSE(entry.starts_with("tone"));
}

TEST(CorePositionCursor, BoundsAndKeptCoordinates) {
  struct Case {
    // A row or column of 0 keeps the current one. For cursor, 0 hides it, 1 shows it and -1 leaves
    // it as it is.
    int row, column, cursor;
    int status;
    CellPosition where;
    bool visible;
  };
  const Case cases[] = {
      {0, 0, 0, 0, {7, 9}, false},     // stays, becomes invisible
      {0, 81, 0, 1, {7, 9}, true},     // refused: nothing changes
      {-1, 5, 0, 1, {7, 9}, true},     // negative row
      {5, -1, 0, 1, {7, 9}, true},     // negative column
      {26, 1, 0, 1, {7, 9}, true},     // below the print area
      {0, 3, 0, 0, {7, 3}, false},     // keeps the row
      {2, 0, 1, 0, {2, 9}, true},      // keeps the column
      {25, 80, -1, 0, {25, 80}, true}  // visibility left alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.row << "," << c.column << "," << c.cursor);
    Screen s;
    // Neither coordinate is 1, so a kept coordinate can be told from a reset one.
    s.backend.cursor = {7, 9};
    EXPECT_EQ(s.console.position_cursor(c.row, c.column, c.cursor), c.status);
    EXPECT_EQ(s.backend.cursor, c.where);
    EXPECT_EQ(s.backend.cursor_visible, c.visible);
  }
}

TEST(CorePositionCursor, RedirectedOutputChecksAgainstEightyByTwentyFive) {
  RecordingBackend backend;
  backend.console_output = false;
  Console console{backend};
  // The last cell is accepted; the next two calls are each one past a limit.
  EXPECT_EQ(console.position_cursor(25, 80, 0), 0);
  EXPECT_EQ(console.position_cursor(26, 1, 0), 1);
  EXPECT_EQ(console.position_cursor(1, 81, 0), 1);
  EXPECT_TRUE(backend.written.empty());
}

TEST(CoreClearScreen, BlanksTheAreaAndClearsThePendingWrap) {
  Screen s;
  s.backend.cursor = {25, 1};
  s.console.print_text(std::string(80, 'z'), false);
  ASSERT_TRUE(s.console.state().pending_wrap);
  s.console.clear_screen();
  EXPECT_FALSE(s.console.state().pending_wrap);
  EXPECT_EQ(s.backend.cursor, (CellPosition{1, 1}));
  EXPECT_EQ(s.backend.row(25), std::string(80, ' '));
  // A wrap left over from before the clearing would start a new row first, and the glyph would
  // miss row 1.
  s.console.print_text("a", false);
  EXPECT_EQ(s.backend.row(1).substr(0, 1), "a");
}

}  // namespace
}  // namespace console
