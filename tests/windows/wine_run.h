// Runs programs of the Windows build under Wine, from the Linux tests.
//
// A program runs with its standard output and error in pipes and its standard
// input from a pipe (or /dev/null), so that it has no console, in `folder` as
// its working folder (Wine's Z: drive is the Linux root, so that is
// Z:\<the folder's path>). Wine is the one this build found; its prefix is
// $WINEPREFIX, or the build tree's when that is not set; its debug messages
// are off. A run ends when the program's process ends: programs that Wine
// starts for the prefix (its server and services) may keep copies of the
// pipes long after.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace windows_tests {

// The Wine program, and the environment settings every run under Wine gets
// ("WINEPREFIX=...", "WINEDEBUG=-all").
std::string wine_program();
std::vector<std::string> wine_environment();

struct RunOptions {
  std::filesystem::path folder = ".";
  std::optional<std::string> input;  // standard input; nullopt: /dev/null
};

struct Outcome {
  std::string out;
  std::string err;
  int wait_status = -1;
  bool exited_with(int status) const;
  std::string describe() const;  // "exit 0", "signal 9"
};

// Runs `exe` (the path of a .exe file) with arguments 1, 2, ... and waits for
// it. Throws std::runtime_error when no process can be started.
Outcome run_under_wine(const std::string& exe, const std::vector<std::string>& args,
                       const RunOptions& options = {});

// A Windows program running beside the test, its standard input a pipe the
// test holds open. The destructor ends its input and waits for it.
class WineProcess {
 public:
  WineProcess(const std::string& exe, const std::vector<std::string>& args,
              const std::filesystem::path& folder);
  ~WineProcess();
  WineProcess(const WineProcess&) = delete;
  WineProcess& operator=(const WineProcess&) = delete;

  // Reads its standard output until a whole line `line` has arrived (CR LF
  // or LF); false when the program ended first.
  bool wait_for_line(const std::string& line);
  // Ends its standard input and waits for it to end.
  Outcome finish();
  // Its Linux process, which is the Windows program itself (Wine runs the
  // program in the process it was started as): a signal to it ends the
  // program as a kill ends a Windows one.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool ended_ = false;
  Outcome outcome_;  // what it wrote so far; how it ended, once it has
};

// The Windows name of a Linux path under Wine: Z: and the absolute path with
// backslashes.
std::string windows_path(const std::filesystem::path& path);

// A fresh temporary folder, removed with all it holds at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace windows_tests
