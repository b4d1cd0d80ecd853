#include "terminal.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace console::posix {
namespace {

// The process's guard, for the signal handlers and the atexit handler.
std::atomic<TerminalGuard*> process_guard{nullptr};

static_assert(std::atomic<TerminalGuard*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

void set_action(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

bool is_default(int sig) {
  struct sigaction current {};
  return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

// Ends the process by `sig` with its default action: raised while the
// handler blocks it, it is delivered as soon as the handler returns.
void end_by(int sig) {
  set_action(sig, SIG_DFL);
  raise(sig);
}

extern "C" void on_ending_signal(int sig) {
  const int saved_errno = errno;
  if (TerminalGuard* guard = process_guard.load()) guard->restore_for_signal();
  end_by(sig);
  errno = saved_errno;
}

extern "C" void on_hang_up(int) {
  const int saved_errno = errno;
  if (TerminalGuard* guard = process_guard.load()) guard->hang_up();
  errno = saved_errno;
}

extern "C" void on_stop(int) {
  const int saved_errno = errno;
  TerminalGuard* guard = process_guard.load();
  if (guard) guard->restore_for_signal();
  // Stop for real: the default action, once SIGTSTP is unblocked here.
  set_action(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigset_t before;
  sigprocmask(SIG_UNBLOCK, &stop, &before);
  // ... stopped until SIGCONT ...
  sigprocmask(SIG_SETMASK, &before, nullptr);
  set_action(SIGTSTP, &on_stop);
  if (guard) guard->reapply_if_foreground();
  errno = saved_errno;
}

extern "C" void on_continue(int) {
  const int saved_errno = errno;
  if (TerminalGuard* guard = process_guard.load()) {
    guard->note_continued();
    guard->reapply_if_foreground();
  }
  errno = saved_errno;
}

extern "C" void restore_at_exit() {
  if (TerminalGuard* guard = process_guard.load()) guard->at_exit();
}

// Whether the process stands in the background of the terminal on fd: the
// terminal is its controlling terminal and another process group is in its
// foreground. Where the foreground cannot be told (a terminal that is not the
// controlling one, a terminal hung up) no job control stops the process, and
// a read tells what the terminal is. Async-signal-safe.
bool group_in_background(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group >= 0 && group != getpgrp();
}

// Blocks every signal that can be blocked for its lifetime, so that the
// program's thread tests the foreground and sets the mode as one step: a stop
// handled in between could otherwise leave the key mode on a terminal given
// back to the shell, or have it set from the background.
class HandlersBlocked {
 public:
  HandlersBlocked() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before_);
  }
  ~HandlersBlocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  HandlersBlocked(const HandlersBlocked&) = delete;
  HandlersBlocked& operator=(const HandlersBlocked&) = delete;

 private:
  sigset_t before_{};
};

}  // namespace

void TerminalGuard::install_hang_up_once() {
  if (hang_up_installed_) return;
  hang_up_installed_ = true;
  process_guard.store(this);
  set_action(SIGHUP, &on_hang_up);
  std::atexit(&restore_at_exit);
}

void TerminalGuard::install_mode_restoring_once() {
  install_hang_up_once();
  if (mode_restoring_installed_) return;
  mode_restoring_installed_ = true;
  for (const int sig : MODE_RESTORING_SIGNALS)
    if (is_default(sig)) set_action(sig, &on_ending_signal);
  // A shell without job control starts its children with SIGTSTP ignored:
  // then Ctrl+Z cannot stop the process and there is nothing to restore.
  if (is_default(SIGTSTP)) set_action(SIGTSTP, &on_stop);
  set_action(SIGCONT, &on_continue);
}

bool TerminalGuard::enter_key_mode(int fd) {
  termios saved{};
  if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return false;
  termios mode = saved;
  // Input flags: no XON/XOFF flow control (Ctrl+S and Ctrl+Q are keys and
  // must not freeze the output), no stripping of the eighth bit (UTF-8), no
  // dropping of CR (IGNCR would swallow Enter). ICRNL stays as it is, so that
  // keys left unread at the end are the bytes the shell expects (Enter as a
  // line end).
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ISTRIP | IGNCR);
  // Local flags: bytes as they come instead of lines (ICANON), no echo of
  // keys or of the cursor position report (ECHO, ECHONL), no Ctrl+V quoting
  // (IEXTEN). ISIG stays as it is: Ctrl+C, Ctrl+\ and Ctrl+Z still raise
  // SIGINT, SIGQUIT and SIGTSTP.
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  // Control characters: a read returns at once with what is there.
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  // Output flags (c_oflag) and the line settings (c_cflag) stay as they are.

  saved_mode_ = saved;
  key_mode_ = mode;
  fd_.store(fd);
  install_mode_restoring_once();
  const HandlersBlocked blocked;
  key_mode_wanted_.store(true);
  // In the background the mode waits for the foreground (set_key_mode_if_foreground, or
  // the SIGCONT of fg).
  if (group_in_background(fd)) return true;
  if (!apply_key_mode(fd)) {
    key_mode_wanted_.store(false);
    return false;
  }
  return true;
}

bool TerminalGuard::apply_key_mode(int fd) {
  // Marked before it is set: a signal in between restores a mode not yet
  // changed, which is harmless; the other order could leave the key mode
  // behind.
  key_mode_set_.store(true);
  if (tcsetattr(fd, TCSANOW, &key_mode_) == 0) return true;
  key_mode_set_.store(false);
  return false;
}

void TerminalGuard::leave_key_mode() {
  // Not wanted first, so that no SIGCONT sets it again.
  key_mode_wanted_.store(false);
  restore_for_signal();
}

bool TerminalGuard::set_key_mode_if_foreground() {
  const int fd = fd_.load();
  if (fd < 0 || !key_mode_wanted_.load() || group_in_background(fd)) return false;
  if (key_mode_set_.load()) return true;
  // Brought to the foreground while running: no SIGCONT came to set the mode.
  const HandlersBlocked blocked;
  return !group_in_background(fd) && (key_mode_set_.load() || apply_key_mode(fd));
}

bool TerminalGuard::in_background() const {
  const int fd = fd_.load();
  return fd >= 0 && group_in_background(fd);
}

void TerminalGuard::watch_close(CloseListener& listener) {
  install_hang_up_once();
  listener_.store(&listener);
  // Stored first: a hang-up from now on reaches the listener itself.
  if (hung_up_.exchange(false)) listener.on_console_close();
}

void TerminalGuard::at_exit() {
  leave_key_mode();
  listener_.store(nullptr);
  // Ignored while the process ends, whatever it was before: a hang-up now
  // must not turn a finished run into one killed by a signal.
  set_action(SIGHUP, SIG_IGN);
}

void TerminalGuard::restore_for_signal() {
  // Only a mode this process set is put back: one never set (a run in the
  // background) or already given back (stopped, then continued in the
  // background) leaves the terminal to the shell that holds it, and a
  // tcsetattr from the background would stop the process (SIGTTOU).
  if (!key_mode_set_.load()) return;
  tcsetattr(fd_.load(), TCSANOW, &saved_mode_);
  key_mode_set_.store(false);
}

void TerminalGuard::reapply_if_foreground() {
  // Setting the mode from a background process group would stop the process
  // again (SIGTTOU): wait for the move to the foreground.
  const int fd = fd_.load();
  if (key_mode_wanted_.load() && !key_mode_set_.load() && !group_in_background(fd)) apply_key_mode(fd);
}

void TerminalGuard::hang_up() {
  if (CloseListener* listener = listener_.load()) {
    listener->on_console_close();
  } else {
    hung_up_.store(true);
  }
}

}  // namespace console::posix
