// Which Windows console key events are key presses, on tables of event
// records. Built and run by the Linux build and, under Wine, by the Windows
// build.
#include "key_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace console {
namespace {

namespace ck = control_key;

// ALT and CTRL stand for the left-hand keys; rows that mean the right-hand ones write
// ck::RIGHT_ALT or ck::RIGHT_CTRL, so both sides of the keyboard get tested.
constexpr std::uint32_t ALT = ck::LEFT_ALT;
constexpr std::uint32_t CTRL = ck::LEFT_CTRL;
constexpr std::uint32_t SHIFT = ck::SHIFT;
// This flag alone separates the grey keys from the keypad keys that share their codes: vk::HOME
// with GREY is the grey Home, without it keypad 7 with Num Lock off.
constexpr std::uint32_t GREY = ck::ENHANCED;

// The scan code is fixed at 0, so a record copied from an event shows scan 0, while composed ones
// for A and B show the layout's 0x1E and 0x30. The cast through uint8_t keeps a byte such as 0xC4
// at 196 where char is signed.
KeyEvent down(std::uint16_t key, std::uint32_t control = 0, char character = 0, std::uint16_t repeat = 1) {
  return KeyEvent{true, repeat, key, 0, static_cast<std::uint8_t>(character), control};
}
// The repeat count stays 1, so a release that is refused is refused for being a release and not
// for a count of 0.
KeyEvent up(std::uint16_t key, std::uint32_t control = 0, char character = 0) {
  return KeyEvent{false, 1, key, 0, static_cast<std::uint8_t>(character), control};
}

// Characters are printed as numbers because many are 0 or control codes, which would be unreadable
// in a failure message; 'B' shows as 66.
std::string describe(const KeyRecord& r) {
  return "{vk " + std::to_string(r.virtual_key) + ", scan " + std::to_string(r.scan_code) + ", char " +
         std::to_string(r.character) + ", control " + std::to_string(r.control_keys) + "}";
}
std::string describe(const std::vector<KeyRecord>& records) {
  std::string out;
  for (const auto& r : records) out += describe(r) + " ";
  return out;
}

// A US keyboard, as far as the tests need it.
class FakeLayout final : public KeyboardLayout {
 public:
  // The result is packed as Windows' VkKeyScan does it: virtual key in the low byte, shift state
  // in the high byte, 1 for Shift and 2 for Ctrl. So 'a' gives 0x0041, 'B' gives 0x0142, and -1
  // means that no key types the character, as for '_'.
  std::int16_t vk_key_scan(char character) override {
    if (character >= 'a' && character <= 'z') return static_cast<std::int16_t>(character - 'a' + 'A');
    if (character >= 'A' && character <= 'Z') return static_cast<std::int16_t>(0x100 | character);  // Shift
    if (character == '\x01') return 0x0241;                                                         // Ctrl+A
    return -1;
  }
  // Knows the keys whose scan codes the expected records name: A and B for composed characters, F4
  // for the close key. Other keys give 0.
  std::uint32_t scan_code_of(std::uint16_t virtual_key) override {
    if (virtual_key == 'A') return 0x1E;
    if (virtual_key == 'B') return 0x30;
    if (virtual_key == vk::F4) return 0x3E;
    return 0;
  }
};

// What one event on its own is, with no composition under way.
TEST(KeyPress, SingleEvents) {
  struct Case {
    const char* what;
    KeyEvent event;
    bool press;
  };
  // A row with a non-zero character is a press on key-down unless its repeat count is 0. Rows with
  // character 0 depend on the key code, the GREY flag and the modifiers; Num Lock is set in some
  // of them but does not count as a modifier.
  const Case cases[] = {
      // Characters, whatever the key and the modifiers.
      {"letter", down('A', 0, 'a'), true},
      {"letter with Shift", down('A', SHIFT, 'A'), true},
      {"Ctrl+letter", down('A', CTRL, '\x01'), true},
      {"Enter", down(vk::RETURN, 0, '\r'), true},
      {"byte above 0x7F", down(0xDE, 0, '\xC4'), true},
      {"letter held: repeat count 5", down('A', 0, 'a', 5), true},
      {"repeat count 0", down('A', 0, 'a', 0), false},
      {"letter released", up('A', 0, 'a'), false},

      // F-keys with any modifier.
      {"F1", down(vk::F1), true},
      {"Shift+F5", down(vk::F1 + 4, SHIFT), true},
      {"Ctrl+F11", down(vk::F1 + 10, ck::RIGHT_CTRL), true},
      {"Alt+F12", down(vk::F12, ck::RIGHT_ALT), true},
      {"Ctrl+Alt+Shift+F3", down(vk::F1 + 2, ALT | CTRL | SHIFT), true},
      {"F13 is not one of them", down(vk::F12 + 1), false},
      {"F1 released", up(vk::F1), false},

      // The grey keys (enhanced), keypad Enter and keypad slash, with any modifier.
      {"grey Insert", down(vk::INSERT, GREY), true},
      {"grey Delete with Shift", down(vk::DELETE_, GREY | SHIFT), true},
      {"grey Home with Ctrl", down(vk::HOME, GREY | CTRL), true},
      {"grey End with Alt", down(vk::END, GREY | ALT), true},
      {"grey Page Up with Alt", down(vk::PRIOR, GREY | ck::RIGHT_ALT), true},
      {"grey Page Down with Shift", down(vk::NEXT, GREY | SHIFT), true},
      {"left arrow", down(vk::LEFT, GREY), true},
      {"up arrow with Alt", down(vk::UP, GREY | ALT), true},
      {"right arrow with Ctrl", down(vk::RIGHT, GREY | CTRL), true},
      {"down arrow with Shift", down(vk::DOWN, GREY | SHIFT), true},
      {"keypad Enter without a character (Alt)", down(vk::RETURN, GREY | ALT), true},
      {"keypad slash without a character (Alt)", down(vk::DIVIDE, GREY | ALT), true},
      {"grey arrow released", up(vk::LEFT, GREY), false},

      // The keypad's cursor and editing keys and keypad 5: none or Ctrl; keypad 5 also Alt.
      {"keypad Home", down(vk::HOME), true},
      {"keypad End with Ctrl", down(vk::END, CTRL), true},
      {"keypad Insert with Shift", down(vk::INSERT, SHIFT), false},
      {"keypad Delete with Alt", down(vk::DELETE_, ck::RIGHT_ALT), false},
      {"keypad up with Shift", down(vk::UP, SHIFT), false},
      {"keypad 5", down(vk::CLEAR), true},
      {"keypad 5 with Ctrl", down(vk::CLEAR, ck::RIGHT_CTRL), true},
      {"keypad 5 with Alt", down(vk::CLEAR, ALT), true},
      {"keypad 5 with Shift", down(vk::CLEAR, SHIFT), false},
      {"keypad 5 with Num Lock on and Ctrl", down(vk::NUMPAD5, CTRL | ck::NUM_LOCK), true},
      {"keypad 7 with Num Lock on and Ctrl", down(vk::NUMPAD0 + 7, CTRL | ck::NUM_LOCK), false},
      // The modifier that counts: Alt over Ctrl over Shift.
      {"keypad Home with Ctrl+Shift (Ctrl counts)", down(vk::HOME, CTRL | SHIFT), true},
      {"keypad Home with Ctrl+Alt (Alt counts)", down(vk::HOME, CTRL | ALT), false},
      {"keypad 5 with Alt+Shift (Alt counts)", down(vk::CLEAR, ALT | SHIFT), true},
      {"keypad 5 with Ctrl+Shift (Ctrl counts)", down(vk::CLEAR, CTRL | SHIFT), true},

      // Keys that bring no character and are not in the lists.
      {"Shift alone", down(vk::SHIFT, SHIFT), false},
      {"Ctrl alone", down(vk::CONTROL, CTRL), false},
      {"Alt alone", down(vk::MENU, ALT), false},
      {"Caps Lock", down(vk::CAPITAL, ck::CAPS_LOCK), false},
      {"Num Lock", down(vk::NUMLOCK, GREY | ck::NUM_LOCK), false},
      {"Scroll Lock", down(vk::SCROLL, ck::SCROLL_LOCK), false},
      {"Windows key", down(vk::LWIN, GREY), false},
      {"menu key", down(vk::APPS, GREY), false},
      {"Ctrl+2 without a character", down('2', CTRL), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The verdict is checked twice: here by the stateless function, then through KeyPressRules,
    // which must agree as long as no composition is under way.
    EXPECT_EQ(is_key_press(c.event), c.press);
    FakeLayout layout;
    // Fresh rules for each row keep an Alt row from leaving state behind that the next row would
    // inherit. The layout is declared first and so outlives the rules built on it.
    KeyPressRules rules(layout);
    const auto recorded = rules.on_key_event(c.event);
    // ASSERT, because the next check dereferences the optional; a mismatch ends the whole test at
    // that row, which the trace names.
    ASSERT_EQ(recorded.has_value(), c.press);
    if (c.press) {
      // Key, scan code, character and control keys pass through unchanged, but the repeat count
      // has no place in the record: the letter held with count 5 yields one record, the same as
      // with count 1.
      EXPECT_EQ(*recorded,
                (KeyRecord{c.event.virtual_key, c.event.scan_code, c.event.character, c.event.control_keys}));
    }
  }
}

TEST(KeyPress, KeypadDigits) {
  // The index is the digit: Insert at 0, Clear at 5, Page Up at 9. The loop compares against the
  // index, so the order must not change.
  const std::uint16_t num_lock_off[] = {vk::INSERT, vk::END,   vk::DOWN, vk::NEXT, vk::LEFT,
                                        vk::CLEAR,  vk::RIGHT, vk::HOME, vk::UP,   vk::PRIOR};
  for (int digit = 0; digit <= 9; ++digit) {
    SCOPED_TRACE(digit);
    EXPECT_EQ(keypad_digit(down(num_lock_off[digit], ALT)), digit);
    EXPECT_EQ(keypad_digit(down(static_cast<std::uint16_t>(vk::NUMPAD0 + digit), ALT | ck::NUM_LOCK)), digit);
    // The grey twins are no digits.
    EXPECT_EQ(keypad_digit(down(num_lock_off[digit], ALT | GREY)), -1);
  }
  // Delete belongs to the keypad but stands for no digit.
  EXPECT_EQ(keypad_digit(down(vk::DELETE_, ALT)), -1);
  // The 1 of the main key row has its own key code, so carrying the character '1' does not make it
  // a keypad digit.
  EXPECT_EQ(keypad_digit(down('1', ALT, '1')), -1);
}

// Sequences of events, with the key presses they record, in order.
TEST(KeyPress, AltComposition) {
  // Releases keep the ALT bit as well, since Alt is still held; without it the release of a digit
  // would end the composition early.
  const auto numpad = [](int digit, bool key_down = true) {
    const auto key = static_cast<std::uint16_t>(vk::NUMPAD0 + digit);
    return key_down ? down(key, ALT | ck::NUM_LOCK) : up(key, ALT | ck::NUM_LOCK);
  };
  const KeyEvent alt_down = down(vk::MENU, ALT);
  // The control state is the one after the change, so the release of Alt no longer carries ALT.
  // That missing bit is what ends a composition.
  const KeyEvent alt_up = up(vk::MENU);
  // Traced: 66 is 'B', the layout answers 0x0142, so the key is 0x42, the high byte 1 becomes
  // SHIFT, and the scan code of that key is 0x30.
  const KeyRecord composed_B{'B', 0x30, 'B', SHIFT};  // the layout's key for 'B'
  const KeyRecord composed_a{'A', 0x1E, 'a', 0};
  struct Case {
    const char* what;
    std::vector<KeyEvent> events;
    std::vector<KeyRecord> recorded;
  };
  // Each digit multiplies the number by ten and adds itself; the low byte is recorded, so 322 -
  // 256 = 66, and 768 = 3 * 256 gives 0, which is still a record, unlike no digit at all. The
  // control keys come from the layout, not from what is held: right Alt with 1 gives character 1,
  // answered 0x0241, hence key A with CTRL. Characters without a key, such as 95 and 200, keep key
  // and scan code 0.
  const std::vector<Case> cases = {
      {"Alt 6 6 with Num Lock on, ended by the release of Alt",
       {alt_down, numpad(6), numpad(6, false), numpad(6), numpad(6, false), alt_up},
       {composed_B}},
      {"Alt 6 6 with Num Lock off (keypad Right)",
       {alt_down, down(vk::RIGHT, ALT), up(vk::RIGHT, ALT), down(vk::RIGHT, ALT), up(vk::RIGHT, ALT), alt_up},
       {composed_B}},
      // Keypad 5 under Alt is a key press of its own, and a digit.
      {"Alt 9 5 with Num Lock on",
       {alt_down, numpad(9), numpad(5), alt_up},
       {KeyRecord{vk::NUMPAD5, 0, 0, ALT | ck::NUM_LOCK}, {0, 0, '_', 0}}},
      {"Alt 9 5 with Num Lock off (keypad Page Up and 5)",
       {alt_down, down(vk::PRIOR, ALT), down(vk::CLEAR, ALT), alt_up},
       {KeyRecord{vk::CLEAR, 0, 0, ALT}, {0, 0, '_', 0}}},
      {"Alt repeats and digit releases leave the number alone",
       {alt_down, numpad(6), alt_down, alt_down, numpad(6, false), alt_down, numpad(6), alt_down, alt_up},
       {composed_B}},
      {"the low byte of the number: 322 is 66",
       {alt_down, numpad(3), numpad(2), numpad(2), alt_up},
       {composed_B}},
      {"leading zeros", {alt_down, numpad(0), numpad(0), numpad(9), numpad(7), alt_up}, {composed_a}},
      {"a number whose low byte is 0 records character 0",
       {alt_down, numpad(7), numpad(6), numpad(8), alt_up},
       {{0, 0, 0, 0}}},
      {"a character no key of the layout types",
       {alt_down, numpad(2), numpad(0), numpad(0), alt_up},
       {{0, 0, 200, 0}}},
      {"Ctrl going down ends it: Alt is no longer alone",
       {alt_down, numpad(6), numpad(6), down(vk::CONTROL, ALT | CTRL), up(vk::CONTROL, ALT), alt_up},
       {composed_B}},
      {"Shift going down ends it too",
       {alt_down, numpad(6), numpad(6), down(vk::SHIFT, ALT | SHIFT), alt_up},
       {composed_B}},
      {"a key press ends it without the number",
       {alt_down, numpad(6), numpad(6), down('B', ALT | SHIFT, 'B'), alt_up},
       {{'B', 0, 'B', ALT | SHIFT}}},
      {"an F-key under Alt alone is a key press and leaves the number alone",
       {alt_down, numpad(6), down(vk::F1 + 1, ALT), numpad(6), alt_up},
       {{vk::F1 + 1, 0, 0, ALT}, composed_B}},
      {"the grey keys are no digits",
       {alt_down, numpad(6), down(vk::LEFT, ALT | GREY), numpad(6), alt_up},
       {{vk::LEFT, 0, 0, ALT | GREY}, composed_B}},
      {"Alt and Ctrl together compose nothing",
       {down(vk::MENU, ALT | CTRL), down(vk::NUMPAD0 + 6, ALT | CTRL), down(vk::NUMPAD0 + 6, ALT | CTRL),
        up(vk::MENU, CTRL), up(vk::CONTROL)},
       {}},
      {"Alt pressed and released with no digit records nothing", {alt_down, alt_up}, {}},
      {"a second composition starts from zero",
       {alt_down, numpad(6), numpad(6), alt_up, alt_down, numpad(9), numpad(7), alt_up},
       {composed_B, composed_a}},
      {"right Alt composes as well",
       {down(vk::MENU, ck::RIGHT_ALT), down(vk::NUMPAD0 + 1, ck::RIGHT_ALT), up(vk::MENU)},
       {{'A', 0x1E, 1, CTRL}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLayout layout;
    KeyPressRules rules(layout);
    std::vector<KeyRecord> recorded;
    // One event yields at most one record, so a B pressed while 66 is pending records the B and
    // the number is dropped. Releases are fed in too, since the release of Alt is what usually
    // delivers the composed character.
    for (const auto& event : c.events)
      if (const auto key = rules.on_key_event(event)) recorded.push_back(*key);
    EXPECT_EQ(recorded, c.recorded) << "recorded: " << describe(recorded)
                                    << "\nexpected: " << describe(c.recorded);
    // Whichever way the sequence ended, no composition may stay open to swallow or alter later
    // keys.
    EXPECT_FALSE(rules.composing());
  }
}

TEST(KeyPress, CompositionEndsAtTheFirstEventWithoutAltAlone) {
  FakeLayout layout;
  KeyPressRules rules(layout);
  rules.on_key_event(down(vk::MENU, ALT));
  // Keypad digits under Alt record nothing yet; they build up the number, here 4 * 10 + 2 = 42.
  rules.on_key_event(down(vk::NUMPAD0 + 4, ALT));
  rules.on_key_event(down(vk::NUMPAD0 + 2, ALT));
  EXPECT_TRUE(rules.composing());
  EXPECT_EQ(rules.composed(), 42u);
  // The release of a key while Alt is no longer held.
  EXPECT_EQ(rules.on_key_event(up(vk::NUMPAD0 + 2)), (KeyRecord{0, 0, 42, 0}));
  // The number was handed out by the digit's release, so the state must already be cleared, or the
  // release of Alt would record 42 a second time.
  EXPECT_FALSE(rules.composing());
  // The release of Alt that follows records nothing more.
  EXPECT_EQ(rules.on_key_event(up(vk::MENU)), std::nullopt);
}

TEST(KeyPress, CloseKeyIsAltF4) {
  FakeLayout layout;
  // The scan code is looked up in the layout, 0x3E here; the character is 0 and the modifier is
  // left Alt.
  EXPECT_EQ(close_key_record(layout), (KeyRecord{vk::F4, 0x3E, 0, ck::LEFT_ALT}));
}

}  // namespace
}  // namespace console
