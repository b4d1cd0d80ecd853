// The codes a KeyRecord (backend.h) holds: Windows virtual-key codes and
// dwControlKeyState flags. Both backends record key presses in these terms,
// the Windows backend as the console reports them and the terminal backend by
// translating what a terminal sends, so that a key reads the same on either.
//
// The names leave out Windows' VK_ and _PRESSED parts: <windows.h> defines
// those as macros.
#pragma once

#include <cstdint>

namespace console {

// dwControlKeyState flags.
namespace control_key {
inline constexpr std::uint32_t RIGHT_ALT = 0x0001;
inline constexpr std::uint32_t LEFT_ALT = 0x0002;
inline constexpr std::uint32_t RIGHT_CTRL = 0x0004;
inline constexpr std::uint32_t LEFT_CTRL = 0x0008;
inline constexpr std::uint32_t SHIFT = 0x0010;
inline constexpr std::uint32_t NUM_LOCK = 0x0020;
inline constexpr std::uint32_t SCROLL_LOCK = 0x0040;
inline constexpr std::uint32_t CAPS_LOCK = 0x0080;
inline constexpr std::uint32_t ENHANCED = 0x0100;  // a grey key, keypad Enter or keypad slash
}  // namespace control_key

// Virtual-key codes.
namespace vk {
inline constexpr std::uint16_t BACK = 0x08;  // Backspace
inline constexpr std::uint16_t TAB = 0x09;
inline constexpr std::uint16_t CLEAR = 0x0C;  // keypad 5 with Num Lock off
inline constexpr std::uint16_t RETURN = 0x0D;
inline constexpr std::uint16_t SHIFT = 0x10;
inline constexpr std::uint16_t CONTROL = 0x11;
inline constexpr std::uint16_t MENU = 0x12;  // Alt
inline constexpr std::uint16_t CAPITAL = 0x14;
inline constexpr std::uint16_t ESCAPE = 0x1B;
inline constexpr std::uint16_t SPACE = 0x20;
inline constexpr std::uint16_t PRIOR = 0x21;  // Page Up
inline constexpr std::uint16_t NEXT = 0x22;   // Page Down
inline constexpr std::uint16_t END = 0x23;
inline constexpr std::uint16_t HOME = 0x24;
inline constexpr std::uint16_t LEFT = 0x25;
inline constexpr std::uint16_t UP = 0x26;
inline constexpr std::uint16_t RIGHT = 0x27;
inline constexpr std::uint16_t DOWN = 0x28;
inline constexpr std::uint16_t INSERT = 0x2D;
inline constexpr std::uint16_t DELETE_ = 0x2E;  // DELETE is a macro of <windows.h>
inline constexpr std::uint16_t LWIN = 0x5B;
inline constexpr std::uint16_t APPS = 0x5D;
inline constexpr std::uint16_t NUMPAD0 = 0x60;
inline constexpr std::uint16_t NUMPAD5 = 0x65;
inline constexpr std::uint16_t NUMPAD9 = 0x69;
inline constexpr std::uint16_t DIVIDE = 0x6F;  // keypad slash
inline constexpr std::uint16_t F1 = 0x70;      // F2 to F24 follow one by one
inline constexpr std::uint16_t F4 = 0x73;
inline constexpr std::uint16_t F12 = 0x7B;
inline constexpr std::uint16_t NUMLOCK = 0x90;
inline constexpr std::uint16_t SCROLL = 0x91;
}  // namespace vk

}  // namespace console
