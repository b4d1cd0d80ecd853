// Driver of the preference file benchmark (run.sh runs it and documents the
// goals). In a work folder it makes a preference file of 10 KiB, 1 MiB and
// 10 MiB in turn and, at each size, runs two programs on it alternately, one
// process per run, output to /dev/null:
//
//   pref_bench native FOLDER FLOOR TARNWICK [TARNWICK_NO_LOOK]
//       FLOOR (pref_floor prefs_win32.ini: one look over /proc and two bare
//       atomic replaces) against TARNWICK (a whole tarnwick run writing both
//       keys; its preference file is prefs_win32.ini in the folder). Judges
//       the goals: the rewrite's median at most GOAL_RATIO x the floor's at
//       each size, its peak resident memory at most the file's size + 4 MiB. With TARNWICK_NO_LOOK (the
//       same run without its look for a running FBIde), that run too, in
//       turn with the others, and its ratio to the floor beside the verdict:
//       what the rewrite costs apart from the look (not judged).
//   pref_bench wine FOLDER WINE TARNWICK_EXE PROFILE_WRITE_EXE
//       The same for the Windows build under Wine: PROFILE_WRITE_EXE (the two
//       profile writes alone) against TARNWICK_EXE; reported, not judged.
//
// Every run writes the values the file already holds, so the file keeps its
// bytes from run to run; the driver checks that it does (a run that failed
// or wrote something else would make the figures meaningless).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* FILE_NAME = "prefs_win32.ini";
// The rewrite's median against the floor's, at most.
constexpr double GOAL_RATIO = 1.05;
// The values tarnwick stores for the arguments below, byte for byte.
constexpr const char* COMMAND_ARGUMENT = "<$fbc> -w all <$file>";
constexpr const char* RUN_ARGUMENT = "<$file> <$param>";
constexpr const char* STORED_COMMAND = "\"\\\"<$fbc>\\\" -w all \\\"<$file>\\\"\"";
constexpr const char* STORED_RUN = "\"\\\"<$file>\\\" <$param>\"";

[[noreturn]] void die(const char* what, const std::string& name) {
  std::fprintf(stderr, "pref_bench: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
  std::exit(2);
}

// A preference file of exactly size bytes (CR LF): a few settings, a long
// list of recent files, then the compiler section and a short tail. The
// compiler section comes after the bulk of the file, so that finding it
// costs what it can.
std::string make_file(std::size_t size) {
  const std::string head =
      "; FBIde preference file\r\n[general]\r\nlanguage=english\r\nsplashscreen=1\r\n\r\n";
  const std::string compiler = std::string("\r\n[compiler]\r\ncommand=") + STORED_COMMAND +
                               "\r\nrunprototype=" + STORED_RUN + "\r\nautosave=1\r\n";
  const std::string tail = "\r\n[editor]\r\nfont=Courier New\r\nfontsize=10\r\ntabsize=4\r\n";
  std::string text = head + "[recent]\r\n";
  for (std::size_t i = 1;; ++i) {
    const std::string line = "file" + std::to_string(i) +
                             "=C:\\Users\\someone\\Documents\\FreeBASIC\\projects\\project" +
                             std::to_string(i) + "\\main.bas\r\n";
    if (text.size() + line.size() + compiler.size() + tail.size() + 3 > size) break;
    text += line;
  }
  // A comment line takes up the rest.
  const std::size_t rest = size - text.size() - compiler.size() - tail.size();
  if (rest >= 3) {
    text += ';';
    text.append(rest - 3, '-');
    text += "\r\n";
  }
  return text + compiler + tail;
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read", path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_whole(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot create", path);
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    die("cannot write", path);
  if (::fsync(fd) != 0 || ::close(fd) != 0) die("cannot flush", path);
}

struct Sample {
  double wall_ms;
  double cpu_ms;  // user and system time of the process
  long peak_kib;  // its peak resident memory
};

