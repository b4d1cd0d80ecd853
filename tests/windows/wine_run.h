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
// Wine itself can fail to start a program (a prefix it cannot use, a file
// that is no program; and now and then, about once in a few thousand starts
// on a running server, for no reason it tells: status 1, nothing written): it
// then ends on its own with a status of its own and whatever it has to say on
// standard error. The runner tells that from the program's own result: Wine
// names its process after the program once it has loaded it, and the name is
// read before the ended process is reaped. Nothing of the program ran then,
// so the runner starts it again, a little later, up to WINE_START_ATTEMPTS
// times in all, noting each such start in <prefix>-not-started.log.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "temp_folder.h"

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
  // err are then Wine's, and process_name the name its process had.
  bool program_started = true;
  std::string process_name;
  // The program's own exit status (false when Wine did not start it).
  bool exited_with(int status) const;
  // "exit 0", "signal 9"; when Wine did not start the program, "Wine did not
  // start the program (exit 1, process wine64); Wine's error output: '...'".
  std::string describe() const;
};

inline constexpr int WINE_START_ATTEMPTS = 3;

// Runs `exe` (the path of a .exe file) with arguments 1, 2, ... and waits for
// it; starts it again when Wine did not start it. Throws std::runtime_error
// when no process can be started.
Outcome run_under_wine(const std::string& exe, const std::vector<std::string>& args,
                       const RunOptions& options = {});

// A Windows program running beside the test, its standard input a pipe the
// test holds open; started again, while the test waits for a line or for the
// start itself, when Wine did not start it. The destructor ends its input and
// waits for it.
//
// A test that goes on only once the program runs waits for it first: for a
// line the program prints, or, for a program that prints none to wait for
// (a run the test kills at a moment of its own), for its start:
//
//   WineProcess run(exe, args, folder);
//   ASSERT_TRUE(run.wait_started()) << run.finish().describe();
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
  // Waits until Wine has started the program (its process bears the
  // program's name), reading its output meanwhile. True once it has started,
  // also when it has ended since by itself; false when no attempt started it.
  bool wait_started();
  // Ends its standard input and waits for it to end.
  Outcome finish();
  // Its Linux process, which is the Windows program itself (Wine runs the
  // program in the process it was started as): a signal to it ends the
  // program as a kill ends a Windows one.
  pid_t pid() const { return pid_; }

 private:
  void start_child();
  // Takes its output until `until` holds of what came (or of the process),
  // starting it again whenever Wine ended without starting it; false when
  // it ended first and is not to be started again.
  bool wait_until(bool (*until)(const Outcome&, const void*), const void* context);

  std::string exe_;
  std::vector<std::string> args_;
  std::filesystem::path folder_;
  int attempts_ = 0;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool ended_ = false;
  Outcome outcome_;  // what it wrote so far; how it ended, once it has
};

// "exit 0", "signal 9" for a wait status.
std::string describe_wait_status(int wait_status);

// The name of a process that has ended and is not yet reaped (waitid with
// WNOWAIT), and whether that name says Wine got as far as starting `exe` (the
// kernel keeps the first 15 bytes of a name).
std::string process_name(pid_t pid);
bool names_program(const std::string& name, const std::string& exe);

// After attempt `attempt` (1, 2, ...) at `exe` that Wine did not start, as
// `outcome` says: notes it in the log, and when another attempt is allowed
// waits a little and returns true.
bool start_again(const std::string& exe, int attempt, const std::string& outcome);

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
using test_support::TempFolder;

}  // namespace windows_tests
