// Console services shared by tarnwick and slidedemo.
//
// Seven operations on the process-wide console, called from the program's one
// thread in plain sequence. The console is set up on first use and never
// restored, apart from what the platform backend documents (the terminal's
// input mode on POSIX, the close handler everywhere): a cursor hidden by a
// program stays hidden after it ends.
//
// Coordinates count from 1: row 1 is the top row of the visible window,
// column 1 the first column. No operation reports a platform failure.
#pragma once

#include <cstdint>
#include <string_view>

namespace console {

// Clears every cell of the print area (rows 1 to H, the whole width) to a
// blank in the current colour and puts the cursor at row 1, column 1, its
// visibility unchanged. Does nothing when standard output is not a console.
void clear_screen();

// Places the cursor. A row of 0 keeps the current row, a column of 0 the
// current column; cursor 0 hides the cursor, a positive value shows it, a
// negative one leaves its visibility alone (set before the move).
// Returns 0 when done, 1 when refused: a non-zero row outside 1..H or a
// non-zero column outside 1..W (80 by 25 when standard output is not a
// console); a refused call changes nothing.
std::int32_t position_cursor(std::int32_t row, std::int32_t column, std::int32_t cursor);

// Writes the bytes of text at the cursor (one write), then, when line_end is
// true, the two bytes CR LF as a second write. On a console, BEL sounds the
// tone, BS moves left, TAB fills with blanks to the next stop of 8, LF moves to
// column 1 of the next row, CR to column 1 of the row; every other byte is one
// glyph of the console's single-byte code page (code page 437). Text wraps at
// the right edge and scrolls the print area when it runs below its bottom; a
// text that ends in the bottom-right cell scrolls only when more is printed.
// When standard output is not a console the bytes pass through unchanged.
void print_text(std::string_view text, bool line_end);

// The same as print_text with an empty text and line_end true.
void print_newline();

// Pauses for ms milliseconds. A pause of 100 ms or more looks for key presses
// at its start and then every 50 ms while more than 50 ms remain, and ends at
// once when a key has been pressed since the previous look; a shorter pause
// sleeps in one piece. 0 and negative values return at once, except -1, which
// waits for a key.
void pause_ms(std::int32_t ms);

// Waits for a key press: looks at once, then every 50 ms, without limit. A key
// pressed since the previous look ends it at once. The key is recorded, never
// handed to the program. When standard input is not a console no key can be
// seen and the wait returns at once.
void wait_key();

// Sounds 1000 Hz for 250 ms and returns when the tone has ended.
void beep();

}  // namespace console
