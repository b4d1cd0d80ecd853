// wine_start: runs a Windows program under Wine as the tests' runner does
// (wine_run.h), but on this program's own standard streams and terminal, for
// tests that start it from a pseudo-terminal session or straight from ctest:
//
//   wine_start <program.exe> [argument ...]
//
// Ends as the program ended: with its exit status, or with 128 + the signal
// that ended it. When Wine did not start the program it says so on standard
// error, after whatever Wine wrote there, and starts it again as the runner
// does; when no attempt started it, it ends with status 125.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wine_run.h"

namespace {

pid_t child = -1;

// Whoever ends this program ends Wine's process with it.
void pass_on(int signal) {
  if (child > 0) kill(child, signal);
}

}  // namespace

// One start under Wine: its wait status, and whether Wine started the program
// (when not, `failure` says how it ended).
bool run_once(windows_tests::WineCommand& command, const std::string& exe, int& status,
              std::string& failure) {
  child = fork();
  if (child < 0) {
    std::perror("wine_start: fork");
    std::exit(125);
  }
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // and a SIGKILL of this one too
    command.exec();
    std::perror("wine_start: exec");
    _exit(127);
  }
  siginfo_t ended{};
  while (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  const std::string name = windows_tests::process_name(child);
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  child = -1;
  if (windows_tests::names_program(name, exe)) return true;
  failure = "Wine did not start the program (" + windows_tests::describe_wait_status(status) + ", process " +
            name + ")";
  std::fprintf(stderr, "wine_start: %s: %s\n", exe.c_str(), failure.c_str());
  return false;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wine_start <program.exe> [argument ...]\n");
    return 2;
  }
  const std::string exe = argv[1];
  windows_tests::WineCommand command(exe, std::vector<std::string>(argv + 2, argv + argc));
  for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) ::signal(signal, pass_on);
  int status = 0;
  std::string failure;
  for (int attempt = 1; !run_once(command, exe, status, failure); ++attempt)
    if (!windows_tests::start_again(exe, attempt, failure)) return 125;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
