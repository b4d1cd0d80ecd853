// The letter case of ASCII text: the letters A to Z and a to z are the only
// bytes that change or compare equal to another, whatever the locale, so
// names and options match the same way on every system.
#pragma once

#include <cstddef>
#include <string_view>

namespace common {

// True when every byte of text is ASCII (below 0x80).
constexpr bool is_ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// c with A to Z made a to z; every other byte as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when a and b are the same bytes but for the letter case of A to Z.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace common
