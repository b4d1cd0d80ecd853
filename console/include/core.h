// The console services shared by tarnwick and slidedemo, and the rules
// behind them.
//
// A Console offers seven operations on the console, called from the program's
// one thread in plain sequence. It runs the byte rules of printing, the bounds
// of cursor placement, the pause and wait schedule and the recording of key
// presses on top of a Backend (backend.h), which only translates them for the
// platform. The programs use the one process-wide Console, process_console();
// tests build their own on a recording backend.
//
// The console is set up on first use and never restored, apart from what the
// platform backend documents (the terminal's input mode on POSIX, the close
// handler everywhere): a cursor hidden by a program stays hidden after it
// ends.
//
// Coordinates count from 1: row 1 is the top row of the visible window,
// column 1 the first column. No operation reports a platform failure.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "backend.h"

namespace console {

inline constexpr int POLL_STEP_MS = 50;       // between two looks for keys
inline constexpr int KEY_CHECK_MIN_MS = 100;  // shortest pause that looks for keys
inline constexpr int TAB_STOP = 8;
inline constexpr int BEEP_FREQUENCY_HZ = 1000;
inline constexpr int BEEP_DURATION_MS = 250;
inline constexpr int KEY_QUEUE_SLOTS = 512;

// The key presses seen so far, oldest first. KEY_QUEUE_SLOTS slots, of which
// one stays free, so it holds the latest KEY_QUEUE_SLOTS - 1 keys; recording
// into a full queue drops the oldest key. Nothing in the programs takes keys
// out of it.
class PendingKeyQueue {
 public:
  static constexpr int CAPACITY = KEY_QUEUE_SLOTS - 1;

  void push(const KeyRecord& key);
  int size() const;
  // The i-th key held, 0 being the oldest; i must be below size().
  const KeyRecord& at(int i) const;

 private:
  std::array<KeyRecord, KEY_QUEUE_SLOTS> slots_{};
  int head_ = 0;  // oldest key
  int tail_ = 0;  // next free slot
};

// The process-wide console state. Every field starts zero or unset.
struct ConsoleState {
  bool opened = false;          // handles fetched
  bool output_settled = false;  // whether console output is in use is known
  bool console_output = false;  // standard output is a console
  int print_rows = 0;           // H, fixed at first use of the print area
  // The last print filled the bottom-right cell: the next one scrolls first
  // (not a terminal's own deferred autowrap: backend.h tells them apart).
  bool pending_wrap = false;
  bool close_handler_registered = false;
  std::atomic<bool> new_key{false};        // set by every recorded key press
  std::atomic<bool> close_pending{false};  // set by the close handler
  // The console is gone for good (closed, hung up): no key can come any more,
  // so every wait from then on ends at its first look, also after a pause has
  // used up the close's key press.
  std::atomic<bool> closed{false};
  PendingKeyQueue keys;
};

class Console final : private KeySink, public CloseListener {
 public:
  explicit Console(Backend& backend) : backend_(backend) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Clears every cell of the print area (rows 1 to H, the whole width) to a
  // blank in the current colour and puts the cursor at row 1, column 1, its
  // visibility unchanged. Does nothing when standard output is not a console.
  void clear_screen();

  // Places the cursor. A row of 0 keeps the current row, a column of 0 the
  // current column; cursor 0 hides the cursor, a positive value shows it, a
  // negative one leaves its visibility alone (set before the move).
  // Returns 0 when done, 1 when refused: a non-zero row outside 1..H or a
  // non-zero column outside 1..W (80 by 25 when standard output is not a
  // console); a refused call changes nothing.
  std::int32_t position_cursor(std::int32_t row, std::int32_t column, std::int32_t cursor);

  // Writes the bytes of text at the cursor (one write), then, when line_end is
  // true, the two bytes CR LF as a second write. On a console, BEL sounds the
  // tone, BS moves left, TAB fills with blanks to the next stop of 8, LF moves
  // to column 1 of the next row, CR to column 1 of the row; every other byte is
  // one glyph of the console's single-byte code page (code page 437). Text
  // wraps at the right edge and scrolls the print area when it runs below its
  // bottom; a text that ends in the bottom-right cell scrolls only when more is
  // printed. When standard output is not a console the bytes pass through
  // unchanged.
  void print_text(std::string_view text, bool line_end);

  // The same as print_text with an empty text and line_end true.
  void print_newline();

  // Pauses for ms milliseconds. A pause of KEY_CHECK_MIN_MS (100) or more
  // looks for key presses at its start and then every POLL_STEP_MS (50) while
  // more than that remain, and ends at once when a key has been pressed since
  // the previous look; a shorter pause sleeps in one piece. 0 and negative
  // values return at once, except -1, which waits for a key (wait_key).
  void pause_ms(std::int32_t ms);

  // Waits for a key press: looks at once, then every POLL_STEP_MS, without
  // limit. A key pressed since the previous look ends it at once. The key is
  // recorded, never handed to the program. When standard input is not a
  // console no key can be seen and the wait returns at once; once the console
  // is closed, every wait ends at its first look.
  void wait_key();

  // Sounds BEEP_FREQUENCY_HZ for BEEP_DURATION_MS and returns when the tone
  // has ended.
  void beep();

  // One look for keys, in three steps: registers the close handler on the
  // first look (watch_close_once); records the key presses among the
  // platform's pending input events, and the close key after a close
  // (take_pending_input); returns whether a key was recorded since the
  // previous look, and clears that (take_new_key). Not a query: each step
  // changes the state.
  bool key_pressed();

  // The close handler: records the close key press (Alt+F4) so that a
  // pending pause or wait sees it at its next look, and marks the console
  // closed, which ends every later wait at its first look. Safe to call from
  // a signal handler or another thread: it only sets atomic flags; the key
  // itself is put in the queue by the program's thread at its next look.
  void on_console_close() noexcept override;

  const ConsoleState& state() const { return state_; }

 private:
  // Glyphs of one row segment, gathered until they are handed to the backend
  // (place_run); the backend sends its bytes only at its flush(), which ends
  // the operation.
  struct GlyphRun {
    CellPosition start;
    std::array<char, GLYPH_BUFFER_SIZE> bytes{};
    int length = 0;
  };

  void record_key(const KeyRecord& key) override;
  void open_once();
  bool console_output_in_use();
  // The start of every screen operation: the backend reads the screen, then
  // tells what it found.
  ScreenInfo screen_now();
  int print_area_rows(const ScreenInfo& screen);
  void write(std::string_view bytes);
  void place_run(GlyphRun& run);
  void watch_close_once();
  void take_pending_input();
  bool take_new_key();

  Backend& backend_;
  ConsoleState state_;
};

// The process-wide console, on the platform's backend (platform.h): built on
// first use and never destroyed, since the close handler and the exit-time
// clean-up may reach it while static objects are torn down. What the programs
// call.
Console& process_console();

}  // namespace console
