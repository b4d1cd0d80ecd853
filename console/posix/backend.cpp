// The console backend for a terminal (POSIX): a VT100/ECMA-48 terminal on
// standard output, its keys on standard input.
//
// Bytes sent to the terminal
//   ESC [ 6 n        DSR 6: asks for a cursor position report; at the first
//                    screen operation, and again after a stop and continue,
//                    in the foreground only
//   ESC 7, ESC 8     DECSC, DECRC: save and restore the cursor, around
//   ESC [ 9999 ; 9999 H  the move to the far corner whose position report
//                    gives the size where the window size reads 0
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
//   ESC [ 9999 D     CUB: cursor to column 1 of its row, where the output
//                    flags turn CR into something else (OCRNL, ONOCR)
//   ESC [ n C        CUF: cursor n columns right (placements on a row that
//                    is not known: relative to the terminal's cursor)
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
// Bytes read from the terminal (decoded by keys.h)
//   ESC [ r ; c R    CPR: the answer to ESC [ 6 n: where the cursor stands;
//                    never a key press
//   characters, ESC [ ... final, ESC O final, ESC with a key: key presses
//   ESC [ M b x y    an old-style mouse report: dropped with its three bytes
//
// Where the cursor stands. The position request goes to standard output at
// the first screen operation (the exchange is ask_cursor_position, started
// only from screen_info), and its answer is read from standard input,
// awaited POSITION_REPORT_WAIT_MS; keys read meanwhile are kept for the next
// look; a terminal that answers at once costs no more than its answer.
// Without an answer the row is unknown and the screen moves relative to the
// terminal's cursor, keeping its row (screen.h); an answer that comes
// later, up to LATE_REPORT_WINDOW_MS after the request, is read at the next
// screen operation or look and puts the model right.
// After the process was stopped (Ctrl+Z) and continued, the shell has moved
// the cursor: the next screen operation asks again. When standard input is
// not the terminal nothing is asked: the answer would have to be read from
// the controlling terminal, and with it the keys typed meanwhile, which
// belong to the shell; the row is then unknown from the start. Nor is
// anything asked, or read, while the process is in the terminal's background
// (terminal.h): the answer would reach the shell as typed text, and a read
// would stop the process. The row is unknown there too, and the wait for a
// key reads as any program does (await_input).
//
// The size is the window size (TIOCGWINSZ). Where that reads 0 (serial
// consoles, some containers), the terminal is asked in the same write as the
// position: ESC 7 ESC [ 9999 ; 9999 H ESC [ 6 n ESC 8 saves the cursor,
// moves it to the far corner, asks where that is and puts the cursor back.
// Without an answer the size is 80 by 25.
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

#include "ascii_case.h"
#include "io.h"
#include "keys.h"
#include "platform.h"
#include "screen.h"
#include "terminal.h"

namespace console {
namespace {

using posix::GlyphEncoding;

constexpr int POSITION_REPORT_WAIT_MS = 100;
// How long after its request a position report is still taken as the answer.
// Bounded because a report of row 1 has the form of a key (F3 with a
// modifier, keys.h): once no answer can be expected, that form is a key.
constexpr int LATE_REPORT_WINDOW_MS = 3000;
// Requests without an answer that are remembered; beyond that none is sent.
constexpr int OPEN_REQUESTS = 4;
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
  std::array<char, 16> compact{};
  std::size_t n = 0;
  for (const char* p = codeset; *p && n + 1 < compact.size(); ++p)
    if (*p != '-' && *p != '_') compact[n++] = common::ascii_lower(*p);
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

// Keys read outside a look, kept for the next one: the latest
// TYPED_AHEAD_KEYS, the oldest dropped first, as in the core's queue.
class TypedAhead {
 public:
  void push(const KeyRecord& key) {
    if (count_ == TYPED_AHEAD_KEYS) {
      std::memmove(&keys_[0], &keys_[1], sizeof(KeyRecord) * (TYPED_AHEAD_KEYS - 1));
      --count_;
    }
    keys_[count_++] = key;
  }
  void append(const TypedAhead& later) {
    for (int i = 0; i < later.count_; ++i) push(later.keys_[i]);
  }
  // Records every key kept, oldest first, and keeps none.
  void hand_to(KeySink& sink) {
    for (int i = 0; i < count_; ++i) sink.record_key(keys_[i]);
    count_ = 0;
  }

 private:
  std::array<KeyRecord, TYPED_AHEAD_KEYS> keys_{};
  int count_ = 0;
};

// The window size, when it reads more than 0 by 0.
std::optional<winsize> window_size(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return std::nullopt;
  return size;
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
    // From the first use on, a hang-up lets the run go on to its end.
    guard_.catch_hang_up();
  }
  bool output_is_console() override { return output_terminal_; }
  bool input_is_console() override { return input_terminal_; }

