// What the screen operations send to a terminal.
//
// A TerminalScreen turns the backend's screen calls (backend.h) into bytes for
// a VT100/ECMA-48 terminal, composed in one fixed buffer and handed to an
// OutputSink on flush() (or earlier, only when the buffer fills up): one
// write per screen operation. The escape sequences it sends are listed in
// backend.cpp.
//
// It tracks where the terminal's cursor stands, so that glyphs continuing
// where the last ones ended, and a move to the start of the next row, need no
// cursor placement. It also tracks the terminal's deferred autowrap: after a
// glyph in the last column the terminal keeps its cursor there with a wrap
// pending, and the next glyph would land on the next row; so from that state
// the cursor is always placed explicitly (CR, or CUP) before anything else.
// This is the terminal's own state, not the core's pending wrap (backend.h
// tells the two apart).
// Rows scroll by line feeds on the bottom row, so that rows leaving the top go
// to the terminal's own scrollback.
//
// Where the terminal has not said where its cursor is (no answer to the
// position request yet), the row is unknown. The screen then takes the cursor
// to be on the bottom row, which is where the core's rules of scrolling are
// safe: a line feed on it moves the terminal's cursor down or scrolls, as the
// terminal's own row requires. Every placement on that row moves relative to
// the terminal's cursor (CR, or CUB to the left edge, then CUF), so that the
// row the cursor really stands on is kept; a placement on any other row is
// absolute (CUP) and makes the position known. A late answer puts the model
// right: the row then is the reported one, moved down by the line feeds sent
// since, down to the bottom row at most.
//
// No system call and no heap: tests give it a recording sink.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "backend.h"

namespace console::posix {

class OutputSink {
 public:
  virtual void send(std::string_view bytes) = 0;

 protected:
  ~OutputSink() = default;
};

// How glyphs reach the terminal.
enum class GlyphEncoding {
  utf8,   // code page 437 glyphs as Unicode characters in UTF-8
  ascii,  // printable ASCII as itself, every other glyph a plain ASCII stand-in
};

// What the terminal's output processing (termios c_oflag) does to CR and LF.
struct OutputProcessing {
  bool lf_returns = false;  // OPOST and ONLCR: an LF reaches the terminal as CR LF
  bool cr_intact = true;    // neither OCRNL nor ONOCR: a CR reaches the terminal as CR
};

class TerminalScreen {
 public:
  static constexpr std::size_t BUFFER_SIZE = 65536;

  TerminalScreen(OutputSink& sink, GlyphEncoding encoding, OutputProcessing processing, int width, int height)
      : sink_(sink), encoding_(encoding), processing_(processing), width_(width), height_(height) {}

  int width() const { return width_; }
  int height() const { return height_; }

  // The terminal's real size, read from the terminal itself where the window
  // size could not be read; only before the first screen call.
  void resize(int width, int height);

  // Where the cursor stands: as reported by the terminal (the cursor position
  // report), or as the screen itself placed it. A position in the last
  // column is taken as possibly having an autowrap pending.
  void cursor_is_at(CellPosition at);
  // The cursor's position is not known from now on (the position request
  // sent last has no answer yet): it is taken to be on the bottom row, in
  // column 1, and placed relative to where it really is (see above).
  void cursor_unknown();
  // The answer to the position request of the last cursor_unknown(), come
  // late: where the cursor stood then. Changes nothing once an absolute
  // placement has made the position known.
  void position_reported(CellPosition then);
  bool row_known() const { return row_known_; }
  CellPosition cursor() const { return cursor_; }
  bool autowrap_pending() const { return autowrap_pending_; }

  // The backend's screen calls (backend.h says what each one does).
  void clear_rows(int rows);
  void place_glyphs(CellPosition at, std::string_view glyphs);
  void scroll_up(int rows, int bottom);
  void set_cursor_visible(bool visible);
  void move_cursor(CellPosition to);
  // Sends raw bytes (a request to the terminal, the bell) in order with the
  // rest.
  void send_raw(std::string_view bytes) { append(bytes); }
  // Hands what was composed to the sink, in one piece.
  void flush();

 private:
  void append(std::string_view bytes);
  void append_number(int n);
  void go_to(CellPosition to);
  void go_to_column_on_this_row(int column);

  OutputSink& sink_;
  GlyphEncoding encoding_;
  OutputProcessing processing_;
  int width_;
  int height_;
  CellPosition cursor_;
  bool row_known_ = false;
  bool column_known_ = false;
  int line_feeds_unknown_ = 0;     // line feeds sent since the row became unknown
  bool autowrap_pending_ = false;  // the terminal's deferred autowrap, after a glyph in the last column
  std::array<char, BUFFER_SIZE> buffer_{};
  std::size_t used_ = 0;
};

}  // namespace console::posix
