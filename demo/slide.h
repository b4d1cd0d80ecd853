// The run of slidedemo: a fixed message slides leftwards along the row the
// cursor stands on, one column at a time from START_COLUMN to column 1, then
// the tone sounds and the program waits for a key.
#pragma once

#include <cstdint>
#include <string_view>

#include "core.h"

namespace demo {

// The message is built once from these two texts, 16 bytes in all.
inline constexpr std::string_view MESSAGE_HEAD = "Detailled ";
inline constexpr std::string_view MESSAGE_TAIL = "Oops !";
// Follows the message in every step: it lands on the "!" of the previous step,
// one column further right, so that nothing of the earlier position is left.
inline constexpr std::string_view STEP_TRAIL = " ";

inline constexpr std::int32_t START_COLUMN = 20;    // column of the first step
inline constexpr std::int32_t STEP_PAUSE_MS = 100;  // after every step, the last one too

// Runs the slide on `console`, from its first step to the end of the final
// wait. Step by step, for each column from START_COLUMN down to 1:
//   - position_cursor(0, column, 0): the cursor's row is kept, the cursor is
//     hidden and moved to the column. A column beyond the console's width is
//     refused (the status is not looked at): then the cursor neither moves nor
//     hides, and the step's text is written where the previous one ended;
//   - print_text of the message and STEP_TRAIL (17 bytes), without line end;
//   - pause_ms(STEP_PAUSE_MS), so that a key press cuts that pause short.
// Then beep() and wait_key(). Nothing is cleared, no line end is written and
// nothing is restored: the message stays on the screen, the cursor hidden.
// Returns when the wait has ended; ending the process is the caller's part.
void run_slide(console::Console& console);

}  // namespace demo