  // The start of every screen operation, and so the one place where the
  // terminal is asked where its cursor is: at the first one, and at the
  // first one after a stop and continue.
  ScreenInfo screen_info() override {
    if (!screen_) start_screen();
    take_late_reports();
    if (guard_.take_continued()) ask_again_after_continue();
    return ScreenInfo{screen_->width(), screen_->height(), screen_->cursor()};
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
    typed_ahead_.hand_to(sink);
    forget_reports_past_their_window();
    if (input_gone_) return;
    Input to_sink{*this, &sink, nullptr};
    read_keys(to_sink);
    if (decoder_.pending() && !input_gone_) {
      // A sequence cut off at the end of the read: give its rest a moment,
      // then take what is held (a lone ESC: the Esc key).
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (poll(&p, 1, ESCAPE_WAIT_MS) > 0) read_keys(to_sink);
    }
    decoder_.flush(to_sink);
  }

  // In the background the wait reads the terminal as any program there does:
  // the kernel stops the job (SIGTTIN, "Stopped (tty input)") until it is
  // brought to the foreground, where the SIGCONT sets the key mode and the
  // read, started again, returns at once with what is there. Where nothing
  // can bring the job there (its process group orphaned, SIGTTIN ignored or
  // blocked) the kernel fails the read with EIO instead, and the wait ends as
  // on a terminal that is gone.
  void await_input() override {
    if (!input_terminal_ || input_gone_ || !guard_.in_background()) return;
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    Input keep{*this, nullptr, nullptr};
    if (n > 0) {
      decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), keep);
    } else if (n < 0 && errno == EIO) {
      input_is_gone(keep);
    }
  }

  void watch_close(CloseListener& listener) override { guard_.watch_close(listener); }

  KeyRecord close_key() override { return KeyRecord{vk::F4, 0, 0, control_key::LEFT_ALT}; }

 private:
  enum class Asked : unsigned char { position, size };

  // What one exchange with the terminal brought within its wait: the answers
  // to its requests, and the keys read with them, which belong to the next
  // look.
  struct CursorExchange {
    bool asks_size = false;                  // the first exchange, where the window size reads 0
    std::optional<CellPosition> position;    // where the cursor stands
    std::optional<CellPosition> far_corner;  // where the far corner is: the size
    TypedAhead keys;
  };

  // Where the decoder's findings go: during a look, keys to the core's sink;
  // during an exchange's wait, keys and answers to the exchange; otherwise
  // keys are kept for the next look, and a late position answer puts the
  // screen right.
  struct Input final : posix::KeyEvents {
    Input(PosixBackend& b, KeySink* s, CursorExchange* e) : backend(b), sink(s), exchange(e) {}
    void on_key(const KeyRecord& key) override {
      if (sink) {
        sink->record_key(key);
      } else if (exchange) {
        exchange->keys.push(key);
      } else {
        backend.typed_ahead_.push(key);
      }
    }
    void on_position_report(int row, int column) override {
      const std::optional<Asked> asked = backend.match_answer();
      if (!asked) return;
      const CellPosition at{row, column};
      if (*asked == Asked::size) {
        // Only within the exchange that asked: the print area is fixed after it.
        if (exchange && exchange->asks_size && row >= 1 && column >= 1) exchange->far_corner = at;
      } else if (exchange) {
        exchange->position = at;
      } else {
        backend.screen_->position_reported(at);
      }
    }
    PosixBackend& backend;
    KeySink* sink;
    CursorExchange* exchange;
  };

  void send(std::string_view bytes) override { posix::write_all(STDOUT_FILENO, bytes); }

  // The screen, once screen_info() has started it (the core begins every
  // screen operation there).
  posix::TerminalScreen& screen() { return *screen_; }

  // The first screen operation: the terminal's size, encoding and output
  // flags, and where its cursor stands.
  void start_screen() {
    const std::optional<winsize> window = window_size(STDOUT_FILENO);
    screen_.emplace(static_cast<posix::OutputSink&>(*this), encoding_from_locale(),
                    output_processing(STDOUT_FILENO), window ? window->ws_col : 80,
                    window ? window->ws_row : 25);
    screen_->cursor_unknown();
    take(ask_cursor_position(/*with_size=*/!window));
  }

  // A continued process: the shell has written its lines and moved the
  // cursor. Asked again only in the foreground, where reading the terminal
  // does not stop the process.
  void ask_again_after_continue() {
    if (input_terminal_ && guard_.set_key_mode_if_foreground()) {
      take(ask_cursor_position(/*with_size=*/false));
    } else {
      screen_->cursor_unknown();
    }
  }

  // Sends the position request (and the size request) and waits for the
  // answers, POSITION_REPORT_WAIT_MS at most. The position stays unknown
  // until its answer comes; an answer that comes after the wait is read by a
  // later screen operation or look. Asks nothing when standard input is not
  // the terminal, the process is in its background (the answer would reach
  // the shell as typed text), the terminal is gone or too many requests are
  // open.
  CursorExchange ask_cursor_position(bool with_size) {
    CursorExchange exchange;
    exchange.asks_size = with_size;
    if (!input_terminal_ || input_gone_ || !guard_.set_key_mode_if_foreground() ||
        open_count_ + 2 > OPEN_REQUESTS)
      return exchange;
    screen_->cursor_unknown();
    ++position_requests_;
    open_[open_count_++] = Asked::position;
    decoder_.expect_position_report();
    screen_->send_raw("\x1b[6n");
    if (with_size) {
      open_[open_count_++] = Asked::size;
      decoder_.expect_position_report();
      screen_->send_raw(
          "\x1b"
          "7"
          "\x1b[9999;9999H\x1b[6n\x1b"
          "8");
    }
    screen_->flush();
    asked_at_ms_ = now_ms();
    Input to_exchange{*this, nullptr, &exchange};
    const long deadline = asked_at_ms_ + POSITION_REPORT_WAIT_MS;
    while (open_count_ > 0 && !input_gone_) {
      const long left = deadline - now_ms();
      if (left <= 0) break;
      pollfd p{STDIN_FILENO, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      read_keys(to_exchange);
    }
    return exchange;
  }

  // What an exchange brought: its keys for the next look, the size (first,
  // since the position is clamped to it) and the position.
  void take(const CursorExchange& exchange) {
    typed_ahead_.append(exchange.keys);
    if (exchange.far_corner) screen_->resize(exchange.far_corner->column, exchange.far_corner->row);
    if (exchange.position) screen_->position_reported(*exchange.position);
  }

  // Which request an answer answers: the oldest open one. None when no
  // request is open, or when it answers a position request older than the
  // latest: it tells where the cursor was before that one was sent.
  std::optional<Asked> match_answer() {
    if (open_count_ == 0) return std::nullopt;
    const Asked asked = open_[0];
    std::memmove(&open_[0], &open_[1], sizeof(Asked) * (OPEN_REQUESTS - 1));
    --open_count_;
    if (asked == Asked::position && ++position_answers_ != position_requests_) return std::nullopt;
    return asked;
  }

  // Reads an answer that came after the exchange's wait, if one is open:
  // keys read with it are kept for the next look.
  void take_late_reports() {
    forget_reports_past_their_window();
    if (open_count_ == 0 || input_gone_) return;
    Input keep{*this, nullptr, nullptr};
    read_keys(keep);
  }

  void forget_reports_past_their_window() {
    if (open_count_ == 0 || now_ms() - asked_at_ms_ < LATE_REPORT_WINDOW_MS) return;
    open_count_ = 0;
    position_answers_ = position_requests_;
    decoder_.forget_position_reports();
  }

  // Reads and decodes everything waiting on standard input, in the
  // foreground only: in the background a read would stop the process, and
  // what is typed there belongs to the shell. The terminal being gone (end of
  // file, EIO: hung up, or the line closed while SIGHUP is ignored) is the
  // close: no key can come any more.
  void read_keys(posix::KeyEvents& out) {
    if (!guard_.set_key_mode_if_foreground() || read_available(STDIN_FILENO, out)) return;
    input_is_gone(out);
  }

  void input_is_gone(posix::KeyEvents& out) {
    input_gone_ = true;
    decoder_.flush(out);
    guard_.hang_up();
  }

  // False when fd is gone. In key mode a read returns 0 both for "nothing
  // there" and for end of file; poll tells them apart, since it reports a
  // terminal readable only when a read would not come back empty-handed.
  bool read_available(int fd, posix::KeyEvents& out) {
    char buffer[256];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return true;
      if (p.revents & POLLNVAL) return false;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), out);
    }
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
  bool input_gone_ = false;
  posix::TerminalGuard guard_;
  std::optional<posix::TerminalScreen> screen_;
  posix::KeyDecoder decoder_;
  std::array<Asked, OPEN_REQUESTS> open_{};  // requests without an answer, oldest first
  int open_count_ = 0;
  int position_requests_ = 0;
  int position_answers_ = 0;
  long asked_at_ms_ = 0;
  TypedAhead typed_ahead_;
  bool bell_opened_ = false;
  int bell_fd_ = -1;
};

}  // namespace

Backend& platform_backend() {
  static PosixBackend* const instance = new PosixBackend;
  return *instance;
}

}  // namespace console
