// The code page 437 glyph tables (cp437.h).
#include "cp437.h"

#include <gtest/gtest.h>

namespace console {
namespace {

TEST(Cp437, PrintableAsciiIsItself) {
  // Stops before 0x7F, which is a glyph of its own here (U+2302).
  for (int b = 0x20; b < 0x7F; ++b) {
    EXPECT_EQ(cp437_code_point(static_cast<unsigned char>(b)), static_cast<char32_t>(b));
    EXPECT_EQ(cp437_utf8(static_cast<unsigned char>(b)), std::string(1, static_cast<char>(b)));
    EXPECT_EQ(cp437_ascii(static_cast<unsigned char>(b)), static_cast<char>(b));
  }
}

TEST(Cp437, KnownGlyphs) {
  struct Case {
    unsigned char byte;
    char32_t code_point;
    const char* utf8;
    char ascii;
  };
  const Case cases[] = {
      {0xC4, 0x2500, "\u2500", '-'}, {0xCD, 0x2550, "\u2550", '='}, {0xB3, 0x2502, "\u2502", '|'},
      {0xDA, 0x250C, "\u250c", '+'}, {0xDB, 0x2588, "\u2588", '#'}, {0x82, 0x00E9, "\u00e9", 'e'},
      {0x01, 0x263A, "\u263a", 'o'}, {0x0B, 0x2642, "\u2642", '*'}, {0x0C, 0x2640, "\u2640", '*'},
      {0x1B, 0x2190, "\u2190", '<'}, {0x7F, 0x2302, "\u2302", '^'}, {0xE1, 0x00DF, "\u00df", 'B'},
      {0x00, 0x0020, " ", ' '},      {0xFF, 0x00A0, "\u00a0", ' '},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp437_code_point(c.byte), c.code_point) << int(c.byte);
    EXPECT_EQ(cp437_utf8(c.byte), c.utf8) << int(c.byte);
    EXPECT_EQ(cp437_ascii(c.byte), c.ascii) << int(c.byte);
  }
}

TEST(Cp437, EveryStandInIsPrintableAsciiAndEveryGlyphOneCharacter) {
  // The counter is an int because an unsigned char could never reach 256 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    const char a = cp437_ascii(static_cast<unsigned char>(b));
    EXPECT_TRUE(a >= 0x20 && a < 0x7F) << b;
    const std::string_view u = cp437_utf8(static_cast<unsigned char>(b));
    EXPECT_GE(u.size(), 1u);
    EXPECT_LE(u.size(), 3u);
  }
}

TEST(Cp437, FromCodePointInvertsTheTable) {
  // Starts at 1 because byte 0 shares code point U+0020 with the space, and the way back gives
  // 0x20 for it.
  for (int b = 1; b < 256; ++b)
    EXPECT_EQ(cp437_from_code_point(cp437_code_point(static_cast<unsigned char>(b))),
              b == 0xFF ? 0xFF : (cp437_code_point(static_cast<unsigned char>(b)) == 0x20 ? 0x20 : b))
        << b;
  EXPECT_EQ(cp437_from_code_point(0x20AC), 0);  // the euro sign is not in it
}

}  // namespace
}  // namespace console
