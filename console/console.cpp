#include "console.h"

#include "core.h"
#include "platform.h"

namespace console {

Console& process_console() {
  // Never destroyed: the close handler and the exit-time clean-up may reach it
  // while static objects are being torn down.
  static Console* const instance = new Console(platform_backend());
  return *instance;
}

void clear_screen() { process_console().clear_screen(); }

std::int32_t position_cursor(std::int32_t row, std::int32_t column, std::int32_t cursor) {
  return process_console().position_cursor(row, column, cursor);
}

void print_text(std::string_view text, bool line_end) { process_console().print_text(text, line_end); }

void print_newline() { process_console().print_newline(); }

void pause_ms(std::int32_t ms) { process_console().pause_ms(ms); }

void wait_key() { process_console().wait_key(); }

void beep() { process_console().beep(); }

}  // namespace console
