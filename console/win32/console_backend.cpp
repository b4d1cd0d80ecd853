#include "console_backend.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>

#include "platform.h"

namespace console {

namespace {

// The listener of the console control handler, and whether the handler is
// registered. The handler runs on a thread of the system's own.
std::atomic<CloseListener*> close_listener{nullptr};
std::atomic<bool> handler_registered{false};

void remove_close_handler() { SetConsoleCtrlHandler(on_console_control, FALSE); }

bool is_console(HANDLE handle, DWORD* mode) {
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, mode);
}

}  // namespace

std::int16_t User32KeyboardLayout::vk_key_scan(char character) { return VkKeyScanA(character); }

std::uint32_t User32KeyboardLayout::scan_code_of(std::uint16_t virtual_key) {
  return MapVirtualKeyA(virtual_key, MAPVK_VK_TO_VSC);
}

void Win32Backend::open() {
  input_ = GetStdHandle(STD_INPUT_HANDLE);
  output_ = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  input_console_ = is_console(input_, &mode);
  // Ctrl+C and Ctrl+Break stay with the system instead of arriving as keys.
  if (input_console_) SetConsoleMode(input_, mode | ENABLE_PROCESSED_INPUT);
  output_console_ = is_console(output_, &mode);
}

void Win32Backend::read_screen() {
  // Every screen operation, and so every write, starts here: a placement that
  // failed in an earlier write drops nothing of this one.
  dropping_ = false;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output_, &info)) {
    width_ = 80;
    buffer_rows_ = 25;
    window_top_ = 0;
    attribute_ = DEFAULT_ATTRIBUTE;
    screen_ = ScreenInfo{};
    return;
  }
  width_ = info.dwSize.X;
  buffer_rows_ = info.dwSize.Y;
  window_top_ = info.srWindow.Top;
  attribute_ = info.wAttributes;
  screen_ = ScreenInfo{width_, info.srWindow.Bottom - info.srWindow.Top + 1,
                       CellPosition{info.dwCursorPosition.Y - window_top_ + 1, info.dwCursorPosition.X + 1}};
}

void Win32Backend::clear_rows(int rows) {
  const COORD origin{0, buffer_row(1)};
  const DWORD cells = static_cast<DWORD>(width_) * static_cast<DWORD>(std::max(rows, 0));
  DWORD done = 0;
  FillConsoleOutputCharacterA(output_, ' ', cells, origin, &done);
  FillConsoleOutputAttribute(output_, attribute_, cells, origin, &done);
  SetConsoleCursorPosition(output_, origin);
}

void Win32Backend::place_glyphs(CellPosition at, std::string_view glyphs) {
  // The attributes of a segment; the core gathers at most this many glyphs.
  std::array<WORD, GLYPH_BUFFER_SIZE> attributes;
  attributes.fill(attribute_);
  COORD where{static_cast<SHORT>(at.column - 1), buffer_row(at.row)};
  while (!glyphs.empty() && !dropping_) {
    const DWORD count = static_cast<DWORD>(std::min(glyphs.size(), attributes.size()));
    DWORD placed = 0;
    if (!WriteConsoleOutputCharacterA(output_, glyphs.data(), count, where, &placed) || placed < count ||
        !WriteConsoleOutputAttribute(output_, attributes.data(), count, where, &placed)) {
      dropping_ = true;
      return;
    }
    glyphs.remove_prefix(count);
    where.X = static_cast<SHORT>(where.X + count);
  }
}

void Win32Backend::scroll_up(int rows, int bottom) {
  if (rows <= 0) return;
  // First the window moves down over buffer rows below the print area.
  const int below = buffer_rows_ - (window_top_ + bottom);
  const int move = std::clamp(below, 0, rows);
  int rest = rows;
  if (move > 0) {
    const SMALL_RECT by{0, static_cast<SHORT>(move), 0, static_cast<SHORT>(move)};
    if (SetConsoleWindowInfo(output_, FALSE, &by)) {
      window_top_ += move;
      rest -= move;
    }
  }
  if (rest <= 0) return;
  // At the buffer's last row the contents move up instead.
  CHAR_INFO blank{};
  blank.Char.AsciiChar = ' ';
  blank.Attributes = attribute_;
  if (rest >= buffer_rows_) {
    DWORD done = 0;
    const DWORD cells = static_cast<DWORD>(width_) * static_cast<DWORD>(buffer_rows_);
    FillConsoleOutputCharacterA(output_, ' ', cells, COORD{0, 0}, &done);
    FillConsoleOutputAttribute(output_, attribute_, cells, COORD{0, 0}, &done);
    return;
  }
  const SMALL_RECT moved{0, static_cast<SHORT>(rest), static_cast<SHORT>(width_ - 1),
                         static_cast<SHORT>(buffer_rows_ - 1)};
  ScrollConsoleScreenBufferA(output_, &moved, nullptr, COORD{0, 0}, &blank);
}

void Win32Backend::set_cursor_visible(bool visible) {
  CONSOLE_CURSOR_INFO info;
  if (!GetConsoleCursorInfo(output_, &info)) info.dwSize = 25;
  info.bVisible = visible ? TRUE : FALSE;
  SetConsoleCursorInfo(output_, &info);
}

void Win32Backend::move_cursor(CellPosition to) {
  SetConsoleCursorPosition(output_, COORD{static_cast<SHORT>(to.column - 1), buffer_row(to.row)});
}

void Win32Backend::flush() {
  // Every call already reached the console.
}

void Win32Backend::write_bytes(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(output_, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

void Win32Backend::sleep_ms(int ms) { Sleep(static_cast<DWORD>(std::max(ms, 0))); }

void Win32Backend::tone(int frequency_hz, int duration_ms) {
  Beep(static_cast<DWORD>(frequency_hz), static_cast<DWORD>(duration_ms));
}

void Win32Backend::read_input(KeySink& sink) {
  INPUT_RECORD event;
  DWORD count = 0;
  // One event at a time: a look takes what is there and never blocks.
  while (PeekConsoleInputA(input_, &event, 1, &count) && count == 1) {
    if (!ReadConsoleInputA(input_, &event, 1, &count) || count != 1) return;
    if (event.EventType != KEY_EVENT) continue;  // mouse, window size, focus, menu
    const KEY_EVENT_RECORD& key = event.Event.KeyEvent;
    const KeyEvent mirrored{key.bKeyDown != FALSE,
                            key.wRepeatCount,
                            key.wVirtualKeyCode,
                            key.wVirtualScanCode,
                            static_cast<std::uint8_t>(key.uChar.AsciiChar),
                            key.dwControlKeyState};
    if (const auto press = rules_.on_key_event(mirrored)) sink.record_key(*press);
  }
}

void Win32Backend::watch_close(CloseListener& listener) {
  close_listener.store(&listener);
  if (handler_registered.exchange(true)) return;
  if (SetConsoleCtrlHandler(on_console_control, TRUE)) std::atexit(remove_close_handler);
}

KeyRecord Win32Backend::close_key() { return close_key_record(layout_); }

BOOL WINAPI on_console_control(DWORD event) {
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (CloseListener* listener = close_listener.load()) listener->on_console_close();
      return TRUE;
    default:  // Ctrl+C, Ctrl+Break: the system's default handling ends the process
      return FALSE;
  }
}

Backend& platform_backend() {
  // Never destroyed: the exit-time removal of the close handler and the
  // handler itself may still run while static objects are torn down.
  static Backend* const instance = new Win32Backend();
  return *instance;
}

}  // namespace console
