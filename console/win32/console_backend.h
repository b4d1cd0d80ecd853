// The Windows console backend: the console services on the KERNEL32 console
// functions.
//
// - Handles: the standard handles, fetched once by open(); when standard input
//   is a console, ENABLE_PROCESSED_INPUT is added to its mode (Ctrl+C then
//   stays with the system) and nothing else of the mode changes. A handle is a
//   console when GetConsoleMode accepts it.
// - Screen: rows are counted from the top of the visible window as last noted
//   (by read_screen() and by scrolling), columns from the buffer's first.
//   Glyphs are placed with WriteConsoleOutputCharacterA and
//   WriteConsoleOutputAttribute in the current attribute, one call each per
//   row segment; a placement that fails drops the rest of that write. Scrolling
//   moves the window down with SetConsoleWindowInfo while buffer rows lie
//   below the print area, and moves the buffer's contents up with
//   ScrollConsoleScreenBufferA, the freed rows blank in the current
//   attribute, once the window has reached the buffer's last row.
//   When the screen-buffer information cannot be read, 80 by 25 cells,
//   attribute 7 and the cursor at row 1, column 1 stand in.
// - Output that is not a console: WriteFile, continued after partial
//   transfers; a failed transfer drops the rest.
// - Keys: PeekConsoleInputA and ReadConsoleInputA, one event at a time; key
//   events go through KeyPressRules (key_events.h), every other event is
//   dropped.
// - Close: a console control handler (SetConsoleCtrlHandler) that turns the
//   close, log-off and shut-down events into on_console_close() and reports
//   them handled; Ctrl+C and Ctrl+Break it leaves to the system. It is removed
//   at process exit.
// - Time and sound: Sleep and Beep.
#pragma once

#include <windows.h>

#include "backend.h"
#include "key_events.h"

namespace console {

// KeyboardLayout on USER32's VkKeyScanA and MapVirtualKeyA.
class User32KeyboardLayout final : public KeyboardLayout {
 public:
  std::int16_t vk_key_scan(char character) override;
  std::uint32_t scan_code_of(std::uint16_t virtual_key) override;
};

class Win32Backend final : public Backend {
 public:
  Win32Backend() = default;
  Win32Backend(const Win32Backend&) = delete;
  Win32Backend& operator=(const Win32Backend&) = delete;

  void open() override;
  bool output_is_console() override { return output_console_; }
  bool input_is_console() override { return input_console_; }

  void read_screen() override;
  ScreenInfo screen_info() const override { return screen_; }
  void clear_rows(int rows) override;
  void place_glyphs(CellPosition at, std::string_view glyphs) override;
  void scroll_up(int rows, int bottom) override;
  void set_cursor_visible(bool visible) override;
  void move_cursor(CellPosition to) override;
  void flush() override;

  void write_bytes(std::string_view bytes) override;

  void sleep_ms(int ms) override;
  void tone(int frequency_hz, int duration_ms) override;
  void read_input(KeySink& sink) override;
  void watch_close(CloseListener& listener) override;
  KeyRecord close_key() override;

 private:
  // Buffer row of a window-relative row.
  SHORT buffer_row(int row) const { return static_cast<SHORT>(window_top_ + row - 1); }

  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  bool input_console_ = false;
  bool output_console_ = false;

  // The screen as last noted.
  ScreenInfo screen_;  // what read_screen() found
  int width_ = 80;
  int buffer_rows_ = 25;
  int window_top_ = 0;  // buffer row of the window's first row
  WORD attribute_ = DEFAULT_ATTRIBUTE;

  // A placement failed: the rest of the write (up to the next read_screen())
  // is dropped.
  bool dropping_ = false;

  User32KeyboardLayout layout_;
  KeyPressRules rules_{layout_};
};

// The console control handler that watch_close() registers: for the close,
// log-off and shut-down events it tells the listener last given to
// watch_close() and returns TRUE; for every other event it returns FALSE.
BOOL WINAPI on_console_control(DWORD event);

}  // namespace console
