// The bytes a TerminalScreen sends for the backend's screen calls.
#include "screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace console::posix {
namespace {

struct Sink final : OutputSink {
  std::vector<std::string> sends;
  void send(std::string_view bytes) override { sends.emplace_back(bytes); }
  std::string all() const {
    std::string out;
    for (const auto& s : sends) out += s;
    return out;
  }
};

constexpr OutputProcessing RAW{false, true};   // no output processing
constexpr OutputProcessing ONLCR{true, true};  // the kernel's default: LF goes out as CR LF

struct Screen {
  explicit Screen(OutputProcessing processing = RAW, GlyphEncoding encoding = GlyphEncoding::utf8)
      : screen(sink, encoding, processing, 80, 25) {}
  Sink sink;
  TerminalScreen screen;
  // What one operation sent, with the flush that ends it.
  template <typename F>
  std::string sent(F&& operation) {
    sink.sends.clear();
    operation(screen);
    screen.flush();
    return sink.all();
  }
};

TEST(TerminalScreen, GlyphsWhereTheCursorStandsNeedNoPlacement) {
  Screen s;
  s.screen.cursor_is_at({3, 1});
  EXPECT_EQ(s.sent([](auto& t) {
    t.place_glyphs({3, 1}, "abc");
    t.place_glyphs({3, 4}, "de");
    t.move_cursor({3, 6});
  }),
            "abcde");
  EXPECT_EQ(s.screen.cursor(), (CellPosition{3, 6}));
}

TEST(TerminalScreen, UnknownCursorIsPlacedFirst) {
  Screen s;
  EXPECT_EQ(s.sent([](auto& t) { t.place_glyphs({3, 1}, "a"); }), "\x1b[3Ha");
}

TEST(TerminalScreen, CursorPlacementForms) {
  struct Case {
    CellPosition from, to;
    std::string raw, onlcr;
  };
  const Case cases[] = {
      {{5, 5}, {5, 5}, "", ""},
      {{5, 5}, {5, 1}, "\r", "\r"},
      {{5, 5}, {6, 1}, "\r\n", "\n"},
      {{25, 5}, {26, 1}, "\x1b[26H", "\x1b[26H"},  // never an LF that would scroll
      {{5, 5}, {1, 1}, "\x1b[H", "\x1b[H"},
      {{5, 5}, {9, 1}, "\x1b[9H", "\x1b[9H"},
      {{5, 5}, {5, 7}, "\x1b[5;7H", "\x1b[5;7H"},
      {{5, 5}, {4, 1}, "\x1b[4H", "\x1b[4H"},
  };
  for (const Case& c : cases) {
    for (const bool onlcr : {false, true}) {
      Screen s(onlcr ? ONLCR : RAW);
      s.screen.cursor_is_at(c.from);
      EXPECT_EQ(s.sent([&](auto& t) { t.move_cursor(c.to); }), onlcr ? c.onlcr : c.raw)
          << c.from.row << "," << c.from.column << " -> " << c.to.row << "," << c.to.column;
    }
  }
}

// The row not known: the bottom row is the model's, placements on it move
// relative to the terminal's cursor and keep its row; another row is placed
// absolutely and makes the position known.
TEST(TerminalScreen, UnknownRowIsKeptByRelativeMoves) {
  struct Case {
    const char* name;
    OutputProcessing processing;
    CellPosition to;
    std::string sent;
    bool row_known;
  };
  const Case cases[] = {
      {"column 20 of the row", ONLCR, {25, 20}, "\r\x1b[19C", false},
      {"column 1 of the row", ONLCR, {25, 1}, "\r", false},
      {"column 20 where CR is mapped", {true, false}, {25, 20}, "\x1b[9999D\x1b[19C", false},
      {"another row", ONLCR, {7, 3}, "\x1b[7;3H", true},
      {"the top left", ONLCR, {1, 1}, "\x1b[H", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(c.processing);
    s.screen.cursor_unknown();
    EXPECT_EQ(s.screen.cursor(), (CellPosition{25, 1}));
    EXPECT_EQ(s.sent([&](auto& t) { t.move_cursor(c.to); }), c.sent);
    EXPECT_EQ(s.screen.row_known(), c.row_known);
  }
}

// A late answer: the row then, moved down by the line feeds sent since (down
// to the bottom row at most); the column as the screen placed it.
TEST(TerminalScreen, LateAnswerPutsTheModelRight) {
  struct Case {
    CellPosition reported;
    int line_feeds;
    CellPosition after;
  };
  const Case cases[] = {{{12, 9}, 0, {12, 20}}, {{12, 9}, 2, {14, 1}}, {{24, 1}, 3, {25, 1}}};
  for (const auto& c : cases) {
    Screen s(ONLCR);
    s.screen.cursor_unknown();
    s.sent([&](auto& t) {
      t.move_cursor({25, 20});
      if (c.line_feeds > 0) t.scroll_up(c.line_feeds, 25);
    });
    s.screen.position_reported(c.reported);
    EXPECT_TRUE(s.screen.row_known());
    EXPECT_EQ(s.screen.cursor(), c.after) << c.reported.row << " + " << c.line_feeds;
  }
  // Unmoved since the request: the reported column too.
  Screen s;
  s.screen.cursor_unknown();
  s.screen.position_reported({6, 33});
  EXPECT_EQ(s.screen.cursor(), (CellPosition{6, 33}));
  // Placed absolutely since: the answer is of no use.
  Screen placed;
  placed.screen.cursor_unknown();
  placed.sent([](auto& t) { t.move_cursor({3, 3}); });
  placed.screen.position_reported({6, 33});
  EXPECT_EQ(placed.screen.cursor(), (CellPosition{3, 3}));
}

TEST(TerminalScreen, CarriageReturnThatTheTerminalWouldNotGetIsNotUsed) {
  Screen s(OutputProcessing{false, false});  // OCRNL or ONOCR
  s.screen.cursor_is_at({5, 5});
  EXPECT_EQ(s.sent([](auto& t) { t.move_cursor({5, 1}); }), "\x1b[5H");
  EXPECT_EQ(s.sent([](auto& t) { t.move_cursor({6, 1}); }), "\x1b[6H");
}

TEST(TerminalScreen, LastColumnLeavesAWrapPendingThatIsNeverReliedOn) {
  Screen s;
  s.screen.cursor_is_at({3, 1});
  EXPECT_EQ(s.sent([](auto& t) { t.place_glyphs({3, 1}, std::string(80, 'a')); }), std::string(80, 'a'));
  EXPECT_TRUE(s.screen.autowrap_pending());
  EXPECT_EQ(s.screen.cursor(), (CellPosition{3, 80}));
  // The next row's start: CR first, so that the pending wrap cannot add a row.
  EXPECT_EQ(s.sent([](auto& t) { t.move_cursor({4, 1}); }), "\r\n");
  EXPECT_FALSE(s.screen.autowrap_pending());
}

TEST(TerminalScreen, GlyphOverThePendingWrapCellIsPlacedExplicitly) {
  Screen s;
  s.screen.cursor_is_at({25, 71});
  s.sent([](auto& t) { t.place_glyphs({25, 71}, "0123456789"); });
  EXPECT_EQ(s.sent([](auto& t) { t.move_cursor({25, 80}); }), "");  // already there, wrap still pending
  EXPECT_EQ(s.sent([](auto& t) { t.place_glyphs({25, 80}, "x"); }), "\x1b[25;80Hx");
}

TEST(TerminalScreen, ScrollingIsLineFeedsOnTheBottomRow) {
  Screen s;
  s.screen.cursor_is_at({25, 71});
  s.sent([](auto& t) { t.place_glyphs({25, 71}, "0123456789"); });
  // The core's next print: scroll one row, then a glyph at the new bottom row's start.
  EXPECT_EQ(s.sent([](auto& t) {
    t.scroll_up(1, 25);
    t.place_glyphs({25, 1}, "c");
  }),
            "\r\nc");
  EXPECT_EQ(s.sent([](auto& t) { t.scroll_up(2, 25); }), "\r\n\n");
  Screen onlcr(ONLCR);
  onlcr.screen.cursor_is_at({25, 71});
  onlcr.sent([](auto& t) { t.place_glyphs({25, 71}, "0123456789"); });
  EXPECT_EQ(onlcr.sent([](auto& t) {
    t.scroll_up(1, 25);
    t.place_glyphs({25, 1}, "c");
  }),
            "\nc");  // the terminal gets CR LF c
  Screen elsewhere(ONLCR);
  elsewhere.screen.cursor_is_at({10, 4});
  EXPECT_EQ(elsewhere.sent([](auto& t) { t.scroll_up(1, 25); }), "\x1b[25H\n");
}

TEST(TerminalScreen, ClearingTheScreen) {
  Screen s;
  s.screen.cursor_is_at({7, 7});
  EXPECT_EQ(s.sent([](auto& t) { t.clear_rows(25); }), "\x1b[H\x1b[J");
  EXPECT_EQ(s.screen.cursor(), (CellPosition{1, 1}));
  EXPECT_EQ(s.sent([](auto& t) { t.clear_rows(2); }), "\x1b[2K\r\n\x1b[2K\x1b[H");
}

TEST(TerminalScreen, CursorVisibility) {
  Screen s;
  EXPECT_EQ(s.sent([](auto& t) { t.set_cursor_visible(false); }), "\x1b[?25l");
  EXPECT_EQ(s.sent([](auto& t) { t.set_cursor_visible(true); }), "\x1b[?25h");
}

TEST(TerminalScreen, GlyphsOfCodePage437) {
  Screen utf8;
  utf8.screen.cursor_is_at({1, 1});
  EXPECT_EQ(utf8.sent([](auto& t) {
    t.place_glyphs({1, 1}, "\xc4\x01\x1b\x7f\x0b");
  }),
            "\u2500\u263a\u2190\u2302\u2642");
  EXPECT_EQ(utf8.screen.cursor(), (CellPosition{1, 6}));  // one cell each
  Screen ascii(RAW, GlyphEncoding::ascii);
  ascii.screen.cursor_is_at({1, 1});
  EXPECT_EQ(ascii.sent([](auto& t) {
    t.place_glyphs({1, 1},
                   "a\xc4\xb3\xda\xcd\x1b"
                   "b");
  }),
            "a-|+=<b");
}

TEST(TerminalScreen, OneSendPerFlushUntilTheBufferFills) {
  Screen s;
  s.screen.cursor_is_at({1, 1});
  s.sink.sends.clear();
  for (int row = 1; row <= 25; ++row) s.screen.place_glyphs({row, 1}, std::string(79, 'x'));
  s.screen.flush();
  EXPECT_EQ(s.sink.sends.size(), 1u);
  // Rows of 80 glyphs of three bytes each, more than the buffer holds.
  const int rows = static_cast<int>(TerminalScreen::BUFFER_SIZE / 240) + 10;
  s.sink.sends.clear();
  for (int i = 0; i < rows; ++i) s.screen.place_glyphs({1, 1}, std::string(80, '\xc4'));
  s.screen.flush();
  EXPECT_GT(s.sink.sends.size(), 1u);
  for (const auto& piece : s.sink.sends) EXPECT_LE(piece.size(), TerminalScreen::BUFFER_SIZE);
  std::string expected;
  for (int i = 0; i < rows; ++i) {
    expected += i == 0 ? "\x1b[H" : "\r";  // CR from the pending wrap at the row's end
    for (int j = 0; j < 80; ++j) expected += "\u2500";
  }
  EXPECT_TRUE(s.sink.all() == expected);  // not EXPECT_EQ: the message would be huge
}

TEST(TerminalScreen, ReportedCursorInTheLastColumnIsTakenAsAPendingWrap) {
  Screen s;
  s.screen.cursor_is_at({4, 80});
  EXPECT_EQ(s.sent([](auto& t) { t.place_glyphs({4, 80}, "x"); }), "\x1b[4;80Hx");
}

}  // namespace
}  // namespace console::posix
