// The Windows console backend on a real console: key events written into this
// program's own console input (WriteConsoleInputA) and seen by key_pressed and
// the pauses; cells, attributes, cursor and scrolling read back from the
// screen buffer.
//
// Needs a console on standard input. Under Wine a program gets one only when
// it runs on a terminal (windows_console_test runs this one on a
// pseudo-terminal); without one it says so and fails.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "console_backend.h"
#include "core.h"

namespace console {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

HANDLE console_input() { return GetStdHandle(STD_INPUT_HANDLE); }

INPUT_RECORD key(bool down, WORD virtual_key, DWORD control = 0, char character = 0, WORD repeat = 1) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = repeat;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyA(virtual_key, MAPVK_VK_TO_VSC));
  record.Event.KeyEvent.uChar.AsciiChar = character;
  record.Event.KeyEvent.dwControlKeyState = control;
  return record;
}
INPUT_RECORD down(WORD virtual_key, DWORD control = 0, char character = 0) {
  return key(true, virtual_key, control, character);
}
INPUT_RECORD up(WORD virtual_key, DWORD control = 0, char character = 0) {
  return key(false, virtual_key, control, character);
}

INPUT_RECORD focus_event() {
  INPUT_RECORD record{};
  record.EventType = FOCUS_EVENT;
  record.Event.FocusEvent.bSetFocus = TRUE;
  return record;
}
INPUT_RECORD mouse_event() {
  INPUT_RECORD record{};
  record.EventType = MOUSE_EVENT;
  record.Event.MouseEvent.dwButtonState = FROM_LEFT_1ST_BUTTON_PRESSED;
  return record;
}

// Writes the events into the console's input queue, behind whatever is there.
void inject(const std::vector<INPUT_RECORD>& events) {
  DWORD written = 0;
  ASSERT_TRUE(
      WriteConsoleInputA(console_input(), events.data(), static_cast<DWORD>(events.size()), &written));
  ASSERT_EQ(written, events.size());
}

DWORD pending_events() {
  DWORD count = 0;
  GetNumberOfConsoleInputEvents(console_input(), &count);
  return count;
}

KeyRecord record_of(const INPUT_RECORD& event) {
  const KEY_EVENT_RECORD& k = event.Event.KeyEvent;
  return KeyRecord{k.wVirtualKeyCode, k.wVirtualScanCode, static_cast<std::uint8_t>(k.uChar.AsciiChar),
                   k.dwControlKeyState};
}

std::vector<KeyRecord> queue_of(const Console& console) {
  std::vector<KeyRecord> keys;
  for (int i = 0; i < console.state().keys.size(); ++i) keys.push_back(console.state().keys.at(i));
  return keys;
}

// A console on this process's console input, with nothing pending.
class ConsoleKeys : public ::testing::Test {
 protected:
  void SetUp() override { FlushConsoleInputBuffer(console_input()); }
  void TearDown() override { FlushConsoleInputBuffer(console_input()); }

  Win32Backend backend;
  Console console{backend};
};

TEST_F(ConsoleKeys, InputModeGainsProcessedInputOnly) {
  DWORD before = 0;
  ASSERT_TRUE(GetConsoleMode(console_input(), &before));
  const DWORD without = (before | ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT) & ~ENABLE_PROCESSED_INPUT;
  ASSERT_TRUE(SetConsoleMode(console_input(), without));
  backend.open();
  DWORD after = 0;
  ASSERT_TRUE(GetConsoleMode(console_input(), &after));
  SetConsoleMode(console_input(), before);
  EXPECT_EQ(after, without | ENABLE_PROCESSED_INPUT);
  EXPECT_TRUE(backend.input_is_console());
}

