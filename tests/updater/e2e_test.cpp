// The built updater end to end: a test copy of tarnwick whose preference file
// is "prefs_win32.ini" in its working folder, run in a fresh temporary folder
// per case with standard input from /dev/null and standard output into a pipe.
// Each case compares the whole output and the preference file after the run
// byte for byte. (Whether the run waits for a key at its end shows only on a
// terminal: pty_test.cpp runs the same table there.)
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "child_process.h"
#include "e2e_cases.h"

namespace updater::e2e {
namespace {

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, OutputAndPreferenceFile) {
  const Case& c = GetParam();
  TempFolder folder;
  c.set_up(folder.path());
  const auto files_before = file_names(folder.path());

  std::vector<std::string> argv{TARNWICK_E2E};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  test_support::ProgramSetup setup;
  setup.folder = folder.path();
  setup.file_size_limit = c.file_size_limit();
  const test_support::Captured outcome = test_support::run_captured(argv, setup);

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
