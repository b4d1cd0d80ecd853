// slide_bench SLIDEDEMO [RUNS]: runs slidedemo on a pseudo-terminal RUNS times
// (default 5) and reports, for each run and in all:
//   - the time from the start of the process to the beginning of its final
//     wait, against the 20 pauses of 100 ms and the tone of 250 ms (2250 ms),
//     with the overshoot in per cent; the goal is below 2 %;
//   - the intervals between consecutive steps as they reach the terminal
//     (100 ms each; a drift shows as growing overshoot);
//   - the bytes sent to the terminal beyond the 17 bytes of each step text.
// A key is typed as soon as the tone's bell reaches the terminal, so the final
// wait ends at its first look and the process ends right after the tone: its
// end marks the beginning of the wait. Exits with status 1 when the goal is
// missed in any run.
//
// The terminal is 80 by 25; cursor position reports (CSI 6 n) are answered
// with row 12, column 1.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view STEP_TEXT = "Detailled Oops ! ";
constexpr int STEPS = 20;
constexpr double EXPECTED_MS = STEPS * 100 + 250;
constexpr double GOAL_OVERSHOOT_PERCENT = 2.0;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct RunResult {
  bool ok = false;
  std::string failure;
  double to_wait_ms = 0;           // start to process end (the final wait's first look)
  double to_bell_ms = 0;           // start to the bell (the tone's beginning)
  std::vector<double> step_at_ms;  // when each step text had fully arrived
  std::size_t total_bytes = 0;
  std::size_t before_first_step = 0;       // set-up and first placement
  std::vector<std::size_t> between_steps;  // bytes between step texts k-1 and k
  std::size_t after_last_step = 0;
};

RunResult run_once(const char* program) {
  RunResult result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    result.failure = "no pseudo-terminal";
    return result;
  }
  const std::string slave_path = ptsname(master);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ioctl(master, TIOCSWINSZ, &size);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    result.failure = "fork failed";
    return result;
  }
  if (pid == 0) {
    setsid();
    const int slave = open(slave_path.c_str(), O_RDWR);
    ioctl(slave, TIOCSCTTY, 0);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(null_fd, 2);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }

  std::string output;
  std::size_t cpr_scanned = 0;
  std::size_t step_scanned = 0;
  std::vector<std::size_t> step_offsets;
  bool bell_seen = false;
  bool key_sent = false;
  int status = 0;
  bool ended = false;
  const auto deadline = start + std::chrono::seconds(20);
  while (!ended) {
    pollfd p{master, POLLIN, 0};
    poll(&p, 1, 5);
    const auto now = Clock::now();
    char buffer[4096];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
    // Answer cursor position requests.
    for (std::size_t at; (at = output.find("\x1b[6n", cpr_scanned)) != std::string::npos;) {
      (void)!write(master, "\x1b[12;1R", 7);
      cpr_scanned = at + 4;
    }
    for (std::size_t at; (at = output.find(STEP_TEXT, step_scanned)) != std::string::npos;) {
      step_offsets.push_back(at);
      result.step_at_ms.push_back(ms_between(start, now));
      step_scanned = at + STEP_TEXT.size();
    }
    if (!bell_seen && step_offsets.size() == STEPS && output.find('\a', step_scanned) != std::string::npos) {
      bell_seen = true;
      result.to_bell_ms = ms_between(start, now);
    }
    if (bell_seen && !key_sent) {
      key_sent = true;
      (void)!write(master, "x", 1);
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      result.to_wait_ms = ms_between(start, Clock::now());
      ended = true;
    } else if (now > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.failure = bell_seen ? "did not end after the key" : "no bell after the last step";
      close(master);
      return result;
    }
  }
  // What the program wrote just before its end.
  char buffer[4096];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
  close(master);

  if (step_offsets.size() != STEPS) {
    result.failure = "saw " + std::to_string(step_offsets.size()) + " step texts";
    return result;
  }
  result.total_bytes = output.size();
  result.before_first_step = step_offsets[0];
  for (int k = 1; k < STEPS; ++k)
    result.between_steps.push_back(step_offsets[k] - step_offsets[k - 1] - STEP_TEXT.size());
  result.after_last_step = output.size() - step_offsets[STEPS - 1] - STEP_TEXT.size();
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!result.ok) result.failure = "did not exit with status 0";
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: slide_bench SLIDEDEMO [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::printf("slidedemo on an 80x25 pseudo-terminal, %d runs; expected %.0f ms to the final wait\n", runs,
              EXPECTED_MS);
  std::printf("%4s %12s %10s %10s %14s %14s %10s %10s\n", "run", "to wait ms", "overshoot", "to bell",
              "step mean ms", "step max ms", "setup B", "B/step");
  double worst = 0;
  bool all_ok = true;
  for (int run = 1; run <= runs; ++run) {
    const RunResult r = run_once(argv[1]);
    if (!r.ok) {
      std::printf("%4d failed: %s\n", run, r.failure.c_str());
      all_ok = false;
      continue;
    }
    const double overshoot = (r.to_wait_ms - EXPECTED_MS) / EXPECTED_MS * 100;
    worst = std::max(worst, overshoot);
    double sum = 0, longest = 0;
    for (int k = 1; k < STEPS; ++k) {
      const double interval = r.step_at_ms[k] - r.step_at_ms[k - 1];
      sum += interval;
      longest = std::max(longest, interval);
    }
    std::size_t extra = 0, most = 0;
    for (const auto b : r.between_steps) {
      extra += b;
      most = std::max(most, b);
    }
    std::printf("%4d %12.1f %9.2f%% %10.1f %14.2f %14.2f %10zu %5.1f/%zu\n", run, r.to_wait_ms, overshoot,
                r.to_bell_ms, sum / (STEPS - 1), longest, r.before_first_step,
                static_cast<double>(extra) / (STEPS - 1), most);
    if (run == 1) {
      std::printf("     bytes in all %zu (%d step texts = %zu), after the last step %zu\n", r.total_bytes,
                  STEPS, STEPS * STEP_TEXT.size(), r.after_last_step);
    }
  }
  std::printf("B/step: bytes between two step texts beyond the texts, mean/max; setup B: before the first\n");
  const bool met = all_ok && worst < GOAL_OVERSHOOT_PERCENT;
  std::printf("worst overshoot %.2f%% (goal < %.0f%%): %s\n", worst, GOAL_OVERSHOOT_PERCENT,
              met ? "met" : "MISSED");
  return met ? 0 : 1;
}
