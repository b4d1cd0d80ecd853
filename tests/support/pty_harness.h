// A program on a pseudo-terminal, watched through a real terminal emulator.
//
// PtySession starts a program with a pseudo-terminal of a chosen size as its
// controlling terminal and feeds everything the program writes to it into
// libvterm, an ECMA-48/VT100/xterm emulator. What the emulator answers (the
// cursor position report to CSI 6 n, and the like) goes back to the program,
// as a real terminal would send it. The test types keys, sends signals, hangs
// the terminal up, and reads what the emulator shows: the text of each cell,
// the cursor position and visibility, the bells rung, the rows scrolled into
// the scrollback. Nothing is timed: every wait pumps the terminal until a
// condition holds or a generous timeout passes.
//
// Rows and columns count from 1, as in the console services. The terminal
// starts in the kernel's default mode (canonical input, echo, output
// post-processing with ONLCR: a program's LF reaches the emulator as CR LF).
//
// Typical use:
//
//   pty_harness::PtySession term(80, 25);      // columns, rows
//   term.feed("some earlier text\r\n");          // optional: what the screen showed before
//   term.start({"/path/to/prog", "arg"}, {.env = {"LC_ALL=C.UTF-8"}});
//   ASSERT_TRUE(term.wait_for_text("Press a key"));
//   term.type("x");
//   auto end = term.wait_exit();
//   EXPECT_TRUE(end.exited_with(0));
//   EXPECT_EQ(term.row_text(3), "...");
//
// Single-threaded: the session pumps only inside its own calls (wait_*, pump,
// type, ...), and only then answers the program's cursor position requests:
// start waiting soon after start(). Not copyable.
//
// Ctrl+Z: a program started directly leads its own session, so the kernel
// discards the stop that Ctrl+Z asks for (an orphaned process group). Start it
// under pty_job_shell (a target of tests/support, pty_job_shell.cpp), which
// runs it as a foreground job that really stops; send the shell SIGUSR1 to
// continue it. The destructor kills a child that is still
// running (SIGKILL) and reaps it.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm_keycodes.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pty_harness {

using std::chrono::milliseconds;

// The timeout every wait uses unless told otherwise: generous, since a loaded
// machine may run the tests slowly; a passing test never waits that long.
inline constexpr milliseconds DEFAULT_TIMEOUT{10000};

// Where a standard stream of the child goes.
enum class Stream {
  terminal,  // the pseudo-terminal (the slave side)
  null,      // /dev/null
  capture,   // a pipe the session reads: stdout_text() / stderr_text()
};

struct StartOptions {
  // Changes to the child's environment, applied in order over the test's own
  // environment: "NAME=value" sets, a bare "NAME" removes. Nothing is set by
  // default; tests that depend on the encoding set LC_ALL themselves.
  std::vector<std::string> env;
  Stream stdin_to = Stream::terminal;
  Stream stdout_to = Stream::terminal;
  Stream stderr_to = Stream::capture;
  // Whether the pseudo-terminal becomes the child's controlling terminal
  // (reachable as /dev/tty, sending it SIGHUP on hang-up). When false the
  // child still starts a session of its own but has no controlling terminal.
  bool controlling_terminal = true;
  // Whether the session answers the emulator's replies (the cursor position
  // report) back to the program. False: a terminal that never answers.
  bool answer_reports = true;
  // How long each answer is held back before it is sent: a terminal at the
  // end of a slow link. The session sends it at its first pump after that.
  milliseconds answer_delay{0};
  // The window size reads 0 by 0 (TIOCGWINSZ), as on serial consoles; the
  // emulator keeps its own size and still answers where its corner is.
  bool window_size_zero = false;
  // Flags given to `stty` before the program starts: output flags ("-opost",
  // "-onlcr", "ocrnl") and "tostop", applied to the terminal's termios
  // directly.
  std::vector<std::string> stty;
};

// How the child ended.
struct ExitResult {
  bool timed_out = false;  // still running at the timeout (then killed with SIGKILL)
  bool exited = false;     // ended by exit(): status holds its status
  int status = -1;
  int signal = 0;  // ended by a signal: its number
  bool exited_with(int s) const { return !timed_out && exited && status == s; }
  bool killed_by(int sig) const { return !timed_out && !exited && signal == sig; }
  std::string describe() const;  // "exit 0", "signal 2", "timed out"
};

class PtySession {
 public:
  // A pseudo-terminal and an emulator of `columns` by `rows` cells. The
  // emulator decodes the program's output as UTF-8. Throws std::runtime_error
  // if no pseudo-terminal can be had.
  PtySession(int columns = 80, int rows = 25);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // --- Before the program starts (also allowed later) ----------------------
  // Feeds bytes straight into the emulator, as if something had written them
  // before: earlier text on the screen, a cursor placement.
  void feed(std::string_view bytes);
  // Puts the emulator's cursor at row, column (feeds CSI row;column H).
  void set_cursor(int row, int column);

  // Starts argv[0] (searched in PATH when it has no slash) with the given
  // arguments. Once per session. Throws std::runtime_error when fork fails;
  // an exec that fails ends the child with status 127 and a message on its
  // stderr.
  void start(const std::vector<std::string>& argv, const StartOptions& options = {});
  pid_t pid() const { return pid_; }