// Runs argv[0] with the arguments in the current folder, its output to
// /dev/null, and waits for it.
Sample run_here(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) die("cannot fork for", args[0]);
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) die("cannot wait for", args[0]);
  const auto t1 = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "pref_bench: %s failed (status %d)\n", args[0].c_str(), status);
    std::exit(2);
  }
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), ms(usage.ru_utime) + ms(usage.ru_stime),
          usage.ru_maxrss};
}

// The runs are started by a launcher, a process forked before this one holds
// any file in memory: a child's peak memory counts the pages of the process
// it was forked from, which must not be this one's copies of a 10 MiB file.
class Launcher {
 public:
  Launcher() {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) die("cannot make pipes", "");
    pid_ = ::fork();
    if (pid_ < 0) die("cannot fork", "launcher");
    if (pid_ == 0) {
      ::close(to[1]);
      ::close(from[0]);
      serve(to[0], from[1]);
    }
    ::close(to[0]);
    ::close(from[1]);
    requests_ = to[1];
    replies_ = from[0];
  }
  ~Launcher() {
    ::close(requests_);
    ::close(replies_);
    ::waitpid(pid_, nullptr, 0);
  }

  Sample run(const std::vector<std::string>& args) {
    std::string request;
    for (const std::string& a : args) request.append(a).push_back('\0');
    const std::size_t size = request.size();
    Sample sample{};
    if (!put(requests_, &size, sizeof size) || !put(requests_, request.data(), size) ||
        !get(replies_, &sample, sizeof sample)) {
      std::exit(2);  // the launcher has said why
    }
    return sample;
  }

 private:
  [[noreturn]] static void serve(int requests, int replies) {
    std::size_t size = 0;
    while (get(requests, &size, sizeof size)) {
      std::string request(size, '\0');
      if (!get(requests, request.data(), size)) break;
      std::vector<std::string> args;
      for (std::size_t at = 0; at < size; at = request.find('\0', at) + 1)
        args.emplace_back(request.c_str() + at);
      const Sample sample = run_here(args);
      if (!put(replies, &sample, sizeof sample)) break;
    }
    ::_exit(0);
  }
  static bool put(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size) == static_cast<ssize_t>(size);
  }
  static bool get(int fd, void* data, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = ::read(fd, static_cast<char*>(data) + got, size - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  pid_t pid_ = -1;
  int requests_ = -1, replies_ = -1;
};

struct Summary {
  double wall_ms, cpu_ms;
  long peak_kib;  // the highest of the runs
};

Summary summarise(const std::vector<Sample>& samples) {
  std::vector<double> wall, cpu;
  long peak = 0;
  for (const Sample& s : samples) {
    wall.push_back(s.wall_ms);
    cpu.push_back(s.cpu_ms);
    peak = std::max(peak, s.peak_kib);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  return {median(wall), median(cpu), peak};
}

struct Size {
  const char* name;
  std::size_t bytes;
  int runs;  // of each program
};

// Measures base against rewrite at each size; judges the goals when judge.
// A non-empty unlooked (the rewrite without its look for a running FBIde)
// runs in turn with both; its ratio to base is printed after the others.
bool compare(Launcher& launcher, const std::vector<Size>& sizes, const char* base_name,
             const std::vector<std::string>& base, const std::vector<std::string>& rewrite, bool judge,
             const std::vector<std::string>& unlooked = {}) {
  std::printf("%-7s %6s %21s %21s %8s %-7s %10s %10s %10s %-7s%s\n", "size", "runs",
              (std::string(base_name) + " (cpu) ms").c_str(), "rewrite (cpu) ms", "ratio",
              judge ? "<= 1.05" : "", "base mem", "peak mem", judge ? "limit" : "", "",
              unlooked.empty() ? "" : "  no look: (cpu) ms, ratio");
  bool met = true;
  for (const Size& size : sizes) {
    write_whole(FILE_NAME, make_file(size.bytes));
    // One run of each first: the file then holds what both write.
    launcher.run(rewrite);
    launcher.run(base);
    const std::string before = read_whole(FILE_NAME);
    if (!unlooked.empty()) launcher.run(unlooked);
    std::vector<Sample> base_samples, rewrite_samples, unlooked_samples;
    for (int i = 0; i < size.runs; ++i) {
      // In turn, each first in every other round.
      if (i % 2) base_samples.push_back(launcher.run(base));
      rewrite_samples.push_back(launcher.run(rewrite));
      if (!unlooked.empty()) unlooked_samples.push_back(launcher.run(unlooked));
      if (!(i % 2)) base_samples.push_back(launcher.run(base));
    }
    if (read_whole(FILE_NAME) != before) {
      std::fprintf(stderr, "pref_bench: the runs changed the file at %s\n", size.name);
      std::exit(2);
    }
    const Summary b = summarise(base_samples), r = summarise(rewrite_samples);
    const double ratio = r.wall_ms / b.wall_ms;
    const double limit_kib = size.bytes / 1024.0 + 4096;
    const bool time_met = ratio <= GOAL_RATIO, memory_met = r.peak_kib <= limit_kib;
    met = met && time_met && memory_met;
    std::printf("%-7s %6d %11.3f (%7.3f) %11.3f (%7.3f) %8.3f %-7s %6.1f MiB %6.1f MiB", size.name, size.runs,
                b.wall_ms, b.cpu_ms, r.wall_ms, r.cpu_ms, ratio, judge ? (time_met ? "met" : "MISSED") : "",
                b.peak_kib / 1024.0, r.peak_kib / 1024.0);
    if (judge) std::printf(" %6.1f MiB %s", limit_kib / 1024, memory_met ? "met" : "MISSED");
    if (!unlooked.empty()) {
      const Summary u = summarise(unlooked_samples);
      std::printf("  %8.3f (%7.3f) %6.3f", u.wall_ms, u.cpu_ms, u.wall_ms / b.wall_ms);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  ::unlink(FILE_NAME);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "native" && (argc == 5 || argc == 6)) || (mode == "wine" && argc == 6))) {
    std::fprintf(stderr,
                 "usage: pref_bench native FOLDER FLOOR TARNWICK [TARNWICK_NO_LOOK]\n"
                 "       pref_bench wine FOLDER WINE TARNWICK_EXE PROFILE_WRITE_EXE\n");
    return 2;
  }
  if (::chdir(argv[2]) != 0) die("cannot enter", argv[2]);
  Launcher launcher;
  // RUNS_SCALE (default 1) multiplies the runs, for a steadier or a quicker
  // measurement.
  const double scale = std::getenv("RUNS_SCALE") ? std::atof(std::getenv("RUNS_SCALE")) : 1.0;
  auto runs = [&](int n) { return std::max(3, static_cast<int>(n * scale)); };
  const std::vector<std::string> tarnwick_args = {COMMAND_ARGUMENT, RUN_ARGUMENT, "/nopause"};
  if (mode == "native") {
    const std::vector<Size> sizes = {
        {"10 KiB", 10u << 10, runs(300)}, {"1 MiB", 1u << 20, runs(60)}, {"10 MiB", 10u << 20, runs(20)}};
    std::vector<std::string> rewrite = {argv[4]};
    rewrite.insert(rewrite.end(), tarnwick_args.begin(), tarnwick_args.end());
    std::vector<std::string> unlooked;
    if (argc == 6) {
      unlooked = {argv[5]};
      unlooked.insert(unlooked.end(), tarnwick_args.begin(), tarnwick_args.end());
    }
    const bool met = compare(launcher, sizes, "floor", {argv[3], FILE_NAME}, rewrite, true, unlooked);
    std::printf("\nverdict: %s\n", met ? "all goals met" : "a goal was MISSED");
    return 0;
  }
  const std::vector<Size> sizes = {
      {"10 KiB", 10u << 10, runs(20)}, {"1 MiB", 1u << 20, runs(10)}, {"10 MiB", 10u << 20, runs(5)}};
  std::vector<std::string> rewrite = {argv[3], argv[4]};
  rewrite.insert(rewrite.end(), tarnwick_args.begin(), tarnwick_args.end());
  compare(launcher, sizes, "profile", {argv[3], argv[5]}, rewrite, false);
  std::printf("\n(no goal: the profile functions set the cost of the Windows build's write)\n");
  return 0;
}
