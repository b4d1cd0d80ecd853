// Benchmark of PreferenceFile::write_value against its floor: copying the
// file and flushing the copy to disk. run.sh runs it and documents the goals.
//
//   pref_bench measure FOLDER [flushes-free]
//                                  the table below, files made in FOLDER; with
//                                  flushes-free (run under eatmydata) the time
//                                  goal is not judged, fsync doing nothing
//   pref_bench write FILE          one write_value on FILE (measured for memory)
//   pref_bench nothing             starts and ends (the memory of a bare process)
//
// For each size (10 KiB, 1 MiB, 10 MiB) measure makes a preference file of
// that size (the compiler section first, then filler lines, CR LF), and
// prints the median time of
//   copy     read the file, write it to a new file, fsync it, close it;
//   rewrite  write_value of key "command", each time a value of the same
//            length, so that the file keeps its size;
//   replace  copy, then rename the copy over the file and flush the folder:
//            the least any atomic replacement of the file does;
// the ratios of rewrite to copy (the goal) and to replace, and the peak
// resident memory of a process that does one rewrite, beside the limit
// 2 x size + 4 MiB.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "preference_file.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what, const std::string& name) {
  std::fprintf(stderr, "pref_bench: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
  std::exit(2);
}

std::string make_file(std::size_t size) {
  std::string text =
      "[compiler]\r\ncommand=\"old value of the same length\"\r\nrunprototype=\"<$file> <$param>\"\r\n";
  text += "\r\n[filler]\r\n";
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += "recent" + std::to_string(i) + "=C:\\Users\\someone\\Documents\\FreeBASIC\\project\\main.bas\r\n";
  }
  text.resize(size - 2);
  text += "\r\n";
  return text;
}

void write_whole(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot create", path);
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    die("cannot write", path);
  if (::fsync(fd) != 0 || ::close(fd) != 0) die("cannot flush", path);
}

// The floor: read the file, write a new one, flush it.
void copy_and_flush(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) die("cannot open", from);
  struct stat st {};
  ::fstat(in, &st);
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(in, data.data() + got, data.size() - got);
    if (n <= 0) die("cannot read", from);
    got += static_cast<std::size_t>(n);
  }
  ::close(in);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) die("cannot create", to);
  std::size_t put = 0;
  while (put < data.size()) {
    const ssize_t n = ::write(out, data.data() + put, data.size() - put);
    if (n <= 0) die("cannot write", to);
    put += static_cast<std::size_t>(n);
  }
  if (::fsync(out) != 0 || ::close(out) != 0) die("cannot flush", to);
}

// The least an atomic replacement does: the copy, renamed over the file, and
// the folder flushed.
void replace_and_flush(const std::string& folder, const std::string& path, const std::string& temp) {
  copy_and_flush(path, temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) die("cannot rename to", path);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0 || ::close(dir) != 0) die("cannot flush", folder);
}

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <typename F>
double time_ms(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Peak resident memory, in KiB, of this program run with the arguments.
long peak_rss_kib(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid < 0) die("cannot fork", "");
  if (pid == 0) {
    std::vector<char*> argv;
    std::string self = "pref_bench";
    argv.push_back(self.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "pref_bench: the measured process failed\n");
    std::exit(2);
  }
  return usage.ru_maxrss;
}

int measure(const std::string& folder, bool flushes_free) {
  struct Size {
    const char* name;
    std::size_t bytes;
    int runs;
  };
  const Size sizes[] = {{"10 KiB", 10u << 10, 200}, {"1 MiB", 1u << 20, 40}, {"10 MiB", 10u << 20, 20}};
  const long bare_kib = peak_rss_kib({"nothing"});
  std::printf("peak memory of a bare process: %.1f MiB\n\n", bare_kib / 1024.0);
  std::printf("%-7s %12s %12s %12s %14s %-8s %10s %11s %11s %s\n", "size", "copy", "replace", "rewrite",
              "rewrite/copy", "(<= 1.5)", "/replace", "peak mem", "limit", "(2 x size + 4 MiB)");
  bool all_met = true;
  for (const Size& size : sizes) {
    const std::string path = folder + "/prefs_win32.ini";
    const std::string copy = folder + "/copy.ini";
    write_whole(path, make_file(size.bytes));
    updater::PreferenceFile prefs(path);
    std::vector<double> copies, replaces, rewrites;
    for (int run = 0; run < size.runs; ++run) {
      copies.push_back(time_ms([&] { copy_and_flush(path, copy); }));
      ::unlink(copy.c_str());
      const std::string value =
          run % 2 ? "\"new value of the same length\"" : "\"old value of the same length\"";
      rewrites.push_back(time_ms([&] {
        if (!prefs.write_value("compiler", "command", value)) die("write_value failed on", path);
      }));
      replaces.push_back(time_ms([&] { replace_and_flush(folder, path, copy); }));
    }
    const double c = median_ms(copies), f = median_ms(replaces), r = median_ms(rewrites);
    const long peak_kib = peak_rss_kib({"write", path});
    const double limit_kib = 2.0 * size.bytes / 1024 + 4096;
    const bool time_met = flushes_free || r <= 1.5 * c, memory_met = peak_kib < limit_kib;
    all_met = all_met && time_met && memory_met;
    std::printf("%-7s %9.3f ms %9.3f ms %9.3f ms %14.2f %-8s %10.2f %7.1f MiB %7.1f MiB %s\n", size.name, c,
                f, r, r / c,
                flushes_free ? "-"
                : time_met   ? "met"
                             : "MISSED",
                r / f, peak_kib / 1024.0, limit_kib / 1024, memory_met ? "met" : "MISSED");
    ::unlink(path.c_str());
  }
  std::printf("\nverdict: %s\n", all_met ? "all goals met" : "a goal was MISSED");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "nothing") return 0;
  if (mode == "write" && argc == 3) {
    return updater::PreferenceFile(argv[2]).write_value("compiler", "command",
                                                        "\"one more value, same size\"")
               ? 0
               : 1;
  }
  if (mode == "measure" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "flushes-free"))) {
    return measure(argv[2], argc == 4);
  }
  std::fprintf(stderr, "usage: pref_bench measure FOLDER [flushes-free] | write FILE | nothing\n");
  return 2;
}
