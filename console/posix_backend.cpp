// The console backend for a terminal (POSIX): a VT100/ECMA-48 terminal on
// standard output, its keys on standard input.
//
// Bytes sent to the terminal
//   ESC [ 6 n        DSR 6: asks for a cursor position report; once, at the
//                    first screen operation
//   ESC [ H          CUP: cursor to row 1, column 1
//   ESC [ r H        CUP: cursor to row r, column 1
//   ESC [ r ; c H    CUP: cursor to row r, column c
//   ESC [ J          ED 0: erases from the cursor to the end of the screen
//                    (after ESC [ H: the whole screen, not the scrollback)
//   ESC [ 2 K        EL 2: erases the cursor's row (clearing fewer rows than
//                    the screen has)
//   ESC [ ? 2 5 l    DECTCEM: hides the cursor
//   ESC [ ? 2 5 h    DECTCEM: shows the cursor
//   CR               cursor to column 1 of its row
//   LF               cursor one row down; on the bottom row the screen moves
//                    up one row and the top row goes into the scrollback
//   CR LF            cursor to column 1 of the next row (LF alone when the
//                    terminal's ONLCR turns it into CR LF)
//   BEL              the bell: what beep() and a printed BEL sound
//   glyphs           printable ASCII as itself, every other byte as its code
//                    page 437 glyph in UTF-8, or as an ASCII stand-in when
//                    the terminal's encoding is not UTF-8 (cp437.h)
// Nothing else: no colours, no scrolling region, no alternate screen, no
// full-screen library, so the screen and its scrollback keep what they held.
//
// Bytes read from the terminal (decoded by posix_keys.h)
//   ESC [ r ; c R    CPR: the answer to ESC [ 6 n: where the cursor stands;
//                    never a key press
//   characters, ESC [ ... final, ESC O final, ESC with a key: key presses
//
// The position request goes to standard output and its answer is read from
// standard input; when standard input is not the terminal, through the
// controlling terminal (/dev/tty), switched to key mode for that moment. The
// answer is awaited POSITION_REPORT_WAIT_MS; without one the cursor is put in
// column 1 of the bottom row, where the screen then knows it to be. The
// terminal's size is read once (TIOCGWINSZ), 80 by 25 when it cannot be.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform.h"
#include "posix_io.h"
#include "posix_keys.h"
#include "posix_screen.h"
#include "posix_terminal.h"

namespace console {
namespace {

using posix::GlyphEncoding;

constexpr int POSITION_REPORT_WAIT_MS = 100;
// How long a look waits for the rest of an escape sequence cut off by the
// end of what was read, before a lone ESC counts as the Esc key.
constexpr int ESCAPE_WAIT_MS = 10;
constexpr int TYPED_AHEAD_KEYS = 64;

long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

bool names_utf8(const char* codeset) {
  if (!codeset) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::array<char, 16> compact{};
  std::size_t n = 0;
  for (const char* p = codeset; *p && n + 1 < compact.size(); ++p)
    if (*p != '-' && *p != '_') compact[n++] = lower(*p);
  return std::strcmp(compact.data(), "utf8") == 0;
}

// The terminal's encoding, as the locale names it (LC_ALL, LC_CTYPE, LANG),
// without changing the program's own locale.
GlyphEncoding encoding_from_locale() {
  if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    const bool utf8 = names_utf8(nl_langinfo_l(CODESET, locale));
    freelocale(locale);
    return utf8 ? GlyphEncoding::utf8 : GlyphEncoding::ascii;
  }
  // A locale that is not installed: its name still tells the encoding.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(name);
    if (!value || !*value) continue;
    const char* dot = std::strchr(value, '.');
    if (!dot) return GlyphEncoding::ascii;
    std::array<char, 16> codeset{};
    std::size_t n = 0;
    for (const char* p = dot + 1; *p && *p != '@' && n + 1 < codeset.size(); ++p) codeset[n++] = *p;
    return names_utf8(codeset.data()) ? GlyphEncoding::utf8 : GlyphEncoding::ascii;
  }
  return GlyphEncoding::ascii;
}

posix::OutputProcessing output_processing(int fd) {
  posix::OutputProcessing out;
  termios mode{};
  if (tcgetattr(fd, &mode) != 0 || !(mode.c_oflag & OPOST)) return out;
  out.lf_returns = (mode.c_oflag & ONLCR) != 0;
  out.cr_intact = !(mode.c_oflag & (OCRNL | ONOCR));
  return out;
}

class PosixBackend final : public Backend, private posix::OutputSink {
 public:
  void open() override {
    // A closed pipe or terminal makes a write fail, not the process end.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    output_terminal_ = isatty(STDOUT_FILENO) == 1;
    input_terminal_ = guard_.enter_key_mode(STDIN_FILENO);
  }
  bool output_is_console() override { return output_terminal_; }
  bool input_is_console() override { return input_terminal_; }

  ScreenInfo screen_info() override {
    posix::TerminalScreen& s = screen();
    return ScreenInfo{s.width(), s.height(), s.cursor()};
  }
  void clear_rows(int rows) override { screen().clear_rows(rows); }
  void place_glyphs(CellPosition at, std::string_view glyphs) override { screen().place_glyphs(at, glyphs); }
  void scroll_up(int rows, int bottom) override { screen().scroll_up(rows, bottom); }
  void set_cursor_visible(bool visible) override { screen().set_cursor_visible(visible); }
  void move_cursor(CellPosition to) override { screen().move_cursor(to); }
  void flush() override {
    if (screen_) screen_->flush();
  }

  void write_bytes(std::string_view bytes) override { posix::write_all(STDOUT_FILENO, bytes); }

