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
//
// The signals of the process: who handles which, how, and for how long. This
// is the one list; the code that takes a signal over points here.
//
// The console, from the guard's first use (the backend's open(): the first
// operation that needs a handle) to the end of the process, SIGHUP and
// SIGPIPE; the others from the first key mode (enter_key_mode on a terminal),
// and never in a process whose input is no terminal, which has no mode to
// give back:
//   MODE_RESTORING_SIGNALS (below: the signals whose default action ends the
//     process, from outside it or from a crash): the mode restored, the
//     default action put back and the signal raised again, so that the
//     process ends by it, with its status. Each only where its action was
//     the default when the handlers went in: one ignored then stays ignored.
//   SIGHUP   the close notification; never the end of the process (above).
//   SIGTSTP  the mode restored, then the stop, where it was not ignored.
//   SIGCONT  the key mode set again where the process is in the foreground,
//            and noted for take_continued().
//   SIGPIPE  ignored (by the backend's open()): a closed output makes a
//            write fail, not the process end.
//   SIGTTIN, SIGTTOU  left as they are: the kernel stops a job in the
//            background that reads the terminal or sets its mode (above).
//   SIGKILL, SIGSTOP  cannot be caught: the mode stays as the process left it.
// The program's thread blocks every signal for the moment it tests the
// foreground and sets the mode.
//
// The preference write (updater/preference/) takes some of them over for a
// while, on the program's thread, and gives each back as it found it:
//   SIGBUS   a handler of its own while a file is mapped, for a read of the
//            mapping after the file was cut under it; any other SIGBUS goes
//            on to the handling it replaced, the console's.
//   SIGXFSZ  ignored while a write runs, so that a file size limit fails the
//            write instead of ending the process.
//   The signals that end the process from outside it (SIGHUP, SIGINT,
//   SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGPROF, SIGVTALRM,
//   SIGXCPU) blocked while a new copy of the file has a name in the folder,
//   from its naming to its rename over the file or its removal, so that none
//   ends the process with the copy left behind; one that came meanwhile is
//   delivered as they are unblocked, to the console's handling above.
// Those are the write's own list, with a name of its own: no list of signals
// shares a name with another that holds other signals.
#pragma once

#include <signal.h>
#include <termios.h>

#include <atomic>

#include "backend.h"

namespace console::posix {

// The signals whose default action ends the process, and that the console
// lets end it only once the mode is back (see above). SIGHUP has a handler
// of its own (the close notification), SIGPIPE is ignored, SIGKILL and
// SIGSTOP cannot be caught.
inline constexpr int MODE_RESTORING_SIGNALS[] = {SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
                                                 SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGSYS,  SIGTRAP,
                                                 SIGABRT, SIGBUS,    SIGFPE,  SIGILL,  SIGSEGV};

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
  // Installs the hang-up handler and the exit-time clean-up, once: from then
  // on a hang-up no longer ends the process.
  void catch_hang_up() { install_hang_up_once(); }
  // From now on SIGHUP calls listener.on_console_close() and nothing else; a
  // hang-up that came before is told to it now. Installs the hang-up handler
  // on first use.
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
  // SIGHUP's handler and the exit-time clean-up (atexit), once.
  void install_hang_up_once();
  // Those, and the handlers of the signals that must give the mode back
  // (MODE_RESTORING_SIGNALS, SIGTSTP, SIGCONT), once: at the first key mode,
  // since with none there is no mode to give back.
  void install_mode_restoring_once();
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
  bool hang_up_installed_ = false;
  bool mode_restoring_installed_ = false;
};

}  // namespace console::posix
