/*
 * Sorts console key events into presses and non-presses and turns each event into at most one key
 * record. KeyPressRules::on_key_event first judges the event on its own with is_key_press, then
 * runs it through the Alt composition, whose state is composing_ and number_. When a composition
 * ends without a press, composed_record asks the keyboard layout which key types the character.
 * Events must come in arrival order, since a digit's weight depends on the digits after it.
 */
#include "key_events.h"

namespace console {

namespace {

constexpr std::uint32_t ALT_KEYS = control_key::LEFT_ALT | control_key::RIGHT_ALT;
constexpr std::uint32_t CTRL_KEYS = control_key::LEFT_CTRL | control_key::RIGHT_CTRL;

enum class Modifier { none, shift, ctrl, alt };

// Alt outranks Ctrl, which outranks Shift.
Modifier modifier_that_counts(std::uint32_t control_keys) {
  // AltGr arrives as left Ctrl plus right Alt, so it counts as Alt here, yet alt_alone rejects it
  // because of the Ctrl bit.
  if (control_keys & ALT_KEYS) return Modifier::alt;
  if (control_keys & CTRL_KEYS) return Modifier::ctrl;
  if (control_keys & control_key::SHIFT) return Modifier::shift;
  return Modifier::none;
}

bool alt_alone(std::uint32_t control_keys) {
  return (control_keys & ALT_KEYS) && !(control_keys & (CTRL_KEYS | control_key::SHIFT));
}

bool is_cursor_or_editing_key(std::uint16_t virtual_key) {
  switch (virtual_key) {
    case vk::INSERT:
    case vk::DELETE_:
    case vk::HOME:
    case vk::END:
    case vk::PRIOR:
    case vk::NEXT:
    case vk::LEFT:
    case vk::UP:
    case vk::RIGHT:
    case vk::DOWN:
      return true;
    default:
      return false;
  }
}

bool is_enhanced(const KeyEvent& event) { return (event.control_keys & control_key::ENHANCED) != 0; }

// Keys that count with any modifier or none: the F-keys; the grey cursor and
// editing keys, keypad Enter and keypad slash (all "enhanced" keys; their
// keypad twins are not).
bool counts_with_any_modifier(const KeyEvent& event) {
  const std::uint16_t key = event.virtual_key;
  if (key >= vk::F1 && key <= vk::F12) return true;
  if (key == vk::DIVIDE) return true;
  if (!is_enhanced(event)) return false;
  return is_cursor_or_editing_key(key) || key == vk::RETURN;
}

// Keypad 5 is VK_CLEAR with Num Lock off and VK_NUMPAD5 with it on.
bool is_keypad_5(const KeyEvent& event) {
  return !is_enhanced(event) && (event.virtual_key == vk::CLEAR || event.virtual_key == vk::NUMPAD5);
}

}  // namespace

bool is_key_press(const KeyEvent& event) {
  if (!event.key_down || event.repeat_count < 1) return false;
  if (event.character != 0) return true;
  if (counts_with_any_modifier(event)) return true;
  const Modifier modifier = modifier_that_counts(event.control_keys);
  if (is_keypad_5(event))
    return modifier == Modifier::none || modifier == Modifier::ctrl || modifier == Modifier::alt;
  // With Alt alone these keys feed the composition, and counting them here would record a press
  // for each digit as well.
  if (!is_enhanced(event) && is_cursor_or_editing_key(event.virtual_key))
    return modifier == Modifier::none || modifier == Modifier::ctrl;
  return false;
}

int keypad_digit(const KeyEvent& event) {
  const std::uint16_t key = event.virtual_key;
  if (key >= vk::NUMPAD0 && key <= vk::NUMPAD9) return key - vk::NUMPAD0;
  // The grey keys share these virtual keys, so without this test Alt with a grey arrow would add a
  // digit.
  if (is_enhanced(event)) return -1;
  // With Num Lock off the digit keys report their cursor and editing keys.
  constexpr std::uint16_t NUM_LOCK_OFF[10] = {vk::INSERT, vk::END,   vk::DOWN, vk::NEXT, vk::LEFT,
                                              vk::CLEAR,  vk::RIGHT, vk::HOME, vk::UP,   vk::PRIOR};
  for (int digit = 0; digit < 10; ++digit)
    if (key == NUM_LOCK_OFF[digit]) return digit;
  return -1;
}

KeyRecord close_key_record(KeyboardLayout& layout) {
  return KeyRecord{vk::F4, static_cast<std::uint16_t>(layout.scan_code_of(vk::F4)), 0, control_key::LEFT_ALT};
}

KeyRecord KeyPressRules::composed_record() const {
  const auto character = static_cast<std::uint8_t>(number_ & 0xFF);
  KeyRecord record{0, 0, character, 0};
  const std::int16_t scan = layout_.vk_key_scan(static_cast<char>(character));
  // Must come before the split: -1 would otherwise read as key 0xFF with all three modifiers set.
  if (scan == -1) return record;  // no key of the layout types it
  record.virtual_key = static_cast<std::uint16_t>(scan & 0xFF);
  record.scan_code = static_cast<std::uint16_t>(layout_.scan_code_of(record.virtual_key));
  // A result of 0x0141, for example, splits into key 0x41 and shift state 1, which sets SHIFT.
  const int shift_state = (scan >> 8) & 0xFF;
  if (shift_state & 1) record.control_keys |= control_key::SHIFT;
  if (shift_state & 2) record.control_keys |= control_key::LEFT_CTRL;
  if (shift_state & 4) record.control_keys |= control_key::LEFT_ALT;
  return record;
}

std::optional<KeyRecord> KeyPressRules::on_key_event(const KeyEvent& event) {
  const bool press = is_key_press(event);
  const KeyRecord own{event.virtual_key, event.scan_code, event.character, event.control_keys};

  if (alt_alone(event.control_keys)) {
    // Releases are skipped, or each digit would count twice. Alt held with keypad 6 and then 5
    // gives 6, then 6 * 10 + 5 = 65, and the release of Alt records character 65.
    if (event.key_down) {
      const int digit = keypad_digit(event);
      if (digit >= 0) {
        // Unsigned arithmetic wraps, which keeps the low byte right.
        number_ = (composing_ ? number_ : 0) * 10 + static_cast<unsigned>(digit);
        composing_ = true;
      }
    }
  } else if (composing_) {
    // number_ stays for composed_record to read; the next composition restarts from 0 because
    // composing_ is false.
    composing_ = false;
    if (!press) return composed_record();
  }
  if (press) return own;
  return std::nullopt;
}

}  // namespace console