  void sleep_ms(int ms) override { posix::sleep_for_ms(ms); }

  void tone(int /*frequency_hz*/, int duration_ms) override {
    // The terminal's bell is the tone; it never goes into a redirected
    // standard output.
    if (output_terminal_) {
      if (screen_) {
        screen_->send_raw("\a");
        screen_->flush();
      } else {
        posix::write_all(STDOUT_FILENO, "\a");
      }
    } else if (const int fd = bell_terminal(); fd >= 0) {
      posix::write_all(fd, "\a");
    }
    posix::sleep_for_ms(duration_ms);
  }

  void read_input(KeySink& sink) override {
    for (int i = 0; i < typed_ahead_count_; ++i) sink.record_key(typed_ahead_[i]);
    typed_ahead_count_ = 0;
    KeysTo to_sink{sink};
    read_available(STDIN_FILENO, to_sink);
    if (decoder_.pending()) {
      // A sequence cut off at the end of the read: give its rest a moment,
      // then take what is held (a lone ESC: the Esc key).
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (poll(&p, 1, ESCAPE_WAIT_MS) > 0) read_available(STDIN_FILENO, to_sink);
      decoder_.flush(to_sink);
    }
  }

  void watch_close(CloseListener& listener) override { guard_.watch_close(listener); }

  KeyRecord close_key() override { return KeyRecord{posix::VK_F4, 0, 0, posix::LEFT_ALT_PRESSED}; }

 private:
  // Key presses straight to the core's sink; a late position report dropped.
  struct KeysTo final : posix::KeyEvents {
    explicit KeysTo(KeySink& s) : sink(s) {}
    void on_key(const KeyRecord& key) override { sink.record_key(key); }
    void on_position_report(int, int) override {}
    KeySink& sink;
  };
  // While the position report is awaited: keys are kept for the next look.
  struct ReportCatcher final : posix::KeyEvents {
    explicit ReportCatcher(PosixBackend& b) : backend(b) {}
    void on_key(const KeyRecord& key) override { backend.keep_typed_ahead(key); }
    void on_position_report(int row, int column) override { report = CellPosition{row, column}; }
    PosixBackend& backend;
    std::optional<CellPosition> report;
  };

  void send(std::string_view bytes) override { posix::write_all(STDOUT_FILENO, bytes); }

  posix::TerminalScreen& screen() {
    if (!screen_) {
      winsize size{};
      int width = 80, height = 25;
      if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        width = size.ws_col;
        height = size.ws_row;
      }
      screen_.emplace(static_cast<posix::OutputSink&>(*this), encoding_from_locale(),
                      output_processing(STDOUT_FILENO), width, height);
      locate_cursor();
    }
    return *screen_;
  }

  void locate_cursor() {
    int input = input_terminal_ ? STDIN_FILENO : -1;
    int controlling = -1;
    if (input < 0) {
      controlling = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (controlling >= 0 && guard_.enter_key_mode(controlling)) input = controlling;
    }
    ReportCatcher catcher{*this};
    if (input >= 0) {
      decoder_.expect_position_report();
      screen_->send_raw("\x1b[6n");
      screen_->flush();
      const long deadline = now_ms() + POSITION_REPORT_WAIT_MS;
      while (!catcher.report) {
        const long left = deadline - now_ms();
        if (left <= 0) break;
        pollfd p{input, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (!read_available(input, catcher)) break;
      }
    }
    if (input == controlling && controlling >= 0) {
      guard_.leave_key_mode();
      decoder_.flush(catcher);  // nothing more will be read from there
      typed_ahead_count_ = 0;   // and no key can be seen: standard input is not it
    }
    if (controlling >= 0) close(controlling);

    if (catcher.report) {
      const int row = catcher.report->row < 1 ? 1 : catcher.report->row;
      const int column = catcher.report->column < 1 ? 1 : catcher.report->column;
      screen_->cursor_is_at({row > screen_->height() ? screen_->height() : row,
                             column > screen_->width() ? screen_->width() : column});
    } else {
      screen_->cursor_unknown();
      screen_->move_cursor({screen_->height(), 1});
      screen_->flush();
    }
  }

  // Reads and decodes everything waiting on fd. False when the terminal is
  // gone (end of file, EIO after a hang-up).
  bool read_available(int fd, posix::KeyEvents& out) {
    char buffer[256];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0 || errno == EAGAIN;
      decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), out);
      if (static_cast<std::size_t>(n) < sizeof buffer) return true;
    }
  }

  void keep_typed_ahead(const KeyRecord& key) {
    if (typed_ahead_count_ == TYPED_AHEAD_KEYS) {  // the oldest goes, as in the core's queue
      std::memmove(&typed_ahead_[0], &typed_ahead_[1], sizeof(KeyRecord) * (TYPED_AHEAD_KEYS - 1));
      --typed_ahead_count_;
    }
    typed_ahead_[typed_ahead_count_++] = key;
  }

  int bell_terminal() {
    if (!bell_opened_) {
      bell_opened_ = true;
      bell_fd_ = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    return bell_fd_;
  }

  bool output_terminal_ = false;
  bool input_terminal_ = false;
  posix::TerminalGuard guard_;
  std::optional<posix::TerminalScreen> screen_;
  posix::KeyDecoder decoder_;
  std::array<KeyRecord, TYPED_AHEAD_KEYS> typed_ahead_{};
  int typed_ahead_count_ = 0;
  bool bell_opened_ = false;
  int bell_fd_ = -1;
};

}  // namespace

Backend& platform_backend() {
  static PosixBackend* const instance = new PosixBackend;
  return *instance;
}

}  // namespace console
