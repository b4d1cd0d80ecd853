// The updater refuses while the FBIde of its preference file runs, and its
// report names that FBIde's process and program: real processes, a stand-in
// for the IDE (ide_stand_in, which only waits) copied as fbide into a folder
// whose IDE folder holds the preference file.
//
// The layout of each case, in a fresh temporary folder:
//   inst/IDE/prefs_linux.ini, inst/IDE/prefs_win32.ini   the installation
//   other/IDE/prefs_linux.ini                             another installation
//   link -> inst                                          the same, by a link
// and, for the cases that name one, an installation of their own (a long
// path, a name with a line feed in it). Two test copies of tarnwick: one for
// prefs_linux.ini (a native FBIde's file), one for prefs_win32.ini (FBIde for
// Windows, whose file a native FBIde does not use), each run in the IDE
// folder named by the case, on a terminal (pty_run.h). FBIde under Wine:
// tests/windows/windows_ide_test.cpp.
#include <gtest/gtest.h>

#include <memory>

#include "e2e_cases.h"
#include "pty_run.h"

namespace updater::e2e {
namespace {

const std::string LINUX_INI = "prefs_linux.ini";
// 100 characters: with the temporary folder's path the program's path is
// longer than the console's 80 columns.
const std::string LONG_FOLDER =
    "installed-in-a-folder-whose-name-is-longer-than-a-line-" + std::string(45, 'x');

struct IdeCase {
  std::string name;
  // The stand-ins' paths in the temporary folder, started in this order;
  // none: no FBIde runs.
  std::vector<std::string> stand_ins;
  std::string program;    // the test copy of tarnwick
  std::string ini;        // its preference file's name
  std::string run_in;     // the folder it runs in
  Case run;               // the run as it goes when no FBIde of its file runs
  int refused_by = -1;    // the stand-in (index) whose process the refusal names; -1: not refused
  std::string installed;  // an installation folder of the case's own, made like inst
};

std::string case_name(const ::testing::TestParamInfo<IdeCase>& info) { return info.param.name; }
void PrintTo(const IdeCase& c, std::ostream* os) { *os << c.name; }

std::vector<IdeCase> ide_cases() {
  // Both commands and /nopause: a refusal must still wait for a key.
  const Case today = case_named("NoPauseAsArgument3WithRunCommand");
  const std::string linux_tarnwick = TARNWICK_E2E_LINUX;
  return {
      {"Refused", {"inst/fbide"}, linux_tarnwick, LINUX_INI, "inst/IDE", today, 0},
      {"RefusedProgramNameInCapitals", {"inst/FBIde"}, linux_tarnwick, LINUX_INI, "inst/IDE", today, 0},
      {"RefusedPreferenceFileThroughALink", {"inst/fbide"}, linux_tarnwick, LINUX_INI, "link/IDE", today, 0},
      // Another installation's FBIde running at the same moment, started
      // before or after this one's: the look goes on past it, and names this
      // one.
      {"RefusedWithAnotherInstallationsIdeStartedBefore",
       {"other/fbide", "inst/fbide"},
       linux_tarnwick,
       LINUX_INI,
       "inst/IDE",
       today,
       1},
      {"RefusedWithAnotherInstallationsIdeStartedAfter",
       {"inst/fbide", "other/fbide"},
       linux_tarnwick,
       LINUX_INI,
       "inst/IDE",
       today,
       0},
      // The program's path does not fit on the report's first line.
      {"RefusedNamingALongPathOnALineOfItsOwn",
       {LONG_FOLDER + "/fbide"},
       linux_tarnwick,
       LINUX_INI,
       LONG_FOLDER + "/IDE",
       today,
       0,
       LONG_FOLDER},
      // A line feed in the path cannot break the report's lines.
      {"RefusedNamingAPathWithALineFeedAsAQuestionMark",
       {"line\nfeed/fbide"},
       linux_tarnwick,
       LINUX_INI,
       "line\nfeed/IDE",
       today,
       0,
       "line\nfeed"},
      {"OtherInstallationRunsAsToday", {"other/fbide"}, linux_tarnwick, LINUX_INI, "inst/IDE", today},
      {"NativeIdeDoesNotUseTheWindowsFile", {"inst/fbide"}, TARNWICK_E2E, INI_NAME, "inst/IDE", today},
      {"NoIdeRunsAsToday", {}, linux_tarnwick, LINUX_INI, "inst/IDE", today},
      // Only shows the stored commands: looks for nothing.
      {"WithoutArgument1LooksForNothing",
       {"inst/fbide"},
       linux_tarnwick,
       LINUX_INI,
       "inst/IDE",
       case_named("NoArguments")},
  };
}

class IdeRunning : public ::testing::TestWithParam<IdeCase> {};

TEST_P(IdeRunning, RefusedOnlyByTheIdeOfThisFileNamingItsProcess) {
  const IdeCase& c = GetParam();
  TempFolder folder;
  const auto root = std::filesystem::canonical(folder.path());
  std::vector<std::string> installations = {"inst", "other"};
  if (!c.installed.empty()) installations.push_back(c.installed);
  for (const auto& installation : installations) {
    std::filesystem::create_directories(root / installation / "IDE");
    for (const auto& name : {LINUX_INI, INI_NAME})
      std::ofstream(root / installation / "IDE" / name, std::ios::binary) << STORED;
  }
  std::filesystem::create_directory_symlink("inst", root / "link");

  std::vector<std::unique_ptr<pty_harness::PtySession>> stand_ins;
  for (const auto& path : c.stand_ins) {
    std::filesystem::copy_file(IDE_STAND_IN, root / path);
    auto& stand_in = stand_ins.emplace_back(std::make_unique<pty_harness::PtySession>());
    stand_in->start({(root / path).string()});
    ASSERT_TRUE(stand_in->wait_for_text("waiting")) << stand_in->screen_text();
  }
  Case expected = c.run;
  if (c.refused_by >= 0) {
    std::string program = (root / c.stand_ins.at(c.refused_by)).string();
    for (char& byte : program)
      if (byte == '\n') byte = '?';
    expected = refused_by_ide(c.run, static_cast<unsigned long>(stand_ins.at(c.refused_by)->pid()), program);
  }
  const TerminalRun run = run_with_key_typed(c.program, root / c.run_in, expected.args);

  EXPECT_TRUE(run.end.exited_with(0)) << run.end.describe() << "\n" << run.err;
  EXPECT_EQ(run.out, header(c.ini) + expected.screen);
  EXPECT_EQ(run.unread, expected.waits ? 0 : 1)
      << (expected.waits ? "did not wait for the key" : "waited for a key");
  const std::string updated = c.installed.empty() ? "inst" : c.installed;
  EXPECT_EQ(read_file(root / updated / "IDE" / c.ini), expected.expected_ini());
  EXPECT_EQ(read_file(root / "other/IDE" / c.ini), STORED);
  for (const auto& stand_in : stand_ins) {
    EXPECT_TRUE(stand_in->running()) << "a stand-in ended before the run did";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, IdeRunning, ::testing::ValuesIn(ide_cases()), case_name);

}  // namespace
}  // namespace updater::e2e
