// The Windows console backend on a real console: key events written into this
// program's own console input (WriteConsoleInputA) and seen by key_pressed and
// the pauses; cells, attributes, cursor and scrolling read back from the
// screen buffer.
//
// Needs a console on standard input. Under Wine a program gets one only when
// it runs on a terminal (wine_console_test runs this one on a
// pseudo-terminal); without one it says so and fails.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core.h"
#include "win32_backend.h"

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
// gives the test's own standard output back at the end.
class ConsoleScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_output_ = GetStdHandle(STD_OUTPUT_HANDLE);
    screen_ = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(screen_, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetConsoleScreenBufferInfo(screen_, &original_));
    SetStdHandle(STD_OUTPUT_HANDLE, screen_);
    SetConsoleTextAttribute(screen_, ATTRIBUTE);
  }
  void TearDown() override {
    SetStdHandle(STD_OUTPUT_HANDLE, saved_output_);
    SetConsoleTextAttribute(screen_, original_.wAttributes);
    CloseHandle(screen_);
  }

  // A buffer of `rows` rows with the 25-row window at its top.
  void shape(SHORT rows) {
    const SMALL_RECT top{0, 0, 79, 24};
    SetConsoleWindowInfo(screen_, TRUE, &top);
    ASSERT_TRUE(SetConsoleScreenBufferSize(screen_, COORD{80, rows}));
    ASSERT_TRUE(SetConsoleWindowInfo(screen_, TRUE, &top));
    // Earlier text in every row.
    for (SHORT y = 0; y < rows; ++y) {
      DWORD done = 0;
      const std::string text = "old " + std::to_string(y);
      WriteConsoleOutputCharacterA(screen_, text.data(), static_cast<DWORD>(text.size()), COORD{0, y}, &done);
    }
  }
  CONSOLE_SCREEN_BUFFER_INFO info() {
    CONSOLE_SCREEN_BUFFER_INFO i{};
    GetConsoleScreenBufferInfo(screen_, &i);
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
  std::string trimmed(SHORT row) {
    std::string text = cells(row, 0, 80);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  static constexpr WORD ATTRIBUTE = FOREGROUND_RED | FOREGROUND_GREEN | BACKGROUND_BLUE;  // yellow on blue
  HANDLE saved_output_ = nullptr;
  HANDLE screen_ = INVALID_HANDLE_VALUE;
  CONSOLE_SCREEN_BUFFER_INFO original_{};
  Win32Backend backend;
  Console console{backend};
};

TEST_F(ConsoleScreen, ClearPrintAndCursor) {
  shape(60);
  console.clear_screen();
  for (SHORT y = 0; y < 25; ++y) EXPECT_EQ(trimmed(y), "") << "window row " << y + 1;
  EXPECT_EQ(attributes(24, 0, 80), std::vector<WORD>(80, ATTRIBUTE));
  EXPECT_EQ(trimmed(25), "old 25") << "rows below the window keep their text";
  EXPECT_EQ(console.position_cursor(3, 5, 0), 0);
  console.print_text("ab\xC4\tz", true);
  EXPECT_EQ(trimmed(2), "    ab\xC4 z");
  EXPECT_EQ(attributes(2, 4, 5), std::vector<WORD>(5, ATTRIBUTE));
  const auto now = info();
  EXPECT_EQ(now.dwCursorPosition.X, 0);
  EXPECT_EQ(now.dwCursorPosition.Y, 3);
  CONSOLE_CURSOR_INFO cursor{};
  ASSERT_TRUE(GetConsoleCursorInfo(screen_, &cursor));
  EXPECT_FALSE(cursor.bVisible);
  EXPECT_EQ(console.position_cursor(0, 81, 1), 1);
  ASSERT_TRUE(GetConsoleCursorInfo(screen_, &cursor));
  EXPECT_FALSE(cursor.bVisible) << "a refused placement changes nothing";
  EXPECT_EQ(console.position_cursor(0, 0, 1), 0);
  ASSERT_TRUE(GetConsoleCursorInfo(screen_, &cursor));
  EXPECT_TRUE(cursor.bVisible);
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
