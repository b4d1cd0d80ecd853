// console_bench PROGRAM [MIB] [RUNS] [WAIT_SECONDS]: the console services'
// costs on a pseudo-terminal, against their goals.
//
// PROGRAM is console_print_program (console_print_program.cpp). The text is
// MIB mebibytes (default 16) of plain ASCII lines with CR LF, most shorter
// than a row, one in ten longer (so that it wraps). Each measurement runs RUNS
// times (default 7), in turns; the median counts.
//
//   1. Printing: `cat FILE` and one print_text of the same text, each on an
//      80 by 25 pseudo-terminal whose output is read as fast as it comes;
//      the time from the start of the process to the last byte read.
//      Goal: print_text costs at most 1.5 times what cat costs. Also shown:
//      print_text line by line (one print with line end per line), and the
//      bytes that reach the terminal per row beyond the text.
//   2. Waiting: one wait_key of WAIT_SECONDS (default 10), ended by a key;
//      the CPU time the process used in all. Goal: under 20 ms.
//
// Cursor position requests (CSI 6 n) are answered with row 1, column 1.
// Prints its ratios; exits with status 1 when a goal is missed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double PRINT_GOAL_RATIO = 1.5;
constexpr double WAIT_GOAL_CPU_MS = 20.0;

struct Measure {
  double wall_ms = 0;
  double cpu_ms = 0;  // the child's user and system time
  std::size_t bytes = 0;
  bool ok = false;
};

double ms(const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; }

// Runs argv on a fresh 80 by 25 pseudo-terminal and reads its output until
// the end; types "k" after key_after_ms when that is not negative.
Measure run_on_pty(const std::vector<std::string>& argv, int key_after_ms = -1) {
  Measure m;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return m;
  const std::string slave_path = ptsname(master);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ioctl(master, TIOCSWINSZ, &size);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return m;
  if (pid == 0) {
    setsid();
    const int slave = open(slave_path.c_str(), O_RDWR);
    if (slave < 0) _exit(126);
    ioctl(slave, TIOCSCTTY, 0);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(null_fd, 2);
    execv(args[0], args.data());
    _exit(127);
  }

  std::vector<char> buffer(1 << 16);
  std::string tail;  // the last bytes of the previous read, for a request cut in two
  bool key_sent = key_after_ms < 0;
  bool reaped = false;
  int status = 0;
  rusage usage{};
  for (;;) {
    pollfd p{master, POLLIN, 0};
    poll(&p, 1, 5);
    bool hung_up = false;
    for (;;) {
      const ssize_t n = read(master, buffer.data(), buffer.size());
      if (n > 0) {
        m.bytes += static_cast<std::size_t>(n);
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        std::string window = tail + std::string(chunk.substr(0, std::min<std::size_t>(chunk.size(), 8)));
        const bool request =
            window.find("\x1b[6n") != std::string::npos || chunk.find("\x1b[6n") != std::string_view::npos;
        if (request) (void)!write(master, "\x1b[1;1R", 6);
        tail = std::string(chunk.substr(chunk.size() > 3 ? chunk.size() - 3 : 0));
        if (static_cast<std::size_t>(n) < buffer.size()) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EIO) hung_up = true;
      break;
    }
    if (!key_sent &&
        std::chrono::duration<double, std::milli>(Clock::now() - start).count() >= key_after_ms) {
      (void)!write(master, "k", 1);
      key_sent = true;
    }
    if (!reaped && wait4(pid, &status, WNOHANG, &usage) == pid) reaped = true;
    if (reaped && hung_up) break;
    if (hung_up) usleep(500);
  }
  m.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  m.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  close(master);
  return m;
}

Measure median(std::vector<Measure> all) {
  std::sort(all.begin(), all.end(), [](const Measure& a, const Measure& b) { return a.wall_ms < b.wall_ms; });
  Measure m = all[all.size() / 2];
  for (const Measure& each : all) m.ok = m.ok && each.ok;
  return m;
}

