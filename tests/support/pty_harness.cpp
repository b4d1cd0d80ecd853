/*
 * Runs a program on a pseudo-terminal whose far end is played by a libvterm emulator, so that a
 * test can press keys and read the screen the program drew. The terminal and the emulator exist
 * from construction; start() then forks the program. No thread reads in the background: output,
 * delayed answers and the program's end are taken in by pump_once(), which typing and the waits go
 * through, so the screen is as fresh as the last pump. Bytes from the master go both into a raw
 * record and into the emulator, whose callbacks update the session and send the terminal's answers
 * back through write_master().
 */
#include "pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "utf8.h"

namespace pty_harness {

namespace {

// Reads errno when called, so it has to follow the failing call directly.
std::runtime_error system_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// The read loops of pump_once() go on until read() has nothing more to give; on a blocking
// descriptor they would hang there.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string cell_text(const VTermScreenCell& cell) {
  // libvterm marks the second column of a wide character with -1. It becomes a space like an empty
  // cell, so a wide character reads as itself plus one space.
  if (cell.chars[0] == 0 || cell.chars[0] == static_cast<uint32_t>(-1)) return " ";
  std::string out;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) out += utf8(cell.chars[i]);
  return out;
}

}  // namespace

std::string utf8(char32_t c) { return test_support::utf8(c); }

std::string ExitResult::describe() const {
  // Checked first, because a program killed at the time-out also carries the signal that killed
  // it.
  if (timed_out) return "timed out";
  if (exited) return "exit " + std::to_string(status);
  return "signal " + std::to_string(signal);
}

// The libvterm side: the emulator and the callbacks that report back to the
// session.
struct PtySession::Emulator {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  PtySession* session = nullptr;
  bool typing = false;  // output produced by press(): always sent

  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->session->cursor_visible_ = val->boolean;
    return 1;
  }
  static int bell(void* user) {
    ++static_cast<Emulator*>(user)->session->bells_;
    return 1;
  }
  // Called with a line that scrolls off the top of the screen; the cells are gone from the screen
  // afterwards, so their text is kept here.
  static int sb_pushline(int cols, const VTermScreenCell* cells, void* user) {
    std::string row;
    for (int c = 0; c < cols; ++c) row += cell_text(cells[c]);
    static_cast<Emulator*>(user)->session->scrollback_.push_back(trim_right(row));
    return 1;
  }
  // Pressed keys and answers to the program's questions both leave libvterm through this one
  // callback. The typing flag tells them apart: keys go out at once even when answers are switched
  // off or delayed.
  static void output(const char* s, size_t len, void* user) {
    auto* self = static_cast<Emulator*>(user);
    PtySession& session = *self->session;
    if (self->typing) {
      session.write_master(std::string_view(s, len));
    } else if (session.answer_reports_ && session.answer_delay_.count() > 0) {
      // The delay is the same for each answer, so the queue stays in order of due time and its
      // front is the next one to send.
      session.held_answers_.push_back(
          {std::chrono::steady_clock::now() + session.answer_delay_, std::string(s, len)});
    } else if (session.answer_reports_) {
      session.write_master(std::string_view(s, len));
    }
  }

  // libvterm keeps a pointer to this struct, not a copy, so it has to live as long as the
  // emulator.
  VTermScreenCallbacks callbacks{};

  Emulator(PtySession* owner, int rows, int columns) : session(owner) {
    vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, &Emulator::output, this);
    screen = vterm_obtain_screen(vt);
    callbacks.settermprop = &Emulator::settermprop;
    callbacks.bell = &Emulator::bell;
    callbacks.sb_pushline = &Emulator::sb_pushline;
    vterm_screen_set_callbacks(screen, &callbacks, this);
    // The reset comes after the callbacks are set, so that the properties it announces, such as
    // the visible cursor, reach the session.
    vterm_screen_reset(screen, 1);
  }
  ~Emulator() { vterm_free(vt); }
};

PtySession::PtySession(int columns, int rows) : columns_(columns), rows_(rows) {
  // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) throw system_error("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) throw system_error("grantpt/unlockpt");
  const char* name = ptsname(master_);
  if (!name) throw system_error("ptsname");
  slave_path_ = name;
  // The kernel's window size, which the program asks for, is made the same as the emulator's.
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_, TIOCSWINSZ, &size);
  set_nonblocking(master_);
  emulator_ = std::make_unique<Emulator>(this, rows, columns);
}

