/*
 * Starts Wine in a child process, gathers its output through pipes, and decides from the process's
 * name whether Wine got as far as the program. start() forks and hands back the parent's pipe
 * ends; pump() then moves data until the process ends or a condition holds. The one-shot run and
 * WineProcess both build on these two and ask start_again() before another attempt. The name must
 * be read before the process is reaped, so pump() does both, in that order. WineProcess keeps
 * descriptors and outcome between pumps, so one wait can follow another.
 */
#include "wine_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "ascii_case.h"

namespace windows_tests {

namespace {

// Setting -1 makes a second close of the same variable harmless, which the callers rely on.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Child {
  std::string exe;
  pid_t pid = -1;
  int in = -1;  // -1 when standard input is /dev/null
  int out = -1;
  int err = -1;
};

Child start(const std::string& exe, const std::vector<std::string>& args, const std::filesystem::path& folder,
            bool input_pipe) {
  int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these descriptors out of Wine; the copies dup2 makes on 0, 1 and 2 lack
  // the flag and stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (input_pipe && pipe2(in_pipe, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");
  WineCommand command(exe, args);
  // A program that ends before reading all its input must not end the test.
  signal(SIGPIPE, SIG_IGN);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A failure from here on leaves by _exit, so the child does not flush its copy of the test's
    // buffers or run its exit handlers.
    const int in = input_pipe ? in_pipe[0] : ::open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0) _exit(126);
    if (chdir(folder.c_str()) != 0) _exit(126);
    command.exec();
    _exit(127);
  }
  // The parent drops the child's ends: while it held a write end itself, reading could not reach
  // the end of that pipe.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(in_pipe[0]);
  return Child{exe, pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

// Reads what is there; false when the pipe ended (and is closed) or nothing
// came.
bool read_into(int& fd, std::string& sink) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    sink.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // An interrupted read keeps the descriptor for another try; other errors close it, EAGAIN
  // included, which pump() uses to finish its last reading.
  if (n == 0 || errno != EINTR) close_fd(fd);
  return false;
}

// Sends `input` and collects the output until the process has ended (or,
// with `until`, until that holds of the output so far). Returns whether the
// process ended.
bool pump(Child& child, Outcome& outcome, std::string_view input, bool (*until)(const Outcome&, const void*),
          const void* context) {
  pollfd fds[3] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}, {child.in, POLLOUT, 0}};
  // poll skips negative descriptors. With nothing to send, child.in stays open and remains the
  // caller's to close.
  if (input.empty()) fds[2].fd = -1;
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  for (;;) {
    // The end of the process does not wake poll, so the 20 ms limit sets how soon a silent end is
    // noticed.
    if (poll(fds, 3, 20) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i)
      if (fds[i].fd >= 0 && fds[i].revents != 0) read_into(fds[i].fd, *sinks[i]);
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = write(fds[2].fd, input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      // EPIPE, from a program that no longer reads, ends the sending just as the last byte does;
      // the rest of the input is dropped.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || input.empty()) {
        close_fd(child.in);  // the program sees the end of its input
        fds[2].fd = -1;
      }
    }
    // read_into may have closed a descriptor in the array, and the caller goes on with `child`
    // after an early return.
    child.out = fds[0].fd;
    child.err = fds[1].fd;
    if (until && until(outcome, context)) return false;
    // Ended, but left unreaped for a look at what Wine made of it.
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(child.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0) {
      // With WNOHANG, si_pid stays 0 while the process still runs.
      if (ended.si_pid != child.pid) continue;
      outcome.process_name = process_name(child.pid);
      outcome.program_started = names_program(outcome.process_name, child.exe);
    } else if (errno == EINTR) {
      continue;
    }
    // Reaping frees the pid, so the name in /proc can't be looked up after this.
    while (waitpid(child.pid, &outcome.wait_status, 0) < 0 && errno == EINTR) {
    }
    break;
  }
  // The process has ended: take what is left without waiting for the pipes'
  // other holders.
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0) continue;
    // Once the pipe is empty, read gives EAGAIN instead of blocking on a write end some other
    // process still holds.
    fcntl(fds[i].fd, F_SETFL, fcntl(fds[i].fd, F_GETFL) | O_NONBLOCK);
    while (fds[i].fd >= 0 && read_into(fds[i].fd, *sinks[i])) {
    }
    close_fd(fds[i].fd);
  }
  child.out = child.err = -1;
  return true;
}

}  // namespace

