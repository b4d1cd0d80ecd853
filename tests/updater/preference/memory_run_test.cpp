// A whole run of the test copy of tarnwick with too little memory for its
// read of the preference file (an address space smaller than the file, which
// the read can neither map nor copy): the read gives no value, so the run
// ends with error 10, exactly, and nothing written, never with a report of
// another failure.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.h"
#include "e2e_cases.h"

namespace updater::e2e {
namespace {

TEST(MemoryRun, TooLittleMemoryForTheReadEndsInError10) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit that could show this";
#endif
  const Case c = case_named("Error10NoFile");
  TempFolder folder;
  const std::filesystem::path path = folder.path() / INI_NAME;
  // The stored file, then zeros to 48 MiB (a sparse file: no disk for them).
  Case{.ini = STORED}.set_up(folder.path());
  std::filesystem::resize_file(path, std::uintmax_t{48} << 20);
  const std::optional<std::string> before = read_file(path);

  std::vector<std::string> argv{TARNWICK_E2E};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  test_support::ProgramSetup setup;
  setup.folder = folder.path();
  setup.address_space = rlim_t{40} << 20;
  const test_support::Captured run = test_support::run_captured(argv, setup);

  EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0) << run.wait_status;
  EXPECT_EQ(run.out, c.expected_output());
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(read_file(path) == before) << "the file was changed";
  EXPECT_EQ(file_names(folder.path()), std::set<std::string>{INI_NAME});
}

}  // namespace
}  // namespace updater::e2e
