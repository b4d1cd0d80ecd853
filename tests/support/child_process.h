// Child processes of a test: a program started with its standard streams,
// working folder and limits set; a piece of the test run in a process of its
// own (to be killed, limited or run without privileges); the output of pipes
// read to their end; the wait for a child's status.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace test_support {

// The wait status of child pid, once it has ended.
inline int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Reads every pipe to its end (until each writer has closed it), appending
// what comes from the i-th descriptor to *sinks[i], and closes them.
inline void drain(std::vector<std::pair<int, std::string*>> pipes) {
  std::vector<pollfd> fds;
  for (const auto& [fd, sink] : pipes) fds.push_back({fd, POLLIN, 0});
  std::size_t open = fds.size();
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        pipes[i].second->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const auto& fd : fds)
    if (fd.fd >= 0) ::close(fd.fd);
}

// How a program is started. Standard input is /dev/null.
struct ProgramSetup {
  std::filesystem::path folder;  // its working folder; empty: the test's
  int stdout_fd = -1;            // standard output, when set; else the test's
  int stderr_fd = -1;            // standard error, when set; else the test's
  // Output files may not grow beyond this many bytes (a real EFBIG, which
  // even root gets; SIGXFSZ ignored so that the write fails instead).
  std::optional<rlim_t> file_size_limit;
  std::optional<rlim_t> address_space;  // RLIMIT_AS
  // A child of root runs as the unprivileged user (unprivileged_uid()), as
  // users run programs; a child of another user already is one.
  bool unprivileged = false;
  // Run in the child last, just before the program is started; false ends
  // the child with status 126 (a system call filter, a tracer's stop).
  std::function<bool()> prepare;
};

// The user a test drops to when it runs as root, since root passes every
// permission check.
inline uid_t unprivileged_uid() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody ? nobody->pw_uid : 65534;
}
inline gid_t unprivileged_gid() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody ? nobody->pw_gid : 65534;
}

// Makes a process of root the unprivileged user, with no supplementary
// groups; true when it is that user now (a process of another user is left
// as it is).
inline bool drop_to_unprivileged() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(unprivileged_gid()) == 0 &&
         ::setuid(unprivileged_uid()) == 0;
}

// Starts argv (argv[0] looked for on PATH) as set up; returns its process id.
// The child ends with status 126 when its setup fails, 127 when the program
// cannot be started.
inline pid_t start_program(const std::vector<std::string>& argv, const ProgramSetup& setup = {}) {
  std::vector<std::string> argv_text = argv;
  std::vector<char*> args;
  for (auto& a : argv_text) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid != 0) return pid;
  const int in = ::open("/dev/null", O_RDONLY);
  if (in < 0 || ::dup2(in, 0) < 0) ::_exit(126);
  if (setup.stdout_fd >= 0 && ::dup2(setup.stdout_fd, 1) < 0) ::_exit(126);
  if (setup.stderr_fd >= 0 && ::dup2(setup.stderr_fd, 2) < 0) ::_exit(126);
  if (!setup.folder.empty() && ::chdir(setup.folder.c_str()) != 0) ::_exit(126);
  if (setup.file_size_limit) {
    const rlimit limit{*setup.file_size_limit, *setup.file_size_limit};
    ::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (setup.address_space) {
    const rlimit limit{*setup.address_space, *setup.address_space};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  }
  if (setup.unprivileged && !drop_to_unprivileged()) ::_exit(126);
  if (setup.prepare && !setup.prepare()) ::_exit(126);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// What a program printed, and how it ended.
struct Captured {
  std::string out;
  std::string err;
  int wait_status = -1;
};

// Runs argv as set up, its standard output and error into pipes read to their
// end, and waits for it (setup's stdout_fd and stderr_fd are not used).
inline Captured run_captured(const std::vector<std::string>& argv, ProgramSetup setup = {}) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  setup.stdout_fd = out_pipe[1];
  setup.stderr_fd = err_pipe[1];
  const pid_t pid = start_program(argv, setup);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Captured captured;
  drain({{out_pipe[0], &captured.out}, {err_pipe[0], &captured.err}});
  captured.wait_status = wait_status(pid);
  return captured;
}

// Runs body in a child process, which ends with body's result as its exit
// status (0 for true, 1 for false) by _exit, so that nothing of the test
// framework runs twice; returns the child's process id. With unprivileged, a
// child of root first becomes the unprivileged user (ending with status 3
// when it cannot); a child of another user already is one.
inline pid_t start_child(const std::function<bool()>& body, bool unprivileged = false) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid != 0) return pid;
  if (unprivileged && !drop_to_unprivileged()) ::_exit(3);
  ::_exit(body() ? 0 : 1);
}

// start_child, then its wait status.
inline int run_in_child(const std::function<bool()>& body, bool unprivileged = false) {
  return wait_status(start_child(body, unprivileged));
}

// The wait status of child pid once it has ended, waiting at most seconds;
// a child still running then is killed (SIGKILL) and nullopt returned, so
// that a test of a wait that must end fails in its own time rather than at
// the test runner's time-out.
inline std::optional<int> wait_status_within(pid_t pid, int seconds) {
  const timespec poll_pause{0, 10'000'000};
  for (long waited_ms = 0; waited_ms < seconds * 1000L; waited_ms += 10) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status;
    if (ended < 0 && errno != EINTR) return std::nullopt;
    ::nanosleep(&poll_pause, nullptr);
  }
  ::kill(pid, SIGKILL);
  wait_status(pid);
  return std::nullopt;
}

// Sends sig to child pid and returns its wait status.
inline int kill_and_wait(pid_t pid, int sig = SIGKILL) {
  ::kill(pid, sig);
  return wait_status(pid);
}

// The wait status of a child whose body returned false, or true.
inline bool returned_false(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 1; }
inline bool returned_true(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace test_support
