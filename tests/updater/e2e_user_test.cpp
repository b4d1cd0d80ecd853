// The end-to-end cases (e2e_cases.h) run as users run the updater: as an
// ordinary user (the test drops root's privileges in the child), on a
// preference file and in a folder of their own. Once on this kernel, and once
// as on a kernel before 6.10 (Debian 12's 6.1), which refuses an ordinary
// user the link of an unnamed file by its descriptor (refused_calls.h): each
// write then names its new file through /proc. The output and the file after
// the run, byte for byte, as e2e_test.cpp compares them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_cases.h"
#include "refused_calls.h"

namespace updater::e2e {
namespace {

struct UserRun {
  Case c;
  bool kernel_before_6_10;
};
void PrintTo(const UserRun& run, std::ostream* os) { *os << run.c.name; }

std::vector<UserRun> user_runs() {
  std::vector<UserRun> runs;
  for (const bool old_kernel : {false, true})
    for (const Case& c : cases()) runs.push_back({c, old_kernel});
  return runs;
}

class EndToEndAsUser : public testing::TestWithParam<UserRun> {
 protected:
  // The test copy of the program where any user may run it: the build's
  // folders need not be open to others.
  static void SetUpTestSuite() {
    program_folder_ = std::make_unique<TempFolder>("tarnwick-user-program");
    ::chmod(program_folder_->path().c_str(), 0755);
    std::filesystem::copy_file(TARNWICK_E2E, program());
    ::chmod(program().c_str(), 0755);
  }
  static void TearDownTestSuite() { program_folder_.reset(); }
  static std::string program() { return program_folder_->file("tarnwick"); }

 private:
  static std::unique_ptr<TempFolder> program_folder_;
};
std::unique_ptr<TempFolder> EndToEndAsUser::program_folder_;

TEST_P(EndToEndAsUser, OutputAndPreferenceFile) {
  const Case& c = GetParam().c;
  const bool old_kernel = GetParam().kernel_before_6_10;
  if (old_kernel) {
    const int probe = test_support::run_in_child(
        [] { return test_support::refuse_calls({test_support::LINK_BY_DESCRIPTOR_REFUSED}); });
    if (!test_support::returned_true(probe)) GTEST_SKIP() << "no seccomp filters for a test's child here";
  }
  TempFolder top;
  ::chmod(top.path().c_str(), 0755);
  const std::filesystem::path folder = top.path() / "home";
  std::filesystem::create_directory(folder);
  c.set_up(folder);
  if (::geteuid() == 0) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      ASSERT_EQ(
          ::chown(entry.path().c_str(), test_support::unprivileged_uid(), test_support::unprivileged_gid()),
          0);
    ASSERT_EQ(::chown(folder.c_str(), test_support::unprivileged_uid(), test_support::unprivileged_gid()), 0);
  }
  const auto files_before = file_names(folder);

  std::vector<std::string> argv{program()};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  test_support::ProgramSetup setup;
  setup.folder = folder;
  setup.file_size_limit = c.file_size_limit();
  setup.unprivileged = true;
  if (old_kernel)
    setup.prepare = [] { return test_support::refuse_calls({test_support::LINK_BY_DESCRIPTOR_REFUSED}); };
  const test_support::Captured outcome = test_support::run_captured(argv, setup);

  EXPECT_TRUE(WIFEXITED(outcome.wait_status) && WEXITSTATUS(outcome.wait_status) == 0)
      << "wait status " << outcome.wait_status;
  EXPECT_EQ(outcome.out, c.expected_output());
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(read_file(folder / INI_NAME), c.expected_ini());
  EXPECT_EQ(file_names(folder), files_before) << "files left behind or lost";
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndAsUser, testing::ValuesIn(user_runs()),
                         [](const testing::TestParamInfo<UserRun>& info) {
                           return info.param.c.name +
                                  (info.param.kernel_before_6_10 ? "_KernelBefore610" : "");
                         });

}  // namespace
}  // namespace updater::e2e