std::string wine_program() { return TARNWICK_WINE; }

// WINEPREFIX must stay the first entry, as start_again() takes the prefix from front(). An empty
// variable counts as unset.
std::vector<std::string> wine_environment() {
  const char* prefix = std::getenv("WINEPREFIX");
  return {std::string("WINEPREFIX=") + (prefix && *prefix ? prefix : TARNWICK_WINEPREFIX), "WINEDEBUG=-all"};
}

bool Outcome::exited_with(int status) const {
  return program_started && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == status;
}

// On Linux 256 gives "exit 1" and 9 gives "signal 9"; the initial -1 of an unfinished Outcome is
// neither and gives "wait status -1".
std::string describe_wait_status(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "signal " + std::to_string(WTERMSIG(wait_status));
  return "wait status " + std::to_string(wait_status);
}

std::string Outcome::describe() const {
  const std::string how = describe_wait_status(wait_status);
  if (program_started) return how;
  return "Wine did not start the program (" + how + ", process " + process_name +
         "); Wine's error output: '" + err + "'";
}

// Gives an empty name when the process is gone, which names_program() rejects.
std::string process_name(pid_t pid) {
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
  return name;
}

bool names_program(const std::string& name, const std::string& exe) {
  // Wine's own names are "wine64", "wine64-preloader" and the like. exe may be
  // a Linux path or a Windows one (backslashes, any letter case: Wine finds
  // the file whatever the case).
  const std::string file = exe.substr(exe.find_last_of("/\\") + 1).substr(0, 15);
  return !name.empty() && common::equal_ignoring_ascii_case(name, file);
}

namespace {

std::string one_line(std::string text) {
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) text.replace(at, 1, "\\n");
  return text;
}

}  // namespace

bool start_again(const std::string& exe, int attempt, const std::string& outcome) {
  // With three attempts allowed, 1 and 2 return true, and 3 is logged as "given up".
  const bool again = attempt < WINE_START_ATTEMPTS;
  const std::string prefix = wine_environment().front().substr(std::string_view("WINEPREFIX=").size());
  const std::time_t now = std::time(nullptr);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  // The temporary stream closes at the end of this statement, so the note is in the file before
  // the wait begins; the runner's test watches for it there.
  std::ofstream(prefix + "-not-started.log", std::ios::app)
      << when << " " << exe << ", attempt " << attempt << ": " << one_line(outcome)
      << (again ? "; started again\n" : "; given up\n");
  if (again) usleep(200 * 1000);
  return again;
}

WineCommand::WineCommand(const std::string& exe, const std::vector<std::string>& args)
    : argv_text_{wine_program(), exe} {
  argv_text_.insert(argv_text_.end(), args.begin(), args.end());
  const std::vector<std::string> settings = wine_environment();
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view setting(*entry);
    const bool overridden = std::any_of(settings.begin(), settings.end(), [&](const std::string& s) {
      // Comparing up to and including '=' replaces only the same variable, not one whose name
      // merely begins alike.
      return setting.substr(0, setting.find('=') + 1) == s.substr(0, s.find('=') + 1);
    });
    if (!overridden) environment_text_.emplace_back(setting);
  }
  environment_text_.insert(environment_text_.end(), settings.begin(), settings.end());
  // Pointers are taken only now that both text vectors are complete: growing them later could move
  // the strings and leave these dangling.
  for (auto& a : argv_text_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (auto& e : environment_text_) environment_.push_back(e.data());
  environment_.push_back(nullptr);
}

