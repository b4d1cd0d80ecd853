// SPDX-License-Identifier: MIT
//
// A value as ide_read prints it: its UTF-8 bytes, with \\, \n, \r, \t and
// \xNN for a backslash and the other control characters, so that each value
// stays on its line. ide_read prints what FBIde reads so, and ide_reads_test
// writes what the user meant so to compare the two.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ide_reader {

inline std::string printed(std::string_view utf8) {
  std::string out;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace ide_reader
