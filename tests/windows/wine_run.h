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
//
// Wine itself can fail to start a program (its server going away at that
// moment, a prefix it cannot use): it then ends on its own with a status of
// its own, often 1, and whatever it has to say on standard error. The runner
// tells that from the program's own result: Wine names the process after the
// program once it has loaded it, and the name is read before the ended
// process is reaped.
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
  // False when Wine ended before it had started the program: wait_status and
  // err are then Wine's.
  bool program_started = true;
  // The program's own exit status (false when Wine did not start it).
  bool exited_with(int status) const;
  // "exit 0", "signal 9"; when Wine did not start the program, "Wine did not
  // start the program (exit 1); Wine's error output: ...".
  std::string describe() const;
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

 private:
  std::string exe_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool ended_ = false;
  Outcome outcome_;  // what it wrote so far; how it ended, once it has
};

// "exit 0", "signal 9" for a wait status.
std::string describe_wait_status(int wait_status);

// For a process that started `exe` (the path of a .exe file) under Wine and
// has ended, not yet reaped (waitid with WNOWAIT): whether Wine got as far as
// starting the program.
bool program_started(pid_t pid, const std::string& exe);

// Wine running `exe` with arguments 1, 2, ..., in this process's environment
// with Wine's settings: made ready before a fork, so that the child has
// nothing left to do but exec().
class WineCommand {
 public:
  WineCommand(const std::string& exe, const std::vector<std::string>& args);
  // Replaces the process with Wine; returns only when that failed.
  void exec();

 private:
  std::vector<std::string> argv_text_;
  std::vector<std::string> environment_text_;
  std::vector<char*> argv_;
  std::vector<char*> environment_;
};

// The program wine_start (wine_start.cpp), which runs a Windows program under
// Wine on its own standard streams and terminal, for the tests that start
// Wine through something else (a pseudo-terminal session, ctest itself).
std::string wine_start_program();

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
