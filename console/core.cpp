#include "core.h"

namespace console {

static_assert(std::atomic<bool>::is_always_lock_free, "the close handler sets flags from a signal handler");

void PendingKeyQueue::push(const KeyRecord& key) {
  slots_[tail_] = key;
  tail_ = (tail_ + 1) % KEY_QUEUE_SLOTS;
  if (tail_ == head_) head_ = (head_ + 1) % KEY_QUEUE_SLOTS;  // full: drop the oldest
}

int PendingKeyQueue::size() const { return (tail_ - head_ + KEY_QUEUE_SLOTS) % KEY_QUEUE_SLOTS; }

const KeyRecord& PendingKeyQueue::at(int i) const { return slots_[(head_ + i) % KEY_QUEUE_SLOTS]; }

void Console::open_once() {
  if (state_.opened) return;
  state_.opened = true;
  backend_.open();
}

bool Console::console_output_in_use() {
  open_once();
  if (!state_.output_settled) {
    state_.output_settled = true;
    state_.console_output = backend_.output_is_console();
  }
  return state_.console_output;
}

int Console::print_area_rows(const ScreenInfo& screen) {
  if (state_.print_rows == 0) state_.print_rows = screen.window_rows > 0 ? screen.window_rows : 25;
  return state_.print_rows;
}

void Console::clear_screen() {
  if (!console_output_in_use()) return;
  const int rows = print_area_rows(backend_.screen_info());
  backend_.clear_rows(rows);
  state_.pending_wrap = false;
  backend_.flush();
}

std::int32_t Console::position_cursor(std::int32_t row, std::int32_t column, std::int32_t cursor) {
  const bool on_console = console_output_in_use();
  ScreenInfo screen;  // 80 by 25 when output is not a console
  if (on_console) screen = backend_.screen_info();
  const int rows = print_area_rows(screen);

  // Bounds first: a refused call changes nothing, visibility included.
  if (row != 0 && (row < 1 || row > rows)) return 1;
  if (column != 0 && (column < 1 || column > screen.width)) return 1;
  if (!on_console) return 0;

  const CellPosition to{row != 0 ? row : screen.cursor.row, column != 0 ? column : screen.cursor.column};
  if (cursor >= 0) backend_.set_cursor_visible(cursor != 0);
  state_.pending_wrap = false;
  backend_.move_cursor(to);
  backend_.flush();
  return 0;
}

void Console::print_text(std::string_view text, bool line_end) {
  if (!text.empty()) write(text);
  if (line_end) write("\r\n");
  // The text and its line end are two writes for the cursor rules, but they
  // leave for the screen together.
  if ((!text.empty() || line_end) && state_.console_output) backend_.flush();
}

void Console::print_newline() { print_text({}, true); }

void Console::place_run(GlyphRun& run) {
  if (run.length == 0) return;
  backend_.place_glyphs(run.start, std::string_view(run.bytes.data(), run.length));
  run.length = 0;
}

void Console::write(std::string_view bytes) {
  if (!console_output_in_use()) {
    backend_.write_bytes(bytes);
    return;
  }
  const ScreenInfo screen = backend_.screen_info();
  const int width = screen.width;
  const int bottom = print_area_rows(screen);
  CellPosition cursor = screen.cursor;
  GlyphRun run;
  // Whether the latest cursor movement of this write came from BS, LF or CR
  // rather than from a glyph: it decides what happens below the bottom row.
  bool moved_by_control = false;

  auto scroll_to_bottom = [&] {
    backend_.scroll_up(cursor.row - bottom, bottom);
    cursor.row = bottom;
  };

  if (state_.pending_wrap) {
    state_.pending_wrap = false;
    cursor = {cursor.row + 1, 1};
    if (cursor.row > bottom) scroll_to_bottom();
  }

  auto place = [&](char glyph) {
    if (cursor.row > bottom) {
      place_run(run);
      scroll_to_bottom();
    }
    if (run.length == 0) run.start = cursor;
    run.bytes[run.length++] = glyph;
    moved_by_control = false;
    if (run.length == GLYPH_BUFFER_SIZE) place_run(run);
    if (++cursor.column > width) {
      // Past the last column the cursor moves on at once, even below the
      // print area; it scrolls only when something needs that row.
      place_run(run);
      cursor = {cursor.row + 1, 1};
    }
  };

  for (const char byte : bytes) {
    switch (static_cast<unsigned char>(byte)) {
      case 0x07:  // BEL: the tone; nothing placed, the cursor stays
        place_run(run);
        backend_.flush();  // what is placed so far shows before the tone
        backend_.tone(BEEP_FREQUENCY_HZ, BEEP_DURATION_MS);
        break;
      case 0x08:  // BS: one column left, nothing erased
        place_run(run);
        if (cursor.column > 1) --cursor.column;
        moved_by_control = true;
        break;
      case 0x09: {  // TAB: blanks up to the next stop, placed like glyphs
        const int blanks = TAB_STOP - (cursor.column - 1) % TAB_STOP;
        for (int i = 0; i < blanks; ++i) place(' ');
        break;
      }
      case 0x0A:  // LF: column 1 of the next row
        place_run(run);
        cursor = {cursor.row + 1, 1};
        moved_by_control = true;
        break;
      case 0x0D:  // CR: column 1 of this row
        place_run(run);
        cursor.column = 1;
        moved_by_control = true;
        break;
      default:
        place(byte);
        break;
    }
  }
  place_run(run);

  if (cursor.row > bottom) {
    if (moved_by_control) {
      scroll_to_bottom();
    } else {
      // The text filled the bottom-right cell: no scroll until more is printed.
      cursor = {bottom, width};
      state_.pending_wrap = true;
    }
  }
  backend_.move_cursor(cursor);
}

void Console::pause_ms(std::int32_t ms) {
  if (ms == -1) {
    wait_key();
    return;
  }
  if (ms >= KEY_CHECK_MIN_MS) {
    while (ms > POLL_STEP_MS) {
      if (key_pressed()) return;
      backend_.sleep_ms(POLL_STEP_MS);
      ms -= POLL_STEP_MS;
    }
  }
  if (ms > 0) backend_.sleep_ms(ms);
}

void Console::wait_key() {
  open_once();
  // Without a console on standard input no key can ever arrive: a program run
  // from a script or with redirected input must not hang here.
  if (!backend_.input_is_console()) return;
  for (;;) {
    backend_.await_input();
    if (key_pressed()) return;
    // A closed console sends no more keys: its key press may have been used
    // up by a pause, but the wait must still end.
    if (state_.closed.load()) return;
    backend_.sleep_ms(POLL_STEP_MS);
  }
}

void Console::beep() { backend_.tone(BEEP_FREQUENCY_HZ, BEEP_DURATION_MS); }

bool Console::key_pressed() {
  open_once();
  watch_close_once();
  take_pending_input();
  return take_new_key();
}

void Console::watch_close_once() {
  if (state_.close_handler_registered) return;
  state_.close_handler_registered = true;
  backend_.watch_close(*this);
}

void Console::take_pending_input() {
  if (backend_.input_is_console()) backend_.read_input(*this);
  // The close handler only set flags; its key press is recorded here, on the
  // program's thread.
  if (state_.close_pending.exchange(false)) record_key(backend_.close_key());
}

bool Console::take_new_key() { return state_.new_key.exchange(false); }

void Console::record_key(const KeyRecord& key) {
  state_.keys.push(key);
  state_.new_key.store(true);
}

void Console::on_console_close() noexcept {
  state_.closed.store(true);
  state_.close_pending.store(true);
  state_.new_key.store(true);
}

}  // namespace console
