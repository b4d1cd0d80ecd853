// pty_job_shell [--background] PROGRAM [ARGS...]: runs PROGRAM as a job of
// its controlling terminal, the way an interactive shell with job control
// does: as the foreground job, or with --background as `PROGRAM &` runs it,
// the shell keeping the terminal. Tests stop it with Ctrl+Z and move it
// between the foreground and the background.
//
// A program started by PtySession directly leads its own session: its process
// group is orphaned, and the kernel discards the stop that Ctrl+Z asks for.
// Under this shell the program has a process group of its own, with the shell
// as its parent in the same session, and stops for real. Then the shell, as a
// shell does:
//   - when the job stops, takes the terminal back and reports
//     "pty_job_shell: stopped by SIG..." (SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP)
//     on its standard error;
//   - on SIGUSR1 (the test's `fg`) gives the terminal to the job; a stopped
//     job it then continues with SIGCONT and reports
//     "pty_job_shell: continued", a running one gets no signal (a shell's fg
//     sends none) and it reports "pty_job_shell: in the foreground";
//   - on SIGUSR2 (the test's `bg`) continues a stopped job with SIGCONT,
//     keeping the terminal, and reports
//     "pty_job_shell: continued in the background".
// It ends with the job's exit status, or 128 + the signal that ended it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void report(const std::string& line) { (void)!write(STDERR_FILENO, line.data(), line.size()); }

std::string stop_signal_name(int sig) {
  switch (sig) {
    case SIGTSTP:
      return "SIGTSTP";
    case SIGTTIN:
      return "SIGTTIN";
    case SIGTTOU:
      return "SIGTTOU";
    case SIGSTOP:
      return "SIGSTOP";
    default:
      return "signal " + std::to_string(sig);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool background = argc > 1 && std::strcmp(argv[1], "--background") == 0;
  if (background) ++first;
  if (argc <= first) {
    report("usage: pty_job_shell [--background] PROGRAM [ARGS...]\n");
    return 2;
  }
  // A shell ignores the job-control signals itself.
  signal(SIGTTOU, SIG_IGN);
  signal(SIGTTIN, SIG_IGN);
  signal(SIGTSTP, SIG_IGN);
  sigset_t events;
  sigemptyset(&events);
  sigaddset(&events, SIGUSR1);
  sigaddset(&events, SIGUSR2);
  sigaddset(&events, SIGCHLD);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &events, &before);

  int ready[2];
  if (pipe(ready) != 0) return 2;
  const pid_t job = fork();
  if (job < 0) return 2;
  if (job == 0) {
    setpgid(0, 0);
    close(ready[1]);
    char byte;
    (void)!read(ready[0], &byte, 1);  // until the job's group is set up
    close(ready[0]);
    signal(SIGTTOU, SIG_DFL);
    signal(SIGTTIN, SIG_DFL);
    signal(SIGTSTP, SIG_DFL);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    execvp(argv[first], argv + first);
    report("pty_job_shell: cannot run the program\n");
    _exit(127);
  }
  setpgid(job, job);
  if (!background) tcsetpgrp(STDIN_FILENO, job);
  close(ready[0]);
  close(ready[1]);

  bool stopped = false;
  for (;;) {
    int sig = 0;
    sigwait(&events, &sig);
    if (sig == SIGUSR1) {  // fg
      tcsetpgrp(STDIN_FILENO, job);
      if (stopped) {
        stopped = false;
        kill(-job, SIGCONT);
        report("pty_job_shell: continued\n");
      } else {
        report("pty_job_shell: in the foreground\n");
      }
      continue;
    }
    if (sig == SIGUSR2) {  // bg
      if (stopped) {
        stopped = false;
        kill(-job, SIGCONT);
        report("pty_job_shell: continued in the background\n");
      }
      continue;
    }
    // SIGCHLD: the job stopped or ended (one signal may stand for several changes).
    int status = 0;
    pid_t changed;
    while ((changed = waitpid(job, &status, WUNTRACED | WNOHANG)) == job) {
      if (WIFSTOPPED(status)) {
        stopped = true;
        tcsetpgrp(STDIN_FILENO, getpgrp());
        report("pty_job_shell: stopped by " + stop_signal_name(WSTOPSIG(status)) + "\n");
        continue;
      }
      tcsetpgrp(STDIN_FILENO, getpgrp());
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
    if (changed < 0) return 2;
  }
}