TEST_F(ConsoleKeys, LooksSeeKeyPressesOnly) {
  const std::uint32_t alt = LEFT_ALT_PRESSED;
  struct Case {
    const char* what;
    std::vector<INPUT_RECORD> events;
    std::vector<KeyRecord> recorded;  // what the look adds to the queue
  };
  const INPUT_RECORD letter = down('A', 0, 'a');
  const INPUT_RECORD f5 = down(VK_F5);
  const INPUT_RECORD grey_left = down(VK_LEFT, ENHANCED_KEY);
  // Alt + keypad 6, 6: the made-up record of 'B' from this keyboard layout.
  const SHORT scan_b = VkKeyScanA('B');
  const auto vk_b = static_cast<std::uint16_t>(scan_b & 0xFF);
  const KeyRecord composed_b{vk_b, static_cast<std::uint16_t>(MapVirtualKeyA(vk_b, MAPVK_VK_TO_VSC)), 'B',
                             (scan_b & 0x100) ? std::uint32_t{SHIFT_PRESSED} : 0u};
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"a letter", {letter, up('A', 0, 'a')}, {record_of(letter)}},
      {"F5 and a grey arrow", {f5, up(VK_F5), grey_left}, {record_of(f5), record_of(grey_left)}},
      {"modifiers and lock keys alone",
       {down(VK_SHIFT, SHIFT_PRESSED), up(VK_SHIFT), down(VK_CONTROL, LEFT_CTRL_PRESSED), up(VK_CONTROL),
        down(VK_MENU, alt), up(VK_MENU), down(VK_CAPITAL, CAPSLOCK_ON), up(VK_CAPITAL, CAPSLOCK_ON)},
       {}},
      {"a repeat count of 3 counts once",
       {key(true, 'A', 0, 'a', 3)},
       {record_of(key(true, 'A', 0, 'a', 3))}},
      {"mouse and focus events", {mouse_event(), focus_event()}, {}},
      {"Alt composition",
       {down(VK_MENU, alt), down(VK_NUMPAD6, alt | NUMLOCK_ON), up(VK_NUMPAD6, alt | NUMLOCK_ON),
        down(VK_NUMPAD6, alt | NUMLOCK_ON), up(VK_NUMPAD6, alt | NUMLOCK_ON), up(VK_MENU, NUMLOCK_ON)},
       {composed_b}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = queue_of(console);
    inject(c.events);
    EXPECT_EQ(console.key_pressed(), !c.recorded.empty());
    EXPECT_EQ(pending_events(), 0u) << "a look takes every pending event";
    auto expected = before;
    expected.insert(expected.end(), c.recorded.begin(), c.recorded.end());
    EXPECT_EQ(queue_of(console), expected);
    EXPECT_FALSE(console.key_pressed()) << "a key counts for one look only";
  }
}

TEST_F(ConsoleKeys, CompositionSpansLooks) {
  const std::uint32_t alt = LEFT_ALT_PRESSED;
  inject({down(VK_MENU, alt), down(VK_NUMPAD6, alt)});
  EXPECT_FALSE(console.key_pressed());
  inject({down(VK_NUMPAD6, alt), up(VK_MENU)});
  EXPECT_TRUE(console.key_pressed());
  ASSERT_EQ(console.state().keys.size(), 1);
  EXPECT_EQ(console.state().keys.at(0).character, 66);
}

TEST_F(ConsoleKeys, PauseEndsAtOnceForAKeyPressedBefore) {
  inject({down('A', 0, 'a')});
  const auto start = Clock::now();
  console.pause_ms(20000);
  EXPECT_LT(Clock::now() - start, milliseconds(10000));
  EXPECT_FALSE(console.key_pressed()) << "the pause's look took the key";
}

TEST_F(ConsoleKeys, PauseWithoutKeysLastsItsLength) {
  inject({down(VK_SHIFT, SHIFT_PRESSED), up(VK_SHIFT)});
  const auto start = Clock::now();
  console.pause_ms(150);
  // (Generous: a pause that a look ended would take no time at all.)
  EXPECT_GE(Clock::now() - start, milliseconds(120));
  EXPECT_EQ(pending_events(), 0u);
}

TEST_F(ConsoleKeys, ShortPauseDoesNotLook) {
  inject({down('A', 0, 'a')});
  const auto start = Clock::now();
  console.pause_ms(99);
  EXPECT_GE(Clock::now() - start, milliseconds(80));
  EXPECT_EQ(pending_events(), 1u) << "a pause under 100 ms leaves the console's input alone";
  EXPECT_TRUE(console.key_pressed());
}

TEST_F(ConsoleKeys, WaitKeyIgnoresModifiersAndEndsAtAKey) {
  inject({down(VK_SHIFT, SHIFT_PRESSED), up(VK_SHIFT), down(VK_CAPITAL, CAPSLOCK_ON), up(VK_CAPITAL),
          down(VK_F5)});
  console.wait_key();
  ASSERT_EQ(queue_of(console), (std::vector<KeyRecord>{record_of(down(VK_F5))}));
}