PtySession::~PtySession() {
  // A program still running is killed and waited for, so no zombie is left. Once exit_ is set the
  // pid may belong to another process and must not be signalled.
  if (pid_ > 0 && !exit_) {
    kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) close(master_);
  if (stdout_pipe_ >= 0) close(stdout_pipe_);
  if (stderr_pipe_ >= 0) close(stderr_pipe_);
}

// Draws on the emulator alone: the bytes are neither sent to the program nor added to output_, so
// position_requests() does not count them.
void PtySession::feed(std::string_view bytes) {
  vterm_input_write(emulator_->vt, bytes.data(), bytes.size());
}

void PtySession::set_cursor(int row, int column) {
  feed("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
}

void PtySession::start(const std::vector<std::string>& argv, const StartOptions& options) {
  if (pid_ > 0) throw std::runtime_error("PtySession::start called twice");
  if (argv.empty()) throw std::runtime_error("PtySession::start without a program");
  answer_reports_ = options.answer_reports;
  answer_delay_ = options.answer_delay;
  // Only the size the kernel reports becomes zero; the emulator keeps its rows and columns.
  if (options.window_size_zero) {
    winsize zero{};
    ioctl(master_, TIOCSWINSZ, &zero);
  }
  if (!options.stty.empty()) {
    termios mode{};
    tcgetattr(master_, &mode);
    // For example "-onlcr" gives off = true and the name "onlcr", which clears ONLCR in c_oflag;
    // "tostop" sets TOSTOP in c_lflag instead.
    for (const auto& flag : options.stty) {
      const bool off = flag.starts_with("-");
      const std::string name = off ? flag.substr(1) : flag;
      tcflag_t bit = 0;
      tcflag_t* flags = &mode.c_oflag;
      if (name == "opost") bit = OPOST;
      if (name == "onlcr") bit = ONLCR;
      if (name == "ocrnl") bit = OCRNL;
      if (name == "onocr") bit = ONOCR;
      if (name == "tostop") bit = TOSTOP, flags = &mode.c_lflag;
      if (bit == 0) throw std::runtime_error("PtySession: unknown stty flag " + flag);
      *flags = off ? *flags & ~bit : *flags | bit;
    }
    tcsetattr(master_, TCSANOW, &mode);
  }
  // Taken after the flags above and before the fork, so it holds the mode the program finds,
  // untouched by the program itself.
  tcgetattr(master_, &mode_at_start_);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (options.stdout_to == Stream::capture && pipe2(out_pipe, O_CLOEXEC) != 0) throw system_error("pipe");
  if (options.stderr_to == Stream::capture && pipe2(err_pipe, O_CLOEXEC) != 0) throw system_error("pipe");

  // The pointers borrow the strings of argv, which outlive the exec; execvp needs the null pointer
  // at the end.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw system_error("fork");
  if (pid_ == 0) {
    // The child: only async-signal-safe calls matter little here, the parent
    // being a single-threaded test; still, nothing that could throw.
    setsid();
    // setsid() has made the child a session leader without a terminal, which it must be before it
    // can take this one as its controlling terminal.
    const int slave = open(slave_path_.c_str(), O_RDWR | (options.controlling_terminal ? 0 : O_NOCTTY));
    if (slave < 0) _exit(126);
    if (options.controlling_terminal) ioctl(slave, TIOCSCTTY, 0);
    const int null_fd = open("/dev/null", O_RDWR);
    auto route = [&](Stream s, int target, int pipe_write) {
      const int from = s == Stream::terminal ? slave : s == Stream::null ? null_fd : pipe_write;
      dup2(from, target);
    };
    route(options.stdin_to, 0, -1);
    route(options.stdout_to, 1, out_pipe[1]);
    route(options.stderr_to, 2, err_pipe[1]);
    // The slave was opened without close-on-exec, so the spare descriptor is closed by hand. A
    // number up to 2 is itself a standard stream, which closing would take from the program.
    if (slave > 2) close(slave);
    if (null_fd > 2) close(null_fd);
    // Ignored signals and the signal mask survive an exec; without this reset the program would
    // inherit those of the test runner.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // "NAME=value" sets a variable, split at the first '=' so that the value may hold more of
    // them; a bare "NAME" removes it. This precedes execvp, so a changed PATH also decides which
    // program is found.
    for (const auto& change : options.env) {
      const auto eq = change.find('=');
      if (eq == std::string::npos) {
        unsetenv(change.c_str());
      } else {
        setenv(change.substr(0, eq).c_str(), change.substr(eq + 1).c_str(), 1);
      }
    }
    execvp(args[0], args.data());
    // Reached only when the exec failed. The message goes wherever standard error was routed: the
    // screen, the pipe or nowhere.
    const std::string message = "pty_harness: cannot run " + argv[0] + ": " + std::strerror(errno) + "\n";
    (void)!write(2, message.data(), message.size());
    _exit(127);
  }
  // The parent must give up its write ends, or the pipes would never reach their end when the
  // program closes its own.
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  if (err_pipe[1] >= 0) close(err_pipe[1]);
  stdout_pipe_ = out_pipe[0];
  stderr_pipe_ = err_pipe[0];
  if (stdout_pipe_ >= 0) set_nonblocking(stdout_pipe_);
  if (stderr_pipe_ >= 0) set_nonblocking(stderr_pipe_);
}

void PtySession::write_master(std::string_view bytes) {
  if (master_ < 0) return;
  // Recorded in full before writing, so input_sent_ also holds bytes that a vanished terminal did
  // not take.
  input_sent_.append(bytes);
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // The terminal's input queue is full: let the program read some.
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 10);
    } else {
      return;  // the terminal is gone
    }
  }
}

