// The glyphs of code page 437, the console's single-byte code page, for a
// terminal that shows Unicode.
//
// Every byte is one glyph: printable ASCII is itself; 0x00 is a blank, 0x01 to
// 0x1F are the IBM symbols (smileys, card suits, arrows; U+263A and so on),
// 0x7F the house (U+2302), 0x80 to 0xFF the accented letters, box drawing,
// blocks and Greek letters of the code page (0xC4 is U+2500, the horizontal
// line; 0xFF the no-break space).
#pragma once

#include <string_view>

namespace console {

// The Unicode code point of the glyph of `byte`.
char32_t cp437_code_point(unsigned char byte);

// The glyph of `byte` in UTF-8: one to three bytes. The view points into a
// static table and stays valid for the whole run.
std::string_view cp437_utf8(unsigned char byte);

// A plain ASCII stand-in for the glyph of `byte`, for a terminal whose
// encoding cannot show it: printable ASCII is itself, an accented letter its
// base letter, a horizontal line '-', a double one '=', a vertical line '|',
// a corner or a joint '+', a block or a shade '#', anything else a look-alike
// or '?'. Always a printable ASCII byte (0x20 to 0x7E).
char cp437_ascii(unsigned char byte);

// The byte whose glyph is `code_point`, or 0 when the code page has none
// (0x00, the blank, is never returned: a space gives 0x20).
unsigned char cp437_from_code_point(char32_t code_point);

}  // namespace console
