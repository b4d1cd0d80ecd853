// The built updater end to end: a test copy of tarnwick whose preference file
// is "prefs_win32.ini" in its working folder, run in a fresh temporary folder
// per case with standard input from /dev/null and standard output into a pipe.
// Each case compares the whole output and the preference file after the run
// byte for byte. (Whether the run waits for a key at its end shows only on a
// terminal: pty_test.cpp runs the same table there.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "e2e_cases.h"

namespace updater::e2e {
namespace {

struct Outcome {
  std::string out;
  std::string err;
  int wait_status = -1;
};

// Runs program with args in folder; output files may not grow beyond
// file_size_limit bytes when it is set (a real EFBIG, which even root gets).
Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& folder, std::optional<std::uintmax_t> file_size_limit) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in < 0 || dup2(null_in, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0)
      _exit(126);
    if (chdir(folder.c_str()) != 0) _exit(126);
    if (file_size_limit) {
      const rlimit limit{*file_size_limit, *file_size_limit};
      signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails with EFBIG instead
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome outcome;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  while (waitpid(pid, &outcome.wait_status, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, OutputAndPreferenceFile) {
  const Case& c = GetParam();
  TempFolder folder;
  c.set_up(folder.path());
  const auto files_before = file_names(folder.path());

  const Outcome outcome = run_program(TARNWICK_E2E, c.args, folder.path(), c.file_size_limit());

  EXPECT_TRUE(WIFEXITED(outcome.wait_status) && WEXITSTATUS(outcome.wait_status) == 0)
      << "wait status " << outcome.wait_status;
  EXPECT_EQ(outcome.out, c.expected_output());
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(read_file(folder.path() / INI_NAME), c.expected_ini());
  EXPECT_EQ(file_names(folder.path()), files_before) << "files left behind or lost";
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(cases()), case_name);

}  // namespace
}  // namespace updater::e2e
