// The terminal's input mode, and the signals that must give it back.
//
// The POSIX backend reads keys one byte at a time, without echo; the
// TerminalGuard switches the terminal to that mode and makes sure that,
// wherever it did, the mode found at the start is back at every end of the
// process:
//
// - normal exit (exit(), a return from main): an atexit handler restores it
//   and removes the close notification;
// - a signal that ends the process (SIGINT from Ctrl+C, SIGQUIT from Ctrl+\,
//   SIGTERM, SIGALRM, SIGUSR1/2, the crash signals, ...): the handler
//   restores the mode, puts back the signal's default action and raises it
//   again, so the process still ends by that signal, with that signal's
//   status. Signals that were ignored when the handlers were installed stay
//   ignored;
// - Ctrl+Z (SIGTSTP): the mode is restored, the process stops; when it is
//   continued (SIGCONT) in the foreground, the key mode is set again (in the
//   background, `bg`, only once it comes to the foreground: below), and
//   take_continued() tells the backend that the cursor may have moved. A
//   process started with SIGTSTP ignored (a shell without job control) keeps
//   it ignored: Ctrl+Z does not stop it, since nothing could continue it.
//
// A job in the background (`tarnwick ... &`, `slidedemo &`, or a job sent
// there with Ctrl+Z and `bg`). Only the terminal's foreground process group
// may set its mode or read it: the kernel stops any other that tries
// (SIGTTOU, SIGTTIN), and the answer to a question sent to the terminal would
// reach the shell as typed text. So in the background the mode is left alone
// and nothing reads the terminal or asks it anything; the program does its
// work and its output goes out as any program's (with `stty tostop` the
// kernel stops it at its first write, as it stops any program). Keys typed
// meanwhile belong to the shell: no pause sees them, so every pause lasts its
// full length. The key mode is kept ready and set once the process is found
// in the foreground: at the SIGCONT of a stopped job that `fg` brings there,
// or, for a job that was running (a shell's `fg` sends it no signal), at the
// backend's next set_key_mode_if_foreground(), which comes before every read
// of the terminal. The wait for a key reads the terminal as any program
// does (the backend's await_input): in the background the kernel stops the
// job ("Stopped (tty input)") until `fg`, which gives it the terminal, and
// from then on it waits for a key as it does in the foreground; a job that
// nothing can bring to the foreground (its process group orphaned, SIGTTIN
// ignored) fails that read with EIO, and the wait ends as on a terminal that
// is gone. A terminal that is not the process's controlling terminal has no
// foreground for it: it is always taken as the process's own.
//
// The mode is switched back with TCSANOW: no input is flushed, so keys no
// look has read stay queued for the shell. Handlers do nothing but
// async-signal-safe calls (tcsetattr, tcgetpgrp, getpgrp, sigaction, raise,
// sigprocmask) and atomic loads and stores; the program's thread blocks the
// signals while it tests the foreground and sets the mode.
//
// The hang-up (SIGHUP) never ends the process once the handlers are in: a
// run cut off in the middle of its work (between the two writes of the
// updater, say) would be worse than one that goes on without its terminal,
// whose writes to the screen then fail and are dropped. Before
// watch_close() the hang-up is only remembered; from watch_close() on it
// calls CloseListener::on_console_close(), and a hang-up remembered earlier
// is told to the listener at once. This holds also when SIGHUP was ignored
// (nohup): the wait for a key still has to end on a terminal that is gone.
// The listener must itself be async-signal-safe.
//
// One TerminalGuard per process (the backend's); its signal handlers reach
// it through a pointer set by its first use.
#pragma once

#include <termios.h>

#include <atomic>

#include "backend.h"

namespace console::posix {

class TerminalGuard {
 public:
  // Switches the terminal on fd to key-reading mode, keeping its present
  // mode to restore: at once in the foreground, and in the background once
  // the process is found in the foreground. Installs the signal handlers and
  // the exit-time restore on first use. Returns false, changing nothing, when
  // fd is not a terminal or its mode cannot be read, or, in the foreground,
  // set.
  bool enter_key_mode(int fd);
  // Restores the mode that enter_key_mode found, now, where the key mode is
  // in force, and forgets it.
  void leave_key_mode();
  // Sets the key mode where it is wanted and not in force and the process is
  // in the foreground (brought there without a SIGCONT), and returns whether
  // the terminal may be read now: the process is in its foreground and the
  // key mode in force. False in the background, and after enter_key_mode
  // failed or was not called.
  bool set_key_mode_if_foreground();
  // Whether the process stands in the background of the terminal now: it is
  // its controlling terminal, and another process group is in its
  // foreground. False before enter_key_mode.
  bool in_background() const;
  // Installs the signal handlers and the exit-time restore, once: from then
  // on a hang-up no longer ends the process.
  void catch_hang_up() { install_once(); }
  // From now on SIGHUP calls listener.on_console_close() and nothing else; a
  // hang-up that came before is told to it now. Installs the handlers on
  // first use.
  void watch_close(CloseListener& listener);
  // Whether the process was continued (SIGCONT) since the last call.
  bool take_continued() { return continued_.exchange(false); }

  // The exit-time clean-up (also what atexit runs): the mode restored, the
  // close notification removed and SIGHUP ignored for the rest of the exit.
  void at_exit();

  // For the signal handlers.
  void restore_for_signal();
  void reapply_if_foreground();
  void hang_up();
  void note_continued() { continued_.store(true); }

 private:
  void install_once();
  // Sets the key mode on fd, and notes that it is set; false when it cannot
  // be set.
  bool apply_key_mode(int fd);

  std::atomic<int> fd_{-1};
  termios saved_mode_{};
  termios key_mode_{};
  std::atomic<bool> key_mode_wanted_{false};
  // The terminal holds the key mode (set before the mode is, and cleared
  // after it is restored, so that a signal in between restores too much
  // rather than too little).
  std::atomic<bool> key_mode_set_{false};
  std::atomic<CloseListener*> listener_{nullptr};
  std::atomic<bool> hung_up_{false};  // a hang-up before watch_close()
  std::atomic<bool> continued_{false};
  bool installed_ = false;
};

}  // namespace console::posix
