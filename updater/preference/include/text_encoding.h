// The encoding of a preference file that neither build reads: UTF-16 text.
//
// Notepad saves a file as "Unicode" in UTF-16, beginning with a byte-order
// mark: FF FE (little endian, its "Unicode") or FE FF (big endian, "Unicode
// big endian"). FBIde reads nothing from such a file (wxFileConfig finds no
// group or entry in it). The Windows profile functions read it as text, and
// the INI rules of the Linux build, which work on bytes, find nothing in it;
// so that both builds give the same report, which names the encoding as its
// cause, the reads of both builds refuse it, on its first two bytes, and
// nothing is written.
#pragma once

#include <string_view>

namespace updater {

// Whether a file that begins with these bytes is UTF-16 text: its first two
// bytes are a UTF-16 byte-order mark (FF FE or FE FF).
constexpr bool marked_as_utf16(std::string_view file_start) {
  return file_start.starts_with("\xFF\xFE") || file_start.starts_with("\xFE\xFF");
}

}  // namespace updater
