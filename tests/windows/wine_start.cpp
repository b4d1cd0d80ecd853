// wine_start: runs a Windows program under Wine as the tests' runner does
// (wine_run.h), but on this program's own standard streams and terminal, for
// tests that start it from a pseudo-terminal session or straight from ctest:
//
//   wine_start <program.exe> [argument ...]
//
// Ends as the program ended: with its exit status, or with 128 + the signal
// that ended it. When Wine did not start the program it says so on standard
// error, after whatever Wine wrote there, and ends with status 125.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wine_start <program.exe> [argument ...]\n");
    return 2;
  }
  const std::string exe = argv[1];
  windows_tests::WineCommand command(exe, std::vector<std::string>(argv + 2, argv + argc));
  for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) ::signal(signal, pass_on);
  child = fork();
  if (child < 0) {
    std::perror("wine_start: fork");
    return 125;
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
  const bool started = windows_tests::program_started(child, exe);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!started) {
    std::fprintf(stderr, "wine_start: Wine did not start the program %s (%s)\n", exe.c_str(),
                 windows_tests::describe_wait_status(status).c_str());
    return 125;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
