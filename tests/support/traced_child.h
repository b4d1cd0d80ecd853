// A child process that a test stops at one of its system calls, to change
// the files around it at exactly that moment, with no clock: the child is
// traced (ptrace) from its start, runs until the entry or the exit of the
// first call that the test's rule picks, waits there while the test acts,
// and is then let go to run on untraced. A stop at a call's entry comes
// before the kernel runs the call; one at its exit after, with its result.
//
// Tracing needs ptrace of one's own child, which a machine may forbid (a
// container's seccomp profile, Yama's ptrace_scope 3): start() says so, and
// the test is skipped by name.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace test_support {

// A system call of the traced child, as a stop shows it.
struct SystemCall {
  std::uint64_t number = 0;  // SYS_...
  std::uint64_t args[6] = {};
  bool entry = true;        // else its exit, with result
  std::int64_t result = 0;  // the kernel's return value: -errno on failure
};

class TracedChild {
 public:
  // Runs body in a child process (start_child, unprivileged as there) that is
  // traced from before its first call; nullopt when this machine does not let
  // a process trace its child.
  static std::optional<TracedChild> start(const std::function<bool()>& body, bool unprivileged = false) {
    return attach(start_child(
        [&] {
          if (!stop_for_tracer()) ::_exit(125);
          return body();
        },
        unprivileged));
  }

  // Starts argv as set up (start_program), traced from its first call; the
  // setup's own prepare runs first.
  static std::optional<TracedChild> start_program(const std::vector<std::string>& argv, ProgramSetup setup) {
    std::function<bool()> prepare = std::move(setup.prepare);
    setup.prepare = [prepare] { return (!prepare || prepare()) && stop_for_tracer(); };
    return attach(test_support::start_program(argv, setup));
  }

  TracedChild(TracedChild&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        status_(other.status_),
        let_go_(other.let_go_),
        last_(other.last_) {}
  TracedChild(const TracedChild&) = delete;
  TracedChild& operator=(const TracedChild&) = delete;
  // A child neither ended nor waited for is killed.
  ~TracedChild() {
    if (pid_ > 0 && !status_) kill_and_wait(pid_);
  }

  pid_t pid() const { return pid_; }

  // Runs the child until it stops at a call for which stop_here holds, and
  // keeps it there; false when the child ended first (finish() then gives its
  // status). Signals sent to the child reach it as they would untraced.
  bool run_to(const std::function<bool(const SystemCall&)>& stop_here) {
    int signal_to_deliver = 0;
    while (!status_) {
      if (::ptrace(PTRACE_SYSCALL, pid_, nullptr, signal_to_deliver) != 0) return false;
      signal_to_deliver = 0;
      const std::optional<int> status = next_stop();
      if (!status || !WIFSTOPPED(*status)) {
        status_ = status ? *status : W_EXITCODE(0, SIGKILL);
        return false;
      }
      const int sig = WSTOPSIG(*status);
      if (sig == (SIGTRAP | 0x80)) {
        if (note_call() && stop_here(last_)) return true;
      } else if (*status >> 16 == 0) {
        signal_to_deliver = sig;  // a signal, not an event of the tracer's (exec)
      }
    }
    return false;
  }

  // The text that ends with NUL at address in the child, read through
  // /proc/<pid>/mem (at most limit bytes).
  std::string text_at(std::uint64_t address, std::size_t limit = 4096) const {
    std::string text;
    const int mem = ::open(("/proc/" + std::to_string(pid_) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return text;
    char c = 0;
    while (text.size() < limit && ::pread(mem, &c, 1, static_cast<off_t>(address + text.size())) == 1 && c)
      text.push_back(c);
    ::close(mem);
    return text;
  }

  // Lets the child run on untraced (it stays stopped where it is until
  // then), and returns its wait status once it has ended.
  int finish() {
    let_go();
    if (!status_) status_ = wait_status(pid_);
    return *status_;
  }
  // finish(), waiting at most seconds: a child still running then is killed
  // (wait_status_within) and nullopt returned.
  std::optional<int> finish_within(int seconds) {
    let_go();
    if (!status_) {
      const std::optional<int> status = wait_status_within(pid_, seconds);
      status_ = status ? *status : W_EXITCODE(0, SIGKILL);
      return status;
    }
    return status_;
  }

 private:
  explicit TracedChild(pid_t pid) : pid_(pid) {}

  void let_go() {
    if (!status_ && !let_go_) ::ptrace(PTRACE_DETACH, pid_, nullptr, 0);
    let_go_ = true;
  }

  // In the child: asks to be traced, and stops until the tracer is ready.
  static bool stop_for_tracer() {
    return ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 && ::raise(SIGSTOP) == 0;
  }

  static std::optional<TracedChild> attach(pid_t pid) {
    TracedChild child(pid);
    const int status = wait_status(pid);
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGSTOP) {
      child.status_ = status;  // could not be traced, or ended
      return std::nullopt;
    }
    // The child dies with its tracer, so that no test leaves one stopped.
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                 PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) != 0)
      return std::nullopt;
    return child;
  }

  // The child's next stop or end, waited for at most MAX_WAIT_SECONDS (a
  // child that never stops again is killed: nullopt). A stop comes within
  // microseconds of the last, so the wait looks often.
  std::optional<int> next_stop() const {
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const timespec pause{0, 20'000};
    for (;;) {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) return status;
      if (got < 0 && errno != EINTR) return std::nullopt;
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec - start.tv_sec > MAX_WAIT_SECONDS) {
        ::kill(pid_, SIGKILL);
        wait_status(pid_);
        return std::nullopt;
      }
      ::nanosleep(&pause, nullptr);
    }
  }

  // Reads the call the child stopped at into last_; an exit keeps the number
  // and arguments of its entry.
  bool note_call() {
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0) return false;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      last_.entry = true;
      last_.number = info.entry.nr;
      for (int i = 0; i < 6; ++i) last_.args[i] = info.entry.args[i];
      last_.result = 0;
      return true;
    }
    if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      last_.entry = false;
      last_.result = info.exit.rval;
      return true;
    }
    return false;
  }

  // How long a child may take to reach its next call: a test of a write
  // that never gets there fails in this time rather than at the test
  // runner's time-out.
  static constexpr int MAX_WAIT_SECONDS = 60;

  pid_t pid_;
  std::optional<int> status_;
  bool let_go_ = false;
  SystemCall last_;
};

}  // namespace test_support