TEST_F(ConsoleKeys, CloseEventsCountAsAltF4AndCtrlCIsLeftToTheSystem) {
  EXPECT_FALSE(console.key_pressed());  // the first look registers the handler
  EXPECT_EQ(on_console_control(CTRL_C_EVENT), FALSE);
  EXPECT_EQ(on_console_control(CTRL_BREAK_EVENT), FALSE);
  EXPECT_FALSE(console.key_pressed());
  const KeyRecord alt_f4{VK_F4, static_cast<std::uint16_t>(MapVirtualKeyA(VK_F4, MAPVK_VK_TO_VSC)), 0,
                         LEFT_ALT_PRESSED};
  for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    const int before = console.state().keys.size();
    EXPECT_EQ(on_console_control(event), TRUE);
    EXPECT_TRUE(console.key_pressed());
    ASSERT_EQ(console.state().keys.size(), before + 1);
    EXPECT_EQ(console.state().keys.at(before), alt_f4);
  }
  // A pending wait ends at its next look.
  on_console_control(CTRL_CLOSE_EVENT);
  console.wait_key();
}

// --- The screen ------------------------------------------------------------------

// The console's screen buffer as standard output, for the backend to write on;
// gives the test's own standard output, the buffer's size and window, the
// attribute and the cursor's shape back at the end.
class ConsoleScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_output_ = GetStdHandle(STD_OUTPUT_HANDLE);
    screen_ = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(screen_, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetConsoleScreenBufferInfo(screen_, &original_));
    ASSERT_TRUE(GetConsoleCursorInfo(screen_, &original_cursor_));
    SetStdHandle(STD_OUTPUT_HANDLE, screen_);
    SetConsoleTextAttribute(screen_, ATTRIBUTE);
  }
  void TearDown() override {
    SetStdHandle(STD_OUTPUT_HANDLE, saved_output_);
    const SMALL_RECT first{0, 0, 0, 0};
    SetConsoleWindowInfo(screen_, TRUE, &first);
    SetConsoleScreenBufferSize(screen_, original_.dwSize);
    SetConsoleWindowInfo(screen_, TRUE, &original_.srWindow);
    SetConsoleTextAttribute(screen_, original_.wAttributes);
    SetConsoleCursorInfo(screen_, &original_cursor_);
    CloseHandle(screen_);
  }

  // A buffer of `rows` rows and `columns` columns with the 80-by-25 window
  // over rows top..top + 24 and the cursor in the window's first cell.
  // Earlier text in every row: "old <row>" at its start, and '~' in the
  // columns right of the window.
  void shape(SHORT rows, SHORT top = 0, SHORT columns = 80) {
    const SMALL_RECT first{0, 0, 79, 24};
    SetConsoleWindowInfo(screen_, TRUE, &first);
    ASSERT_TRUE(SetConsoleScreenBufferSize(screen_, COORD{columns, rows}));
    const SMALL_RECT window{0, top, 79, static_cast<SHORT>(top + 24)};
    ASSERT_TRUE(SetConsoleWindowInfo(screen_, TRUE, &window));
    ASSERT_TRUE(SetConsoleCursorPosition(screen_, COORD{0, top}));
    for (SHORT y = 0; y < rows; ++y) {
      DWORD done = 0;
      const std::string text = earlier(y, columns);
      WriteConsoleOutputCharacterA(screen_, text.data(), static_cast<DWORD>(text.size()), COORD{0, y}, &done);
    }
    const auto now = info();
    ASSERT_EQ(now.srWindow.Top, top);
    ASSERT_EQ(now.dwSize.X, columns);
  }
  // What shape() left in a row, without trailing blanks.
  static std::string earlier(SHORT row, SHORT columns = 80) {
    std::string text = "old " + std::to_string(row);
    if (columns > 80) text += std::string(80 - text.size(), ' ') + std::string(columns - 80, '~');
    return text;
  }
  CONSOLE_SCREEN_BUFFER_INFO info() {
    CONSOLE_SCREEN_BUFFER_INFO i{};
    GetConsoleScreenBufferInfo(screen_, &i);
    return i;
  }
  CONSOLE_CURSOR_INFO cursor_info() {
    CONSOLE_CURSOR_INFO i{};
    GetConsoleCursorInfo(screen_, &i);
    return i;
  }
  std::string cells(SHORT row, SHORT column, DWORD count) {
    std::string text(count, '\0');
    DWORD done = 0;
    ReadConsoleOutputCharacterA(screen_, text.data(), count, COORD{column, row}, &done);
    text.resize(done);
    return text;
  }
  std::vector<WORD> attributes(SHORT row, SHORT column, DWORD count) {
    std::vector<WORD> out(count);
    DWORD done = 0;
    ReadConsoleOutputAttribute(screen_, out.data(), count, COORD{column, row}, &done);
    out.resize(done);
    return out;
  }
  // A whole buffer row without its trailing blanks.
  std::string trimmed(SHORT row) {
    std::string text = cells(row, 0, static_cast<DWORD>(info().dwSize.X));
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  static constexpr WORD ATTRIBUTE = FOREGROUND_RED | FOREGROUND_GREEN | BACKGROUND_BLUE;  // yellow on blue
  HANDLE saved_output_ = nullptr;
  HANDLE screen_ = INVALID_HANDLE_VALUE;
  CONSOLE_SCREEN_BUFFER_INFO original_{};
  CONSOLE_CURSOR_INFO original_cursor_{};
  Win32Backend backend;
  Console console{backend};
};

