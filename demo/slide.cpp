#include "slide.h"

#include <string>

namespace demo {

void run_slide(console::Console& console) {
  std::string message{MESSAGE_HEAD};
  message += MESSAGE_TAIL;

  std::int32_t column = START_COLUMN;
  do {
    console.position_cursor(0, column, 0);
    {
      const std::string step_text = message + std::string{STEP_TRAIL};
      console.print_text(step_text, false);
    }
    console.pause_ms(STEP_PAUSE_MS);
    --column;
  } while (column >= 1);  // tested after the pause: the step at column 1 has its pause too

  console.beep();
  console.wait_key();
}

}  // namespace demo
