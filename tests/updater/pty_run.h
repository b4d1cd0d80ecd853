// A test copy of the updater on a pseudo-terminal (tests/support/pty_harness.h):
// standard input on the terminal, on which a key is typed as soon as the
// program starts, standard output into a pipe. A run that waits for a key at
// its end takes the key and ends; a run that does not ends without reading
// it, so the key is still queued on the terminal afterwards. No clock is
// involved.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pty_harness.h"

namespace updater::e2e {

// argv that runs program with args in folder, its files limited to
// size_limit bytes when given (prlimit, util-linux), after the shell commands
// shell_first (such as "trap '' HUP; ").
inline std::vector<std::string> command_line(const std::string& program, const std::filesystem::path& folder,
                                             const std::vector<std::string>& args,
                                             std::optional<std::uintmax_t> size_limit = std::nullopt,
                                             const std::string& shell_first = "") {
  std::vector<std::string> argv{"/bin/sh", "-c", shell_first + "cd \"$0\" && exec \"$@\"", folder.string()};
  if (size_limit) argv.insert(argv.end(), {"prlimit", "--fsize=" + std::to_string(*size_limit), "--"});
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Bytes typed but not yet read by anyone, on the terminal's input queue.
inline int unread_input(const pty_harness::PtySession& term) {
  const int fd = open(term.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int count = -1;
  if (ioctl(fd, FIONREAD, &count) != 0) count = -1;
  close(fd);
  return count;
}

struct TerminalRun {
  pty_harness::ExitResult end;
  std::string out;  // standard output
  std::string err;  // standard error
  int unread = -1;  // bytes of the typed key left unread: 0 when the run waited for it
};

// Runs program with args in folder (see command_line) with a key typed at
// once, and waits for it to end.
inline TerminalRun run_with_key_typed(const std::string& program, const std::filesystem::path& folder,
                                      const std::vector<std::string>& args,
                                      std::optional<std::uintmax_t> size_limit = std::nullopt) {
  pty_harness::PtySession term;
  pty_harness::StartOptions redirected;
  redirected.stdout_to = pty_harness::Stream::capture;
  term.start(command_line(program, folder, args, size_limit), redirected);
  term.type("\n");  // Enter: a whole line, so that it counts as queued in either terminal mode
  TerminalRun run;
  run.end = term.wait_exit();
  run.out = term.stdout_text();
  run.err = term.stderr_text();
  run.unread = unread_input(term);
  return run;
}

}  // namespace updater::e2e