TEST_F(ConsoleScreen, ClearPrintAndCursor) {
  shape(60);
  // The user's block cursor: its size belongs to the console and outlives
  // the program's visibility changes.
  const CONSOLE_CURSOR_INFO block{100, TRUE};
  ASSERT_TRUE(SetConsoleCursorInfo(screen_, &block));
  console.clear_screen();
  for (SHORT y = 0; y < 25; ++y) EXPECT_EQ(trimmed(y), "") << "window row " << y + 1;
  EXPECT_EQ(attributes(24, 0, 80), std::vector<WORD>(80, ATTRIBUTE));
  EXPECT_EQ(trimmed(25), "old 25") << "rows below the window keep their text";
  // Glyphs take the attribute of the moment, not the one the clear used.
  const WORD other = FOREGROUND_BLUE | FOREGROUND_INTENSITY | BACKGROUND_RED;
  SetConsoleTextAttribute(screen_, other);
  EXPECT_EQ(console.position_cursor(3, 5, 0), 0);
  EXPECT_EQ(cursor_info().dwSize, 100u) << "hidden, the cursor keeps its size";
  console.print_text("ab\xC4\tz", true);
  EXPECT_EQ(trimmed(2), "    ab\xC4 z");
  EXPECT_EQ(attributes(2, 4, 5), std::vector<WORD>(5, other));
  EXPECT_EQ(attributes(2, 0, 4), std::vector<WORD>(4, ATTRIBUTE)) << "cells not printed keep theirs";
  const auto now = info();
  EXPECT_EQ(now.dwCursorPosition.X, 0);
  EXPECT_EQ(now.dwCursorPosition.Y, 3);
  EXPECT_FALSE(cursor_info().bVisible);
  EXPECT_EQ(console.position_cursor(0, 81, 1), 1);
  EXPECT_FALSE(cursor_info().bVisible) << "a refused placement changes nothing";
  EXPECT_EQ(console.position_cursor(0, 0, 1), 0);
  EXPECT_TRUE(cursor_info().bVisible);
  EXPECT_EQ(cursor_info().dwSize, 100u) << "shown again, the cursor keeps its size";
}

// What tarnwick does first (clear, hide the cursor, print its header), in a
// console whose earlier output put the window down a taller and wider buffer
// and left the cursor elsewhere.
TEST_F(ConsoleScreen, FirstScreenOfARunWithTheWindowDownTheBuffer) {
  const SHORT top = 40, columns = 100;
  shape(100, top, columns);
  ASSERT_TRUE(SetConsoleCursorPosition(screen_, COORD{30, top + 10}));
  console.clear_screen();
  console.position_cursor(0, 0, 0);
  console.print_text("Title\r\n\xC4\xC4\xC4\xC4\xC4", true);

  const auto now = info();
  EXPECT_EQ(now.srWindow.Top, top) << "the window does not move";
  EXPECT_EQ(trimmed(top), "Title") << "the header starts on the window's first row";
  EXPECT_EQ(trimmed(top + 1), "\xC4\xC4\xC4\xC4\xC4");
  for (SHORT y = top + 2; y < top + 25; ++y) EXPECT_EQ(trimmed(y), "") << "window row " << y - top + 1;
  EXPECT_EQ(attributes(top + 24, 0, columns), std::vector<WORD>(columns, ATTRIBUTE));
  for (const SHORT y : {SHORT{0}, SHORT{top - 1}, SHORT{top + 25}, SHORT{99}})
    EXPECT_EQ(trimmed(y), earlier(y, columns)) << "buffer row " << y << " outside the window";
  EXPECT_EQ(now.dwCursorPosition.X, 0);
  EXPECT_EQ(now.dwCursorPosition.Y, top + 2);
  EXPECT_FALSE(cursor_info().bVisible);
}

