// Which Windows console key events are key presses.
//
// The Windows console delivers every key going down or up as a key event
// record. KeyPressRules decides, one event at a time and in the order they
// arrive, which of them the console records as key presses:
//
// - A key-down event with a repeat count of at least 1 is a key press when it
//   brings a character (its character byte is not 0), or when it brings none
//   and is one of these keys under the modifier that counts (Alt if an Alt key
//   is held, else Ctrl if a Ctrl key is held, else Shift if a Shift key is
//   held, else none):
//     F1 to F12                                         with any modifier or none
//     the grey Insert, Delete, Home, End, Page Up,
//     Page Down and arrows, keypad Enter, keypad slash  with any modifier or none
//     the keypad's cursor and editing keys (Num Lock off),
//     keypad 5                                          with none or Ctrl
//     keypad 5                                          also with Alt
//   Nothing else without a character counts: Shift, Ctrl, Alt and the lock
//   keys on their own, the Windows and menu keys, other combinations. A
//   key-down counts once whatever its repeat count; auto-repeats arrive as
//   further key-down events. Releases count for nothing, except for:
// - The Alt composition. While Alt alone is held (an Alt key, neither Ctrl nor
//   Shift), each key-down of a keypad digit key makes the number being
//   composed ten times larger plus the digit; other events while Alt alone is
//   held leave it alone. Once Alt alone is no longer held, the first event
//   that is a release or a key-down that is not itself a key press (normally
//   the release of Alt) records one key press whose character is the low byte
//   of the number, and the composition ends; a key-down that is itself a key
//   press ends it without recording the number.
//
// The record of a composed character is made up: the key that types the
// character on the keyboard layout, found through the layout's VkKeyScanA and
// MapVirtualKeyA. So is the record of the close key (Alt+F4).
//
// Platform-neutral: the event record is mirrored here, and the two layout
// functions are reached through KeyboardLayout, so every build compiles and
// tests these rules.
#pragma once

#include <cstdint>
#include <optional>

#include "backend.h"

namespace console {

// The fields of a Windows KEY_EVENT_RECORD that the rules look at.
struct KeyEvent {
  bool key_down = false;           // bKeyDown
  std::uint16_t repeat_count = 0;  // wRepeatCount
  std::uint16_t virtual_key = 0;   // wVirtualKeyCode
  std::uint16_t scan_code = 0;     // wVirtualScanCode
  std::uint8_t character = 0;      // uChar.AsciiChar, as a byte
  std::uint32_t control_keys = 0;  // dwControlKeyState
};

// The two keyboard-layout functions of USER32 that made-up records need.
class KeyboardLayout {
 public:
  // VkKeyScanA: low byte the virtual key that types `character`, high byte
  // the shift state it needs (1 Shift, 2 Ctrl, 4 Alt); -1 when no key does.
  virtual std::int16_t vk_key_scan(char character) = 0;
  // MapVirtualKeyA with MAPVK_VK_TO_VSC (0): the scan code of a virtual key,
  // 0 when there is none.
  virtual std::uint32_t scan_code_of(std::uint16_t virtual_key) = 0;

 protected:
  ~KeyboardLayout() = default;
};

// Whether a key event on its own is a key press (the first rule above).
bool is_key_press(const KeyEvent& event);

// The digit of a keypad digit key (with Num Lock on or off), or -1.
int keypad_digit(const KeyEvent& event);

// The record of the key press that stands for the console being closed:
// Alt+F4.
KeyRecord close_key_record(KeyboardLayout& layout);

class KeyPressRules {
 public:
  explicit KeyPressRules(KeyboardLayout& layout) : layout_(layout) {}

  // Takes the next key event of the console's input; returns the key press it
  // records, if any (never more than one).
  std::optional<KeyRecord> on_key_event(const KeyEvent& event);

  // Whether an Alt composition is under way, and its number so far.
  bool composing() const { return composing_; }
  unsigned composed() const { return number_; }

 private:
  KeyRecord composed_record() const;

  KeyboardLayout& layout_;
  bool composing_ = false;
  unsigned number_ = 0;
};

}  // namespace console