void PtySession::type(std::string_view bytes) {
  write_master(bytes);
  pump();
}

void PtySession::press(VTermKey key, VTermModifier modifiers) {
  // libvterm chooses the key's bytes by the modes the program has set and calls output() within
  // the call, so the flag needs to be up only around it.
  emulator_->typing = true;
  vterm_keyboard_key(emulator_->vt, key, modifiers);
  emulator_->typing = false;
  pump();
}

void PtySession::press_char(char32_t character, VTermModifier modifiers) {
  emulator_->typing = true;
  vterm_keyboard_unichar(emulator_->vt, character, modifiers);
  emulator_->typing = false;
  pump();
}

void PtySession::send_signal(int sig) {
  if (pid_ > 0 && !exit_) kill(pid_, sig);
}

void PtySession::hang_up() {
  if (master_ >= 0) {
    // Take what the program already wrote, then cut the line.
    pump();
    // Closing the master hangs up the terminal, and output not yet read would be lost with it. The
    // -1 tells the other methods that the line is cut.
    close(master_);
    master_ = -1;
  }
}

// Records the program's end in exit_. Without WUNTRACED, waitpid reports only a program that
// ended, so a stopped one still counts as running. When nothing is reported, exit_ stays empty.
void PtySession::reap(bool block) {
  if (pid_ <= 0 || exit_) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  ExitResult result;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  exit_ = result;
}

bool PtySession::running() const { return pid_ > 0 && !exit_; }

void PtySession::send_due_answers() {
  const auto now = std::chrono::steady_clock::now();
  while (!held_answers_.empty() && held_answers_.front().due <= now) {
    const std::string bytes = std::move(held_answers_.front().bytes);
    held_answers_.erase(held_answers_.begin());
    write_master(bytes);
  }
}

