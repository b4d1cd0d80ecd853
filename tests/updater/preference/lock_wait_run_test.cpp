// Whole runs of the test copy of tarnwick on a preference file whose lock
// another process holds (a backup tool, another run): the run waits a
// bounded time for it, stopped at the moment it has found the lock taken
// (traced_child.h), and meanwhile the holder keeps it, lets it go, or
// replaces the file by a rename and lets go of the lock on the file
// replaced. Each run must end within seconds of its bounded wait: a run
// still running after 30 seconds is killed and the test fails then, not at
// the test runner's time-out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_cases.h"
#include "traced_child.h"

namespace updater::e2e {
namespace {

using test_support::SystemCall;
using test_support::TracedChild;

enum class Meanwhile {
  nothing,       // the lock is held for good
  lock_let_go,   // the holder lets go of it
  renamed_over,  // the holder renames its save over the file, then lets go
};
struct LockCase {
  const char* name;
  Meanwhile meanwhile;
  const char* run_case;  // the end-to-end case whose run and results these are
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

const LockCase LOCK_CASES[] = {
    // Error 40 after the wait, nothing written.
    {"held_for_good", Meanwhile::nothing, "Error40CompileCommandWriteFails"},
    {"let_go_while_the_run_waits", Meanwhile::lock_let_go, "WithRunCommand"},
    // The file has a second name, so that a write of it goes in place: the
    // run must not write into the file replaced, which only that second name
    // names now, but into the save at the file's name.
    {"hard_linked_file_renamed_over_while_the_run_waits", Meanwhile::renamed_over, "WithRunCommand"},
};

// A save of another program: the stored file with another recent file.
std::string other_save(const std::string& file) {
  const std::string recent = R"(file1=C:\Projects\hello.bas)";
  std::string save = file;
  save.replace(save.find(recent), recent.size(), R"(file1=C:\Projects\other.bas)");
  return save;
}

class LockWaitRun : public testing::TestWithParam<LockCase> {};

TEST_P(LockWaitRun, EndsWithinSecondsAndWritesTheFileAtTheName) {
  const LockCase& lc = GetParam();
  const Case c = case_named(lc.run_case);
  TempFolder top;
  const std::filesystem::path folder = top.path() / "ide";
  std::filesystem::create_directory(folder);
  const std::filesystem::path path = folder / INI_NAME;
  c.set_up(folder);
  if (lc.meanwhile == Meanwhile::renamed_over) {
    std::filesystem::create_hard_link(path, folder / "backup.ini");
  }
  int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);

  const std::string out_path = top.file("out.txt");
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  test_support::ProgramSetup setup;
  setup.folder = folder;
  setup.stdout_fd = setup.stderr_fd = out;
  std::vector<std::string> argv{TARNWICK_E2E};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  std::optional<TracedChild> run = TracedChild::start_program(argv, setup);
  ::close(out);
  if (!run) {
    ::close(held);
    GTEST_SKIP() << "ptrace of a test's own child is not permitted here";
  }
  // The run has found the lock taken.
  EXPECT_TRUE(run->run_to([](const SystemCall& call) {
    return !call.entry && call.number == SYS_flock && call.result == -EWOULDBLOCK;
  }));
  if (lc.meanwhile == Meanwhile::renamed_over) {
    std::ofstream(folder / "save.ini", std::ios::binary) << other_save(STORED);
    std::filesystem::rename(folder / "save.ini", path);
  }
  if (lc.meanwhile != Meanwhile::nothing) ::close(std::exchange(held, -1));
  const std::optional<int> status = run->finish_within(30);
  if (held >= 0) ::close(held);

  ASSERT_TRUE(status) << "the run was still running after 30 seconds";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_EQ(read_file(out_path), c.expected_output());
  if (lc.meanwhile == Meanwhile::renamed_over) {
    EXPECT_EQ(read_file(path), other_save(*c.expected_ini()));
    EXPECT_EQ(read_file(folder / "backup.ini"), STORED) << "the file replaced is as it was";
  } else {
    EXPECT_EQ(read_file(path), c.expected_ini());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LockWaitRun, testing::ValuesIn(LOCK_CASES),
                         [](const testing::TestParamInfo<LockCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace updater::e2e
