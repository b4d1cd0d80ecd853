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

// Signals whose default action ends the process: each gets the mode back
// first. SIGHUP has a handler of its own (the close notification), SIGPIPE is
// ignored by the backend, SIGKILL and SIGSTOP cannot be caught.
constexpr int ENDING_SIGNALS[] = {SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
                                  SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGSYS,  SIGTRAP,
                                  SIGABRT, SIGBUS,    SIGFPE,  SIGILL,  SIGSEGV};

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

}  // namespace

void TerminalGuard::install_once() {
  if (installed_) return;
  installed_ = true;
  process_guard.store(this);
  for (const int sig : ENDING_SIGNALS)
    if (is_default(sig)) set_action(sig, &on_ending_signal);
  set_action(SIGHUP, &on_hang_up);
  // A shell without job control starts its children with SIGTSTP ignored:
  // then Ctrl+Z cannot stop the process and there is nothing to restore.
  if (is_default(SIGTSTP)) set_action(SIGTSTP, &on_stop);
  set_action(SIGCONT, &on_continue);
  std::atexit(&restore_at_exit);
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
  install_once();
  // Wanted before set: a signal in between restores a mode not yet changed,
  // which is harmless; the other order could leave the key mode behind.
  key_mode_wanted_.store(true);
  if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    key_mode_wanted_.store(false);
    return false;
  }
  return true;
}

void TerminalGuard::leave_key_mode() {
  if (!key_mode_wanted_.load()) return;
  tcsetattr(fd_.load(), TCSANOW, &saved_mode_);
  key_mode_wanted_.store(false);
}

void TerminalGuard::watch_close(CloseListener& listener) {
  install_once();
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
  if (key_mode_wanted_.load()) tcsetattr(fd_.load(), TCSANOW, &saved_mode_);
}

void TerminalGuard::reapply_if_foreground() {
  // Setting the mode from a background process group would stop the process
  // again (SIGTTOU): wait for the SIGCONT of the move to the foreground.
  const int fd = fd_.load();
  if (key_mode_wanted_.load() && tcgetpgrp(fd) == getpgrp()) tcsetattr(fd, TCSANOW, &key_mode_);
}

void TerminalGuard::hang_up() {
  if (CloseListener* listener = listener_.load()) {
    listener->on_console_close();
  } else {
    hung_up_.store(true);
  }
}

}  // namespace console::posix