// One round: sends the answers that are due, waits at most the given time for output, reads all
// that is there, then looks whether the program has ended.
void PtySession::pump_once(int poll_timeout_ms) {
  send_due_answers();
  if (!held_answers_.empty()) {
    const auto until =
        std::chrono::duration_cast<milliseconds>(held_answers_.front().due - std::chrono::steady_clock::now())
            .count() +
        1;
    // Wakes in time for the next held answer. One due in 3.4 ms gives 3 + 1 = 4, so a wait of 10
    // becomes 4; without the added 1 the poll would end early and the last fraction would be spent
    // spinning.
    if (until < poll_timeout_ms) poll_timeout_ms = static_cast<int>(until < 0 ? 0 : until);
  }
  pollfd fds[3];
  int count = 0;
  int master_index = -1, out_index = -1, err_index = -1;
  // Noted before reading: only an end seen in an earlier round proves that EIO now means the
  // output is complete. An end found by this round's reap() gets another round of reading.
  const bool ended_before = exit_.has_value();
  if (master_ >= 0 && !master_eof_) {
    master_index = count;
    fds[count++] = {master_, POLLIN, 0};
  }
  if (stdout_pipe_ >= 0) {
    out_index = count;
    fds[count++] = {stdout_pipe_, POLLIN, 0};
  }
  if (stderr_pipe_ >= 0) {
    err_index = count;
    fds[count++] = {stderr_pipe_, POLLIN, 0};
  }
  if (count == 0) {
    // With no descriptor left to poll, sleeping keeps the callers' loops from spinning while they
    // wait for the program's end.
    if (poll_timeout_ms > 0) usleep(static_cast<useconds_t>(poll_timeout_ms) * 1000);
    reap(false);
    return;
  }
  const int ready = poll(fds, count, poll_timeout_ms);
  bool master_hung_up = false;
  char buffer[65536];
  if (ready > 0 && master_index >= 0 && fds[master_index].revents) {
    for (;;) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        output_.append(buffer, static_cast<size_t>(n));
        // May call output() before it returns, so an undelayed answer is written to the master in
        // the middle of this read loop.
        vterm_input_write(emulator_->vt, buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // EIO: no process has the slave side open (not yet, or no more).
      if (n < 0 && errno == EIO) master_hung_up = true;
      break;
    }
  }
  auto read_pipe = [&](int index, int& fd, std::string& into) {
    if (index < 0 || ready <= 0 || !fds[index].revents) return;
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // At the end of the pipe the descriptor becomes -1, which leaves it out of later rounds and
      // marks it done for drain_after_exit(). An empty but open pipe fails with EAGAIN and stays.
      if (n == 0) {
        close(fd);
        fd = -1;
      }
      break;
    }
  };
  read_pipe(out_index, stdout_pipe_, stdout_text_);
  read_pipe(err_index, stderr_pipe_, stderr_text_);
  // After the program's end, EIO means all its output has been read. Before,
  // a master that no slave holds polls ready at once; don't spin on it.
  if (master_hung_up && ended_before) master_eof_ = true;
  if (master_hung_up && !ended_before && poll_timeout_ms > 0) usleep(1000);
  reap(false);
}

void PtySession::drain_after_exit() {
  // The program has ended: take the rest of its output. The master reads
  // EIO once every slave descriptor is closed; a descendant still holding one
  // is waited for only while it keeps writing.
  auto idle_since = std::chrono::steady_clock::now();
  for (;;) {
    const size_t before = output_.size() + stdout_text_.size() + stderr_text_.size();
    pump_once(10);
    const size_t after = output_.size() + stdout_text_.size() + stderr_text_.size();
    const auto now = std::chrono::steady_clock::now();
    if (after != before) idle_since = now;
    const bool master_done = master_ < 0 || master_eof_;
    const bool pipes_done = stdout_pipe_ < 0 && stderr_pipe_ < 0;
    if (master_done && pipes_done) return;
    // A descendant that holds the terminal or a pipe open but stays silent for 100 ms is not
    // waited for any longer.
    if (now - idle_since > milliseconds{100}) return;
  }
}

// Runs at least one round, so a duration of zero still takes in what is already there.
void PtySession::pump(milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  do {
    const auto left =
        std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now()).count();
    pump_once(static_cast<int>(left > 0 ? left : 0));
  } while (std::chrono::steady_clock::now() < end);
}

