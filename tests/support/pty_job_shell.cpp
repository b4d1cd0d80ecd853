// pty_job_shell PROGRAM [ARGS...]: runs PROGRAM as the foreground job of its
// controlling terminal, the way an interactive shell with job control does,
// so that tests can stop it with Ctrl+Z and continue it.
//
// A program started by PtySession directly leads its own session: its process
// group is orphaned, and the kernel discards the stop that Ctrl+Z asks for.
// Under this shell the program has a process group of its own, with the shell
// as its parent in the same session, and stops for real. Then the shell:
//   - takes the terminal back (as a shell does when a job stops) and reports
//     "pty_job_shell: stopped" on its standard error;
//   - waits for SIGUSR1 (the test's `fg`), gives the terminal back to the job,
//     continues it with SIGCONT and reports "pty_job_shell: continued".
// It ends with the job's exit status, or 128 + the signal that ended it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void report(const char* line) { (void)!write(STDERR_FILENO, line, std::strlen(line)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    report("usage: pty_job_shell PROGRAM [ARGS...]\n");
    return 2;
  }
  // A shell ignores the job-control signals itself.
  signal(SIGTTOU, SIG_IGN);
  signal(SIGTTIN, SIG_IGN);
  signal(SIGTSTP, SIG_IGN);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);

  int ready[2];
  if (pipe(ready) != 0) return 2;
  const pid_t job = fork();
  if (job < 0) return 2;
  if (job == 0) {
    setpgid(0, 0);
    close(ready[1]);
    char byte;
    (void)!read(ready[0], &byte, 1);  // until the job owns the terminal
    close(ready[0]);
    signal(SIGTTOU, SIG_DFL);
    signal(SIGTTIN, SIG_DFL);
    signal(SIGTSTP, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
    execvp(argv[1], argv + 1);
    report("pty_job_shell: cannot run the program\n");
    _exit(127);
  }
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);
  close(ready[0]);
  close(ready[1]);

  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) != job) return 2;
    if (WIFSTOPPED(status)) {
      tcsetpgrp(STDIN_FILENO, getpgrp());
      report("pty_job_shell: stopped\n");
      int sig = 0;
      sigwait(&usr1, &sig);
      tcsetpgrp(STDIN_FILENO, job);
      kill(-job, SIGCONT);
      report("pty_job_shell: continued\n");
      continue;
    }
    tcsetpgrp(STDIN_FILENO, getpgrp());
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
  }
}
