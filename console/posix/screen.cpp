#include "screen.h"

#include <charconv>
#include <cstring>

#include "cp437.h"

namespace console::posix {

void TerminalScreen::append(std::string_view bytes) {
  if (used_ + bytes.size() > BUFFER_SIZE) flush();
  if (bytes.size() > BUFFER_SIZE) {
    sink_.send(bytes);
    return;
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void TerminalScreen::append_number(int n) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, n < 0 ? 0 : n).ptr;
  append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void TerminalScreen::flush() {
  if (used_ == 0) return;
  const std::size_t length = used_;
  used_ = 0;
  sink_.send(std::string_view(buffer_.data(), length));
}

void TerminalScreen::resize(int width, int height) {
  width_ = width;
  height_ = height;
  if (!row_known_) cursor_.row = height_;
}

void TerminalScreen::cursor_unknown() {
  cursor_ = {height_, 1};
  row_known_ = false;
  column_known_ = false;
  line_feeds_unknown_ = 0;
  autowrap_pending_ = false;
}

void TerminalScreen::position_reported(CellPosition then) {
  if (row_known_) return;
  const int row = then.row + line_feeds_unknown_;
  cursor_.row = row < 1 ? 1 : row > height_ ? height_ : row;
  row_known_ = true;
  if (!column_known_) {
    // Nothing has moved the cursor across since: it is still there.
    cursor_.column = then.column < 1 ? 1 : then.column > width_ ? width_ : then.column;
    column_known_ = true;
    autowrap_pending_ = cursor_.column >= width_;
  }
}

void TerminalScreen::cursor_is_at(CellPosition at) {
  cursor_ = at;
  row_known_ = true;
  column_known_ = true;
  // The report cannot tell a cursor in the last column from one with a wrap
  // pending there; the safe assumption is the pending wrap.
  autowrap_pending_ = at.column >= width_;
}

void TerminalScreen::go_to_column_on_this_row(int column) {
  if (processing_.cr_intact) {
    append("\r");  // CR: column 1 of this row; ends a pending wrap
  } else {
    append("\x1b[9999D");  // CUB: stops at column 1, whatever the output flags
  }
  if (column > 1) {
    append("\x1b[");  // CUF: that many columns right, on the same row
    append_number(column - 1);
    append("C");
  }
}

void TerminalScreen::go_to(CellPosition to) {
  const bool known = row_known_ && column_known_;
  if (known && !autowrap_pending_ && to == cursor_) return;
  const bool next_row_start = known && to.column == 1 && to.row == cursor_.row + 1 && cursor_.row < height_;
  if (!row_known_ && to.row == cursor_.row) {
    go_to_column_on_this_row(to.column);  // the terminal's own row, whichever it is
  } else if (known && to.column == 1 && to.row == cursor_.row && processing_.cr_intact) {
    append("\r");  // CR: column 1 of this row; ends a pending wrap
  } else if (next_row_start && processing_.lf_returns) {
    append("\n");  // reaches the terminal as CR LF
  } else if (next_row_start && processing_.cr_intact) {
    append("\r\n");  // CR first, so that a pending wrap cannot add a row
  } else if (to.row == 1 && to.column == 1) {
    append("\x1b[H");  // CUP home
    row_known_ = true;
  } else {
    append("\x1b[");  // CUP row ; column
    append_number(to.row);
    if (to.column != 1) {
      append(";");
      append_number(to.column);
    }
    append("H");
    row_known_ = true;
  }
  cursor_ = to;
  column_known_ = true;
  autowrap_pending_ = false;
}

void TerminalScreen::clear_rows(int rows) {
  if (rows >= height_) {
    append("\x1b[H\x1b[J");  // CUP home, ED: erase to the end of the screen
  } else {
    for (int r = 1; r <= rows; ++r) {
      go_to({r, 1});
      append("\x1b[2K");  // EL 2: erase the whole row
    }
    append("\x1b[H");
  }
  cursor_ = {1, 1};
  row_known_ = true;
  column_known_ = true;
  autowrap_pending_ = false;
}

void TerminalScreen::place_glyphs(CellPosition at, std::string_view glyphs) {
  if (glyphs.empty()) return;
  if (!column_known_ || autowrap_pending_ || at != cursor_) go_to(at);
  // At most three bytes a glyph; the core gathers at most 256 glyphs a run,
  // but any length is taken in pieces.
  std::string_view rest = glyphs;
  while (!rest.empty()) {
    const std::size_t piece = rest.size() < BUFFER_SIZE / 3 ? rest.size() : BUFFER_SIZE / 3;
    if (used_ + piece * 3 > BUFFER_SIZE) flush();
    char* out = buffer_.data() + used_;
    for (std::size_t i = 0; i < piece; ++i) {
      const auto byte = static_cast<unsigned char>(rest[i]);
      if (byte >= 0x20 && byte < 0x7F) {
        *out++ = static_cast<char>(byte);
      } else if (encoding_ == GlyphEncoding::utf8) {
        const std::string_view glyph = cp437_utf8(byte);
        std::memcpy(out, glyph.data(), glyph.size());
        out += glyph.size();
      } else {
        *out++ = cp437_ascii(byte);
      }
    }
    used_ = static_cast<std::size_t>(out - buffer_.data());
    rest.remove_prefix(piece);
  }
  const int end = at.column + static_cast<int>(glyphs.size());
  if (end <= width_) {
    cursor_.column = end;
  } else if (end == width_ + 1) {
    cursor_.column = width_;  // the terminal keeps it in the last column, a wrap pending
    autowrap_pending_ = true;
  } else {
    cursor_unknown();  // ran past the edge (the core never asks that): the terminal wrapped
  }
}

void TerminalScreen::scroll_up(int rows, int bottom) {
  if (rows <= 0) return;
  // On the bottom row already, with the terminal's ONLCR each LF arrives as
  // CR LF, which also ends a pending wrap: no placement needed first.
  if (!(column_known_ && cursor_.row == bottom && processing_.lf_returns)) go_to({bottom, 1});
  // LF on the bottom row: one row into the scrollback. Where the row is not
  // known the terminal's cursor may stand higher: there LF moves it down.
  for (int i = 0; i < rows; ++i) append("\n");
  if (!row_known_) line_feeds_unknown_ += rows;
  cursor_ = {bottom, 1};
  autowrap_pending_ = false;
}

void TerminalScreen::set_cursor_visible(bool visible) {
  append(visible ? "\x1b[?25h" : "\x1b[?25l");  // DECTCEM show / hide
}

void TerminalScreen::move_cursor(CellPosition to) {
  // In the last column with a wrap pending the cursor already shows where the
  // core wants it; the next glyph there is placed explicitly.
  if (row_known_ && column_known_ && autowrap_pending_ && to == cursor_) return;
  go_to(to);
}

}  // namespace console::posix