struct Text {
  std::string bytes;
  long lines = 0;
  long rows = 0;  // rows it fills on an 80-column terminal
};

Text make_text(std::size_t size) {
  Text t;
  std::mt19937 random(437);
  std::uniform_int_distribution<int> short_length(0, 79), long_length(81, 200), letter(0x20, 0x7E);
  t.bytes.reserve(size + 256);
  while (t.bytes.size() < size) {
    const int length = t.lines % 10 == 9 ? long_length(random) : short_length(random);
    for (int i = 0; i < length; ++i) t.bytes += static_cast<char>(letter(random));
    t.bytes += "\r\n";
    ++t.lines;
    t.rows += length == 0 ? 1 : (length + 79) / 80;
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: console_bench PROGRAM [MIB] [RUNS] [WAIT_SECONDS]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string program = argv[1];
  const int mib = argc > 2 ? std::atoi(argv[2]) : 16;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 7;
  const int wait_seconds = argc > 4 ? std::atoi(argv[4]) : 10;

  const Text text = make_text(static_cast<std::size_t>(mib) << 20);
  char path[] = "/tmp/console_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, text.bytes.data(), text.bytes.size()) != static_cast<ssize_t>(text.bytes.size())) {
    std::perror("console_bench: temporary file");
    return 2;
  }
  close(fd);

  // Taken in turns, so that a change in the machine's load touches all three.
  std::vector<Measure> cats, prints, by_line;
  for (int i = 0; i < runs; ++i) {
    cats.push_back(run_on_pty({"/bin/cat", path}));
    prints.push_back(run_on_pty({program, "print", path}));
    by_line.push_back(run_on_pty({program, "lines", path}));
  }
  const Measure cat = median(cats);
  const Measure print = median(prints);
  const Measure lines = median(by_line);
  unlink(path);

  auto extra_per_row = [&](const Measure& m) {
    return (static_cast<double>(m.bytes) - static_cast<double>(text.bytes.size())) /
           static_cast<double>(text.rows);
  };
  const double ratio = print.wall_ms / cat.wall_ms;
  std::printf("Printing %d MiB (%ld lines, %ld rows of 80 columns) to a pseudo-terminal, median of %d:\n",
              mib, text.lines, text.rows, runs);
  std::printf("  %-26s %9.1f ms  cpu %8.1f ms  %+6.2f bytes per row beyond the text\n", "cat", cat.wall_ms,
              cat.cpu_ms, extra_per_row(cat));
  std::printf("  %-26s %9.1f ms  cpu %8.1f ms  %+6.2f bytes per row beyond the text\n",
              "print_text, one call", print.wall_ms, print.cpu_ms, extra_per_row(print));
  std::printf("  %-26s %9.1f ms  cpu %8.1f ms  %+6.2f bytes per row beyond the text\n",
              "print_text, line by line", lines.wall_ms, lines.cpu_ms, extra_per_row(lines));
  const bool print_ok = print.ok && cat.ok && ratio <= PRINT_GOAL_RATIO;
  std::printf("  print_text / cat: %.2f (goal: at most %.1f) %s\n", ratio, PRINT_GOAL_RATIO,
              print_ok ? "ok" : "MISSED");
  std::printf("  line by line / cat: %.2f (for information)\n", lines.wall_ms / cat.wall_ms);

  const Measure wait = run_on_pty({program, "wait"}, wait_seconds * 1000);
  const bool wait_ok = wait.ok && wait.cpu_ms < WAIT_GOAL_CPU_MS;
  std::printf("Waiting: wait_key for %d s used %.1f ms of CPU time (goal: under %.0f ms) %s\n", wait_seconds,
              wait.cpu_ms, WAIT_GOAL_CPU_MS, wait_ok ? "ok" : "MISSED");
  return print_ok && wait_ok ? 0 : 1;
}
