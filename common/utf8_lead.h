// The length of a UTF-8 character from its first byte, as the terminal's key
// decoder and the model of FBIde's reading both need it.
#pragma once

namespace common {

// The bytes of the UTF-8 character that lead begins: 2 for C2 to DF, 3 for
// E0 to EF, 4 for F0 to F4; 1 for ASCII and for a byte that begins none.
constexpr int utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

}  // namespace common
