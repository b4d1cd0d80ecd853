// The updater refuses while the FBIde of its preference file runs: real
// processes, a stand-in for the IDE (ide_stand_in, which only waits) copied
// as fbide into a folder whose IDE folder holds the preference file.
//
// The layout of each case, in a fresh temporary folder:
//   inst/IDE/prefs_linux.ini, inst/IDE/prefs_win32.ini   the installation
//   other/IDE/prefs_linux.ini                             another installation
//   link -> inst                                          the same, by a link
// Two test copies of tarnwick: one for prefs_linux.ini (a native FBIde's
// file), one for prefs_win32.ini (FBIde for Windows, whose file a native
// FBIde does not use), each run in the IDE folder named by the case, on a
// terminal (pty_run.h). FBIde under Wine: tests/windows/windows_ide_test.cpp.
#include <gtest/gtest.h>

#include "e2e_cases.h"
#include "pty_run.h"

namespace updater::e2e {
namespace {

const std::string LINUX_INI = "prefs_linux.ini";

struct IdeCase {
  std::string name;
  std::string stand_in;  // the stand-in's path in the temporary folder; empty: none runs
  std::string program;   // the test copy of tarnwick
  std::string ini;       // its preference file's name
  std::string run_in;    // the folder it runs in
  Case run;              // the run as it must go
};

std::string case_name(const ::testing::TestParamInfo<IdeCase>& info) { return info.param.name; }
void PrintTo(const IdeCase& c, std::ostream* os) { *os << c.name; }

std::vector<IdeCase> ide_cases() {
  // Both commands and /nopause: a refusal must still wait for a key.
  const Case today = case_named("NoPauseAsArgument3WithRunCommand");
  const Case refused = refused_by_ide(today);
  return {
      {"Refused", "inst/fbide", TARNWICK_E2E_LINUX, LINUX_INI, "inst/IDE", refused},
      {"RefusedProgramNameInCapitals", "inst/FBIde", TARNWICK_E2E_LINUX, LINUX_INI, "inst/IDE", refused},
      {"RefusedPreferenceFileThroughALink", "inst/fbide", TARNWICK_E2E_LINUX, LINUX_INI, "link/IDE", refused},
      {"OtherInstallationRunsAsToday", "other/fbide", TARNWICK_E2E_LINUX, LINUX_INI, "inst/IDE", today},
      {"NativeIdeDoesNotUseTheWindowsFile", "inst/fbide", TARNWICK_E2E, INI_NAME, "inst/IDE", today},
      {"NoIdeRunsAsToday", "", TARNWICK_E2E_LINUX, LINUX_INI, "inst/IDE", today},
      // Only shows the stored commands: looks for nothing.
      {"WithoutArgument1LooksForNothing", "inst/fbide", TARNWICK_E2E_LINUX, LINUX_INI, "inst/IDE",
       case_named("NoArguments")},
  };
}

class IdeRunning : public ::testing::TestWithParam<IdeCase> {};

TEST_P(IdeRunning, RefusedOnlyByTheIdeOfThisFile) {
  const IdeCase& c = GetParam();
  TempFolder folder;
  const auto& root = folder.path();
  for (const char* ide : {"inst/IDE", "other/IDE"}) {
    std::filesystem::create_directories(root / ide);
    for (const auto& name : {LINUX_INI, INI_NAME})
      std::ofstream(root / ide / name, std::ios::binary) << STORED;
  }
  std::filesystem::create_directory_symlink("inst", root / "link");

  pty_harness::PtySession stand_in;
  if (!c.stand_in.empty()) {
    std::filesystem::copy_file(IDE_STAND_IN, root / c.stand_in);
    stand_in.start({(root / c.stand_in).string()});
    ASSERT_TRUE(stand_in.wait_for_text("waiting")) << stand_in.screen_text();
  }
  const TerminalRun run = run_with_key_typed(c.program, root / c.run_in, c.run.args);

  EXPECT_TRUE(run.end.exited_with(0)) << run.end.describe() << "\n" << run.err;
  EXPECT_EQ(run.out, header(c.ini) + c.run.screen);
  EXPECT_EQ(run.unread, c.run.waits ? 0 : 1)
      << (c.run.waits ? "did not wait for the key" : "waited for a key");
  EXPECT_EQ(read_file(root / "inst/IDE" / c.ini), c.run.expected_ini());
  EXPECT_EQ(read_file(root / "other/IDE" / c.ini), STORED);
  if (!c.stand_in.empty()) {
    EXPECT_TRUE(stand_in.running()) << "the stand-in ended before the run did";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, IdeRunning, ::testing::ValuesIn(ide_cases()), case_name);

}  // namespace
}  // namespace updater::e2e
