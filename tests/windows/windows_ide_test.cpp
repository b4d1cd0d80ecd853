// FBIde under Wine: the refusal while it runs, by both builds of the updater,
// and the Windows build's choice of the user's redirected copy.
//
// A stand-in for the IDE (ide_stand_in.exe, which only waits) is copied as
// FBIde.exe, in some letter case, into a folder of a fresh temporary folder:
//   inst/IDE/prefs_win32.ini    the installation whose file tarnwick updates
//   other/IDE/prefs_win32.ini   another installation
// and run under Wine, started by its name from its own folder or by its full
// Windows path. The test copies of tarnwick (preference file prefs_win32.ini
// in the working folder) run in inst/IDE: the Linux one on a terminal
// (pty_run.h), which finds the stand-in through /proc, the Windows one under
// Wine, which finds it through the Wine server's process list.
//
// The preference files hold no blank line, so that the Windows profile
// functions (which drop them when they rewrite a file) leave the same bytes as
// the Linux build.
#include <gtest/gtest.h>

#include <cctype>

#include "e2e_cases.h"
#include "pty_run.h"
#include "wine_run.h"

namespace updater::e2e {
namespace {

using windows_tests::windows_path;

const std::string WINDOWS_FBIDEINI = ".\\prefs_win32.ini";
const std::string FIXTURE = lines({"[compiler]", "command=" + STORED_COMMAND, "runprototype=" + STORED_RUN});
// Both commands and /nopause: a refusal must still wait for a key.
const Case TODAY = case_named("NoPauseAsArgument3WithRunCommand");
const std::string TODAY_AFTER = lines({"[compiler]", R"(command="\"<$fbc>\" -w all \"<$file>\"")",
                                       R"(runprototype="\"<$file>\" <$param> -debug")"});

enum class Build { linux_build, windows_build };
// Wine finds a program by its path without regard to letter case: the path
// in capitals is the same program.
enum class Start { by_name, by_windows_path, by_windows_path_in_capitals };

struct IdeCase {
  std::string name;
  Build tarnwick;
  std::string stand_in;  // the stand-in's path in the temporary folder; empty: none runs
  Start start;
  bool refused;
};

std::string case_name(const ::testing::TestParamInfo<IdeCase>& info) { return info.param.name; }
void PrintTo(const IdeCase& c, std::ostream* os) { *os << c.name; }

const IdeCase IDE_CASES[] = {
    {"LinuxBuildRefusedStartedByName", Build::linux_build, "inst/FBIde.exe", Start::by_name, true},
    {"LinuxBuildRefusedStartedByWindowsPath", Build::linux_build, "inst/fbide.EXE", Start::by_windows_path,
     true},
    {"LinuxBuildRefusedStartedByWindowsPathInCapitals", Build::linux_build, "inst/FBIde.exe",
     Start::by_windows_path_in_capitals, true},
    {"LinuxBuildOtherInstallationRunsAsToday", Build::linux_build, "other/FBIde.exe", Start::by_name, false},
    {"WindowsBuildRefused", Build::windows_build, "inst/FBIde.exe", Start::by_name, true},
    {"WindowsBuildRefusedNameInOtherCase", Build::windows_build, "inst/fBIDE.exe", Start::by_windows_path,
     true},
    {"WindowsBuildOtherInstallationRunsAsToday", Build::windows_build, "other/FBIde.exe", Start::by_name,
     false},
    {"WindowsBuildNoIdeRunsAsToday", Build::windows_build, "", Start::by_name, false},
};

struct Installations {
  TempFolder folder;
  std::filesystem::path ini(const char* installation) const {
    return folder.path() / installation / "IDE" / INI_NAME;
  }
  Installations() {
    for (const char* installation : {"inst", "other"}) {
      std::filesystem::create_directories(ini(installation).parent_path());
      std::ofstream(ini(installation), std::ios::binary) << FIXTURE;
    }
  }
};

class IdeUnderWine : public ::testing::TestWithParam<IdeCase> {};

TEST_P(IdeUnderWine, RefusedOnlyByTheIdeOfThisFile) {
  const IdeCase& c = GetParam();
  const Installations files;
  const auto& root = files.folder.path();

  std::optional<windows_tests::WineProcess> stand_in;
  if (!c.stand_in.empty()) {
    const auto program = root / c.stand_in;
    std::filesystem::copy_file(IDE_STAND_IN_EXE, program);
    if (c.start == Start::by_name) {
      stand_in.emplace(program.filename().string(), std::vector<std::string>{}, program.parent_path());
    } else {
      std::string path = windows_path(program);
      if (c.start == Start::by_windows_path_in_capitals)
        for (char& letter : path)
          letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
      stand_in.emplace(path, std::vector<std::string>{}, root);
    }
    ASSERT_TRUE(stand_in->wait_for_line("waiting")) << stand_in->finish().err;
  }
  const Case run = c.refused ? refused_by_ide(TODAY) : TODAY;
  const auto ide_folder = files.ini("inst").parent_path();
  if (c.tarnwick == Build::linux_build) {
    const TerminalRun linux_run = run_with_key_typed(TARNWICK_E2E, ide_folder, run.args);
    EXPECT_TRUE(linux_run.end.exited_with(0)) << linux_run.end.describe() << "\n" << linux_run.err;
    EXPECT_EQ(linux_run.out, header(INI_NAME) + run.screen);
    EXPECT_EQ(linux_run.unread, run.waits ? 0 : 1) << (run.waits ? "did not wait for the key" : "waited");
  } else {
    windows_tests::RunOptions options;
    options.folder = ide_folder;
    const auto windows_run = windows_tests::run_under_wine(TARNWICK_E2E_EXE, run.args, options);
    EXPECT_TRUE(windows_run.exited_with(0)) << windows_run.describe() << "\n" << windows_run.err;
    EXPECT_EQ(windows_run.out, header(WINDOWS_FBIDEINI) + run.screen);
  }
  EXPECT_EQ(read_file(files.ini("inst")), c.refused ? FIXTURE : TODAY_AFTER);
  EXPECT_EQ(read_file(files.ini("other")), FIXTURE);
  if (stand_in) {
    EXPECT_TRUE(stand_in->finish().exited_with(0)) << "the stand-in did not wait for the end of its input";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, IdeUnderWine, ::testing::ValuesIn(IDE_CASES), case_name);

// The user's redirected copy: with LOCALAPPDATA naming a folder of the test
// (with_env; Wine sets its own otherwise), a copy of the preference file in
// its VirtualStore is read and updated, and the file itself is untouched;
// without the copy the run is as today.
TEST(RedirectedCopy, ReadAndUpdatedWhenPresentTheFileItselfUntouched) {
  for (const bool copy_present : {true, false}) {
    SCOPED_TRACE(copy_present ? "copy present" : "no copy");
    const Installations files;
    const auto local = files.folder.path() / "local";
    const std::string ini_windows = windows_path(files.ini("inst"));
    // The copy's path: VirtualStore followed by the file's path without its drive.
    const auto copy = std::filesystem::path(local.string() + "/VirtualStore" + files.ini("inst").string());
    const std::string copy_windows = windows_path(local) + "\\VirtualStore" + ini_windows.substr(2);
    std::filesystem::create_directories(copy.parent_path());
    const std::string copy_before = lines({"[compiler]", R"(command="fbc <$fbc> <$file> from the copy")",
                                           R"(runprototype="<$file> <$param> from the copy")"});
    if (copy_present) std::ofstream(copy, std::ios::binary) << copy_before;

    std::vector<std::string> args{"LOCALAPPDATA=" + windows_path(local), windows_path(TARNWICK_E2E_EXE)};
    args.insert(args.end(), TODAY.args.begin(), TODAY.args.end());
    windows_tests::RunOptions options;
    options.folder = files.ini("inst").parent_path();
    const auto outcome = windows_tests::run_under_wine(WITH_ENV_EXE, args, options);

    std::string screen = TODAY.screen;
    if (copy_present) {
      screen.replace(0, SHOWN.size(),
                     lines({".FBIde reads its settings from : '" + copy_windows + "'",
                            ".Compiler command : 'fbc <$fbc> <$file> from the copy'",
                            ".Run command : '<$file> <$param> from the copy'", ""}));
    }
    EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe() << "\n" << outcome.err;
    EXPECT_EQ(outcome.out, header(WINDOWS_FBIDEINI) + screen);
    EXPECT_EQ(read_file(files.ini("inst")), copy_present ? FIXTURE : TODAY_AFTER);
    EXPECT_EQ(read_file(copy), copy_present ? std::optional(TODAY_AFTER) : std::nullopt);
  }
}

}  // namespace
}  // namespace updater::e2e