TEST_F(ConsoleScreen, ScrollingMovesTheWindowWhileBufferRowsLieBelow) {
  shape(26);
  console.clear_screen();
  console.position_cursor(25, 1, -1);
  console.print_text("bottom", true);
  auto now = info();
  EXPECT_EQ(now.srWindow.Top, 1) << "the window moved down over the last buffer row";
  EXPECT_EQ(trimmed(24), "bottom");
  EXPECT_EQ(trimmed(25), "old 25");
  EXPECT_EQ(now.dwCursorPosition.Y, 25);
  EXPECT_EQ(now.dwCursorPosition.X, 0);

  // Now at the buffer's last row: the contents move up.
  console.print_text("next", true);
  now = info();
  EXPECT_EQ(now.srWindow.Top, 1);
  EXPECT_EQ(trimmed(23), "bottom");
  // The row the window moved over kept its text; "next" was placed over it.
  EXPECT_EQ(trimmed(24), "next25");
  EXPECT_EQ(trimmed(25), "");
  EXPECT_EQ(attributes(25, 0, 80), std::vector<WORD>(80, ATTRIBUTE)) << "freed row blank in the attribute";
  EXPECT_EQ(now.dwCursorPosition.Y, 25);
}

TEST_F(ConsoleScreen, TextEndingInTheBottomRightCellScrollsOnlyWithMore) {
  shape(25);
  console.clear_screen();
  console.position_cursor(25, 1, -1);
  console.print_text(std::string(80, 'x'), false);
  auto now = info();
  EXPECT_EQ(trimmed(24), std::string(80, 'x'));
  EXPECT_EQ(now.dwCursorPosition.X, 79);
  EXPECT_EQ(now.dwCursorPosition.Y, 24);
  console.print_text("y", false);
  EXPECT_EQ(trimmed(23), std::string(80, 'x'));
  EXPECT_EQ(trimmed(24), "y");
  now = info();
  EXPECT_EQ(now.dwCursorPosition.X, 1);
  EXPECT_EQ(now.dwCursorPosition.Y, 24);
}

// The user shrank the buffer during the run: the print area fixed at the
// start reaches below it, and a glyph placed there is refused. That drops the
// rest of its own write only; the next write shows again.
TEST_F(ConsoleScreen, RefusedPlacementDropsOnlyItsOwnWrite) {
  shape(25);
  console.clear_screen();
  const SMALL_RECT smaller{0, 0, 79, 9};
  ASSERT_TRUE(SetConsoleWindowInfo(screen_, TRUE, &smaller));
  ASSERT_TRUE(SetConsoleScreenBufferSize(screen_, COORD{80, 10}));
  EXPECT_EQ(console.position_cursor(10, 1, -1), 0);
  console.print_text("\nlost", false);  // its glyphs would go on row 11
  for (SHORT y = 0; y < 10; ++y) EXPECT_EQ(trimmed(y), "") << "buffer row " << y;
  console.print_text("shown", false);
  EXPECT_EQ(trimmed(9), "shown");
}

// Standard output redirected to a pipe while standard input is the console
// ("tarnwick ... > log.txt" typed in a console window): output is decided by
// the output handle, and the pipe gets the plain bytes.
TEST(ConsoleInputOutputToAPipe, OutputIsThePlainByteStream) {
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  const HANDLE saved_output = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, write_end);
  Win32Backend backend;
  Console console{backend};
  console.clear_screen();
  const std::int32_t placed = console.position_cursor(3, 5, 0);
  console.print_text("abc\tz\x08", true);
  SetStdHandle(STD_OUTPUT_HANDLE, saved_output);
  CloseHandle(write_end);
  std::string bytes;
  char chunk[64];
  DWORD got = 0;
  while (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(read_end);

  EXPECT_TRUE(backend.input_is_console());
  EXPECT_FALSE(backend.output_is_console());
  EXPECT_EQ(placed, 0);
  EXPECT_EQ(bytes, "abc\tz\x08\r\n") << "nothing for the clear or the placement, no byte interpreted";
}

}  // namespace
}  // namespace console

int main(int argc, char** argv) {
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
    std::fprintf(stderr,
                 "win32_console_test: standard input is not a console; run this test on a terminal "
                 "(under Wine a program gets a console only on one)\n");
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
