// The seam between the console core and a platform.
//
// The core (core.h) holds the rules of the console: the byte rules of
// printing, wrapping, scrolling and the pending wrap, the bounds of cursor
// placement, the pause and wait schedule, and the queue of key presses. A
// backend only translates: it owns the handles, the cells, the escape
// sequences, the terminal mode, signals, sleeping and the tone. One backend per
// platform (posix/backend.cpp, win32/console_backend.cpp) is chosen by the
// build; tests use a recording backend.
//
// The bottom-right cell. Two deferred wraps meet there, and they are not the
// same thing:
// - the core's pending wrap (ConsoleState::pending_wrap): a print that ends
//   with a glyph in the last cell of the print area's bottom row leaves the
//   cursor in that cell (move_cursor to bottom, width) and scrolls only when
//   the next print begins (scroll_up by 1, then glyphs from column 1 of the
//   bottom row);
// - a terminal's own deferred autowrap (TerminalScreen's autowrap pending,
//   posix/screen.h): after a glyph in its last column a terminal keeps its
//   cursor there and wraps, scrolling on the bottom row, before the next
//   glyph it gets.
// The core asks for every move and every scroll explicitly; a backend never
// lets the platform's own wrap act for it. After a place_glyphs() that ends in
// the last column, the next placement or scroll places the cursor explicitly
// first; a move_cursor() to that same cell changes nothing, since the cursor
// already shows there.
//
// Every call comes from the program's thread, except that the backend's close
// notification (a signal handler, a console control handler) calls
// Console::on_console_close() from wherever the platform runs it.
#pragma once

#include <cstdint>
#include <string_view>

#include "key_codes.h"

namespace console {

// What a backend must know of the core's figures: the most glyphs one
// place_glyphs() call passes, and the attribute (light grey on black) that
// stands in where the current one cannot be read.
inline constexpr int GLYPH_BUFFER_SIZE = 256;
inline constexpr std::uint16_t DEFAULT_ATTRIBUTE = 7;

// A cell position, 1-based, row relative to the top of the visible window.
struct CellPosition {
  int row = 1;
  int column = 1;
  friend bool operator==(const CellPosition&, const CellPosition&) = default;
};

// What a look at the screen finds. A backend that cannot read it returns
// ScreenInfo{} (80 by 25 cells, cursor at row 1, column 1).
struct ScreenInfo {
  int width = 80;        // W: columns of the screen buffer
  int window_rows = 25;  // rows of the visible window
  CellPosition cursor;   // where the cursor stands now
};

// One recorded key press, in the platform's key event terms. Nothing in the
// programs reads these; they are kept for what the platform convention asks.
// The codes are those of key_codes.h on every platform.
struct KeyRecord {
  std::uint16_t virtual_key = 0;   // vk::, 0 for a key without a code of its own
  std::uint16_t scan_code = 0;     // Windows scan code; 0 on a terminal
  std::uint8_t character = 0;      // the character byte, 0 for keys without one
  std::uint32_t control_keys = 0;  // control_key:: flags
  friend bool operator==(const KeyRecord&, const KeyRecord&) = default;
};

// Told by a backend when the console is closed (window closed, log-off,
// shut-down; a terminal hang-up, or the keys' terminal reading end of file or
// EIO). The console stays closed for the rest of the run. Must be
// async-signal-safe.
class CloseListener {
 public:
  virtual void on_console_close() noexcept = 0;

 protected:
  ~CloseListener() = default;
};

// Where a backend reports the key presses it finds in the platform's input.
class KeySink {
 public:
  virtual void record_key(const KeyRecord& key) = 0;

 protected:
  ~KeySink() = default;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // --- Set-up -------------------------------------------------------------
  // Called once, by the first operation that needs a handle: fetch the
  // handles, and when standard input is a console switch it to the input mode
  // that lets the platform handle Ctrl+C itself.
  virtual void open() = 0;
  // Whether standard output / standard input is a console (after open()).
  virtual bool output_is_console() = 0;
  virtual bool input_is_console() = 0;

  // --- Screen: called only when standard output is a console ---------------
  // The screen as it stands now. Called at the start of every screen
  // operation; the first call also settles where the cursor really is.
  virtual ScreenInfo screen_info() = 0;
  // Rows 1..rows, the whole width, become blanks in the current colour; the
  // cursor goes to row 1, column 1.
  virtual void clear_rows(int rows) = 0;
  // Places glyphs in consecutive cells of one row from `at`; the core never
  // passes a segment that runs past the last column. Each byte is one cell,
  // shown as its glyph in code page 437.
  virtual void place_glyphs(CellPosition at, std::string_view glyphs) = 0;
  // The print area, rows 1..bottom, moves up by `rows` rows; the rows freed at
  // the bottom are blank.
  virtual void scroll_up(int rows, int bottom) = 0;
  virtual void set_cursor_visible(bool visible) = 0;
  virtual void move_cursor(CellPosition to) = 0;
  // Ends a screen operation: sends whatever it composed to the screen.
  virtual void flush() = 0;

  // --- Output that is not a console -----------------------------------------
  // Writes the bytes unchanged, continuing partial transfers; a failed
  // transfer drops the rest.
  virtual void write_bytes(std::string_view bytes) = 0;

  // --- Time, sound and keys ------------------------------------------------
  virtual void sleep_ms(int ms) = 0;
  // Sounds the tone and returns when it has ended.
  virtual void tone(int frequency_hz, int duration_ms) = 0;
  // Takes every event now waiting in the platform's input and reports each
  // key press among them to `sink`. Returns at once when there is none.
  virtual void read_input(KeySink& sink) = 0;
  // Called by wait_key before each of its looks. Where the platform lets the
  // process read its input only at times (a job in a terminal's background),
  // returns once it may, or once it never can (then the close listener is
  // told); a backend whose input can always be read returns at once.
  virtual void await_input() {}
  // Registers the close notification with the platform, which from then on
  // calls listener.on_console_close(), and arranges for its removal at process
  // exit. Called once, by the first look for keys.
  virtual void watch_close(CloseListener& listener) = 0;
  // The record of the key press that stands for the console being closed
  // (Alt+F4 on Windows).
  virtual KeyRecord close_key() = 0;
};

}  // namespace console