// The condition is tested before the time limit, so even a timeout of zero gives it one test on
// fresh output. When the program has ended, its remaining output is read and the condition decides
// once more, without waiting out the time.
bool PtySession::wait_until(const std::function<bool()>& condition, milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  pump_once(0);
  for (;;) {
    if (condition()) return true;
    if (pid_ > 0 && exit_) {
      drain_after_exit();
      return condition();
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    pump_once(5);
  }
}

bool PtySession::wait_for_text(std::string_view text, milliseconds timeout) {
  return wait_until(
      [&] {
        // Rows are searched one by one, so text wrapped onto the next row is not found. They are
        // not trimmed, so blanks at the end of the text match empty cells.
        for (int r = 1; r <= rows_; ++r)
          if (row_text(r).find(text) != std::string::npos) return true;
        return false;
      },
      timeout);
}

bool PtySession::wait_for_stderr(std::string_view text, milliseconds timeout) {
  if (!wait_until([&] { return stderr_text_.find(text) != std::string::npos; }, timeout)) return false;
  // Standard error has its own pipe and can arrive ahead of terminal output written earlier; this
  // lets the screen catch up before the test looks at it.
  drain_terminal();
  return true;
}

void PtySession::drain_terminal() {
  // The kernel hands a pseudo-terminal's output to the master side from a
  // work queue, after the program's write has returned; a loaded machine
  // may take a while. Quiet for 50 ms in a row counts as drained.
  const auto end = std::chrono::steady_clock::now() + DEFAULT_TIMEOUT;
  auto quiet_since = std::chrono::steady_clock::now();
  size_t seen = output_.size();
  while (master_ >= 0 && !master_eof_) {
    pump_once(10);
    const auto now = std::chrono::steady_clock::now();
    if (output_.size() != seen) {
      seen = output_.size();
      quiet_since = now;
    }
    if (now - quiet_since >= milliseconds{50} || now >= end) return;
  }
}

bool PtySession::wait_for_raw_mode(milliseconds timeout) {
  return wait_until(
      [&] {
        termios mode{};
        // The master shows the mode set on the slave side; ICANON off means the program no longer
        // reads by whole lines.
        return master_ >= 0 && tcgetattr(master_, &mode) == 0 && !(mode.c_lflag & ICANON);
      },
      timeout);
}

ExitResult PtySession::wait_exit(milliseconds timeout) {
  if (pid_ <= 0) throw std::runtime_error("PtySession::wait_exit before start");
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!exit_) {
    if (std::chrono::steady_clock::now() >= end) {
      // A program past its time is killed and reaped, and the stored result is marked as timed
      // out, so a later call returns the same result at once.
      kill(pid_, SIGKILL);
      reap(true);
      drain_after_exit();
      ExitResult result = *exit_;
      result.timed_out = true;
      exit_ = result;
      return result;
    }
    pump_once(5);
  }
  drain_after_exit();
  return *exit_;
}

std::string PtySession::cell(int row, int column) const {
  VTermScreenCell c{};
  // Rows and columns count from 1 here and from 0 in libvterm. Outside the screen the result is
  // empty, while a blank cell gives a space.
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return "";
  vterm_screen_get_cell(emulator_->screen, VTermPos{row - 1, column - 1}, &c);
  return cell_text(c);
}

std::string PtySession::row_text(int row) const {
  std::string out;
  for (int c = 1; c <= columns_; ++c) out += cell(row, c);
  return out;
}

std::string PtySession::row_trimmed(int row) const { return trim_right(row_text(row)); }

std::string PtySession::screen_text() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) {
    if (r > 1) out += '\n';
    out += row_trimmed(r);
  }
  return out;
}

PtySession::Cursor PtySession::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(emulator_->vt), &pos);
  return Cursor{pos.row + 1, pos.col + 1};
}

int PtySession::position_requests() const {
  // Searches the whole raw record, so a request split between two reads is counted too. The count
  // covers the session from its start, not just the time since the last call.
  int count = 0;
  for (size_t at = output_.find("\x1b[6n"); at != std::string::npos; at = output_.find("\x1b[6n", at + 1))
    ++count;
  return count;
}

termios PtySession::terminal_mode() const {
  termios mode{};
  if (master_ < 0 || tcgetattr(master_, &mode) != 0) throw std::runtime_error("the terminal is gone");
  return mode;
}

// Writes the flags and control characters in hexadecimal, joined by colons, so that two modes can
// be compared and shown as text. Four 32-bit flags take at most 35 characters, which fits the
// buffer.
std::string PtySession::stty_g(const termios& mode) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%lx:%lx:%lx:%lx", static_cast<unsigned long>(mode.c_iflag),
                static_cast<unsigned long>(mode.c_oflag), static_cast<unsigned long>(mode.c_cflag),
                static_cast<unsigned long>(mode.c_lflag));
  std::string out = buffer;
  for (int i = 0; i < NCCS; ++i) {
    std::snprintf(buffer, sizeof buffer, ":%x", mode.c_cc[i]);
    out += buffer;
  }
  return out;
}

}  // namespace pty_harness