// execve does not search PATH, so wine_program() has to be a path.
void WineCommand::exec() { execve(argv_[0], argv_.data(), environment_.data()); }

std::string wine_start_program() { return TARNWICK_WINE_START; }

namespace {

Outcome run_once(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options) {
  Child child = start(exe, args, options.folder, options.input.has_value());
  Outcome outcome;
  const std::string_view input = options.input ? std::string_view(*options.input) : std::string_view();
  // Input that is given but empty still gets a pipe, closed at once so the program reads end of
  // input.
  if (input.empty()) close_fd(child.in);
  pump(child, outcome, input, nullptr, nullptr);
  // Still open here if the program ended before taking all its input.
  close_fd(child.in);
  return outcome;
}

}  // namespace

Outcome run_under_wine(const std::string& exe, const std::vector<std::string>& args,
                       const RunOptions& options) {
  for (int attempt = 1;; ++attempt) {
    Outcome outcome = run_once(exe, args, options);
    if (outcome.program_started || !start_again(exe, attempt, outcome.describe())) return outcome;
  }
}

WineProcess::WineProcess(const std::string& exe, const std::vector<std::string>& args,
                         const std::filesystem::path& folder)
    : exe_(exe), args_(args), folder_(folder) {
  start_child();
}

// Clearing the outcome keeps a failed attempt's Wine messages out of the next one's output.
void WineProcess::start_child() {
  const Child child = start(exe_, args_, folder_, true);
  ++attempts_;
  pid_ = child.pid;
  in_ = child.in;
  out_ = child.out;
  err_ = child.err;
  ended_ = false;
  outcome_ = Outcome{};
}

WineProcess::~WineProcess() { finish(); }

bool WineProcess::wait_until(bool (*until)(const Outcome&, const void*), const void* context) {
  while (!ended_) {
    // The input is passed as -1 so that pump() leaves in_ alone and the program's standard input
    // stays open during the wait.
    Child child{exe_, pid_, -1, out_, err_};
    ended_ = pump(child, outcome_, {}, until, context);
    out_ = child.out;
    err_ = child.err;
    if (!ended_) return true;
    if (!outcome_.program_started && start_again(exe_, attempts_, outcome_.describe())) {
      close_fd(in_);
      start_child();
    }
  }
  return false;
}

bool WineProcess::wait_for_line(const std::string& line) {
  const auto has_line = [](const Outcome& o, const void* wanted) {
    const auto& text = *static_cast<const std::string*>(wanted);
    return o.out.find(text + "\n") != std::string::npos || o.out.find(text + "\r\n") != std::string::npos;
  };
  wait_until(has_line, &line);
  // Looks again because the line may have come in the last reading after the end, which pump()
  // does not test, or in an earlier wait.
  return has_line(outcome_, &line);
}

bool WineProcess::wait_started() {
  // The name is read while the process runs, or, once it has ended, before
  // it is reaped (pump), so that it is always the one Wine left.
  const auto started = [](const Outcome&, const void* self) {
    // pid_ is read through the object on each check, since a new attempt changes it.
    const auto& process = *static_cast<const WineProcess*>(self);
    return names_program(process_name(process.pid_), process.exe_);
  };
  return wait_until(started, this) || outcome_.program_started;
}

// Input is closed first, as a program that reads to its end would otherwise keep this waiting. No
// new attempt is made here, and a repeated call returns the stored outcome.
Outcome WineProcess::finish() {
  close_fd(in_);
  if (!ended_) {
    Child child{exe_, pid_, -1, out_, err_};
    ended_ = pump(child, outcome_, {}, nullptr, nullptr);
  }
  return outcome_;
}

// "/tmp/a/../b.txt" becomes "Z:\tmp\b.txt"; a relative path is taken from the test's own working
// folder. Symbolic links are not resolved.
std::string windows_path(const std::filesystem::path& path) {
  std::string text = "Z:" + std::filesystem::absolute(path).lexically_normal().string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

}  // namespace windows_tests