  // --- While it runs ------------------------------------------------------
  // Writes bytes to the terminal as typed keys ("x", "\x1b[A", "\x03"), then
  // pumps what is already there.
  void type(std::string_view bytes);
  // Types a key through the emulator, which encodes it as a real xterm-like
  // terminal would (arrows, function keys, modifiers).
  void press(VTermKey key, VTermModifier modifiers = VTERM_MOD_NONE);
  void press_char(char32_t character, VTermModifier modifiers = VTERM_MOD_NONE);
  // Sends a signal to the child process.
  void send_signal(int signal);
  // Hangs the terminal up: closes the master side, so that the kernel sends
  // SIGHUP to the child's session and the terminal is gone for good. After
  // this, nothing more is read into the emulator and terminal_mode() fails.
  void hang_up();

  // Pumps the terminal for `duration`: reads the program's output into the
  // emulator, answers reports, reads the captured streams.
  void pump(milliseconds duration = milliseconds{0});
  // Pumps until `condition` holds (checked after every bit of output, and at
  // least every 5 ms); false when the timeout passed or the child ended
  // (then checked one last time after draining its output).
  bool wait_until(const std::function<bool()>& condition, milliseconds timeout = DEFAULT_TIMEOUT);
  // Waits until the text appears anywhere on the screen (row texts, as
  // row_text gives them).
  bool wait_for_text(std::string_view text, milliseconds timeout = DEFAULT_TIMEOUT);
  // Waits until the captured stderr holds the text, then takes in what the
  // program wrote to the terminal before it: the terminal's output reaches
  // the session later than a write to a pipe does, so the screen is read only
  // once the terminal has been quiet for a moment.
  bool wait_for_stderr(std::string_view text, milliseconds timeout = DEFAULT_TIMEOUT);
  // Waits until the terminal's local flags lose ICANON: the program has
  // switched the terminal to its key-reading mode.
  bool wait_for_raw_mode(milliseconds timeout = DEFAULT_TIMEOUT);
  // Waits for the child to end, pumping meanwhile, then drains the rest of
  // its output. At the timeout the child is killed (SIGKILL) and the result
  // says timed_out.
  ExitResult wait_exit(milliseconds timeout = DEFAULT_TIMEOUT);
  bool running() const;

  // --- What the terminal shows ------------------------------------------------
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // The text of one cell as UTF-8 (" " for an empty cell).
  std::string cell(int row, int column) const;
  // The whole row, every cell as cell() gives it, trailing blanks kept: the
  // result has `columns()` cells.
  std::string row_text(int row) const;
  // The row without its trailing blanks.
  std::string row_trimmed(int row) const;
  // All rows, row_trimmed, joined by '\n'; handy in failure messages.
  std::string screen_text() const;
  struct Cursor {
    int row = 1;
    int column = 1;
    friend bool operator==(const Cursor&, const Cursor&) = default;
  };
  Cursor cursor() const;
  bool cursor_visible() const { return cursor_visible_; }
  // How many times the terminal's bell rang (BEL received).
  int bells() const { return bells_; }
  // Rows pushed off the top into the emulator's scrollback, oldest first, as
  // row_trimmed gives them.
  const std::vector<std::string>& scrollback() const { return scrollback_; }

  // Every byte the program wrote to the terminal, in order.
  const std::string& output() const { return output_; }
  // Every byte the session wrote back to the program (typed keys and
  // answered reports).
  const std::string& input_sent() const { return input_sent_; }
  // How many cursor position requests (CSI 6 n) the program sent.
  int position_requests() const;
  const std::string& stdout_text() const { return stdout_text_; }
  const std::string& stderr_text() const { return stderr_text_; }

  // --- The terminal's mode ------------------------------------------------------
  // The terminal's termios as it was when start() was called.
  const termios& mode_at_start() const { return mode_at_start_; }
  // The terminal's termios now (read through the master side). Throws
  // std::runtime_error after hang_up().
  termios terminal_mode() const;
  // What `stty -g` prints for a termios: the flags and control characters in
  // hexadecimal, for comparisons and readable failure messages.
  static std::string stty_g(const termios& mode);
  // The path of the terminal's slave side ("/dev/pts/N").
  const std::string& slave_path() const { return slave_path_; }

 private:
  struct Emulator;
  void pump_once(int poll_timeout_ms);
  void drain_after_exit();
  void write_master(std::string_view bytes);
  void reap(bool block);
  void send_due_answers();
  void drain_terminal();

  int columns_;
  int rows_;
  int master_ = -1;
  bool master_eof_ = false;  // the program ended and its output is all read
  int stdout_pipe_ = -1;
  int stderr_pipe_ = -1;
  std::string slave_path_;
  pid_t pid_ = -1;
  bool answer_reports_ = true;
  milliseconds answer_delay_{0};
  struct HeldAnswer {
    std::chrono::steady_clock::time_point due;
    std::string bytes;
  };
  std::vector<HeldAnswer> held_answers_;
  std::optional<ExitResult> exit_;
  termios mode_at_start_{};
  std::unique_ptr<Emulator> emulator_;
  bool cursor_visible_ = true;
  int bells_ = 0;
  std::vector<std::string> scrollback_;
  std::string output_;
  std::string input_sent_;
  std::string stdout_text_;
  std::string stderr_text_;
};

// UTF-8 of one code point.
std::string utf8(char32_t code_point);

}  // namespace pty_harness
