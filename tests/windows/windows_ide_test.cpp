// FBIde under Wine: the refusal while it runs, by both builds of the updater,
// naming the FBIde's process and program; and the Windows build's choice of
// the user's redirected copy.
//
// Stand-ins for the IDE (ide_stand_in.exe, which writes its Windows process
// id and then only waits) are copied as FBIde.exe, in some letter case, into
// folders of a fresh temporary folder:
//   inst/IDE/prefs_win32.ini    the installation whose file tarnwick updates
//   other/IDE/prefs_win32.ini   another installation
// (or, for a case that says so, an installation whose folder's path is longer
// than MAX_PATH), and run under Wine, started by their name from their own
// folder or by their full Windows path. Each case brings every FBIde it needs
// itself, another installation's one beside this one's included, so that no
// case depends on what other tests run in the same Wine prefix at the same
// moment. The test copies of tarnwick (preference file prefs_win32.ini in the
// working folder) run in the installation's IDE folder: the Linux one on a
// terminal (pty_run.h), which finds the stand-in through /proc and names its
// Linux process and program file, the Windows one under Wine, which finds it
// through the Wine server's process list and names its Windows process id and
// program path.
//
// The preference files hold no blank line, so that the Windows profile
// functions (which drop them when they rewrite a file) leave the same bytes as
// the Linux build.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <regex>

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
// An installation folder whose path is longer than MAX_PATH (260) whatever
// the temporary folder's: five names of 60 characters.
const std::string LONG_FOLDER = [] {
  std::string folder = "long";
  for (int i = 0; i < 5; ++i) folder += "/" + std::string(60, static_cast<char>('a' + i));
  return folder;
}();

enum class Build { linux_build, windows_build };
// Wine finds a program by its path without regard to letter case: the path
// in capitals is the same program.
enum class Start { by_name, by_windows_path, by_windows_path_in_capitals };

struct StandIn {
  std::string path;  // in the temporary folder
  Start start;
};

struct IdeCase {
  std::string name;
  Build tarnwick;
  std::vector<StandIn> stand_ins;  // started in this order; none: no FBIde runs
  int refused_by = -1;             // the stand-in (index) whose process the refusal names; -1: not refused
  std::string installation = "inst";
};

std::string case_name(const ::testing::TestParamInfo<IdeCase>& info) { return info.param.name; }
void PrintTo(const IdeCase& c, std::ostream* os) { *os << c.name; }

const IdeCase IDE_CASES[] = {
    {"LinuxBuildRefusedStartedByName", Build::linux_build, {{"inst/FBIde.exe", Start::by_name}}, 0},
    {"LinuxBuildRefusedStartedByWindowsPath",
     Build::linux_build,
     {{"inst/fbide.EXE", Start::by_windows_path}},
     0},
    {"LinuxBuildRefusedStartedByWindowsPathInCapitals",
     Build::linux_build,
     {{"inst/FBIde.exe", Start::by_windows_path_in_capitals}},
     0},
    {"LinuxBuildRefusedWithAnotherInstallationsIdeStartedBefore",
     Build::linux_build,
     {{"other/FBIde.exe", Start::by_name}, {"inst/FBIde.exe", Start::by_name}},
     1},
    {"LinuxBuildRefusedWithAnotherInstallationsIdeStartedAfter",
     Build::linux_build,
     {{"inst/FBIde.exe", Start::by_name}, {"other/FBIde.exe", Start::by_name}},
     0},
    {"LinuxBuildRefusedInstalledUnderAPathLongerThanMaxPath",
     Build::linux_build,
     {{LONG_FOLDER + "/FBIde.exe", Start::by_windows_path}},
     0,
     LONG_FOLDER},
    {"LinuxBuildOtherInstallationRunsAsToday", Build::linux_build, {{"other/FBIde.exe", Start::by_name}}},
    {"WindowsBuildRefused", Build::windows_build, {{"inst/FBIde.exe", Start::by_name}}, 0},
    {"WindowsBuildRefusedNameInOtherCase",
     Build::windows_build,
     {{"inst/fBIDE.exe", Start::by_windows_path}},
     0},
    {"WindowsBuildRefusedStartedByWindowsPathInCapitals",
     Build::windows_build,
     {{"inst/FBIde.exe", Start::by_windows_path_in_capitals}},
     0},
    {"WindowsBuildRefusedWithAnotherInstallationsIdeStartedBefore",
     Build::windows_build,
     {{"other/FBIde.exe", Start::by_name}, {"inst/FBIde.exe", Start::by_name}},
     1},
    {"WindowsBuildRefusedWithAnotherInstallationsIdeStartedAfter",
     Build::windows_build,
     {{"inst/FBIde.exe", Start::by_name}, {"other/FBIde.exe", Start::by_name}},
     0},
    // The run's working folder is the short form of the IDE folder (with_env),
    // the only form of that path the profile functions can open.
    {"WindowsBuildRefusedInstalledUnderAPathLongerThanMaxPath",
     Build::windows_build,
     {{LONG_FOLDER + "/FBIde.exe", Start::by_windows_path}},
     0,
     LONG_FOLDER},
    {"WindowsBuildOtherInstallationRunsAsToday", Build::windows_build, {{"other/FBIde.exe", Start::by_name}}},
    {"WindowsBuildNoIdeRunsAsToday", Build::windows_build, {}},
};

struct Installations {
  TempFolder folder;
  std::filesystem::path root = std::filesystem::canonical(folder.path());
  std::filesystem::path ini(const std::string& installation) const {
    return root / installation / "IDE" / INI_NAME;
  }
  explicit Installations(const std::string& own = "inst") {
    for (const std::string& installation : {std::string("inst"), std::string("other"), own}) {
      std::filesystem::create_directories(ini(installation).parent_path());
      std::ofstream(ini(installation), std::ios::binary) << FIXTURE;
    }
  }
};

// A stand-in under Wine, and the path it was started by (a Windows path).
struct RunningStandIn {
  std::unique_ptr<windows_tests::WineProcess> process;
  std::string started_as;
};

RunningStandIn start_stand_in(const std::filesystem::path& root, const StandIn& s) {
  const auto program = root / s.path;
  std::filesystem::copy_file(IDE_STAND_IN_EXE, program);
  RunningStandIn running;
  std::string path = windows_path(program);
  if (s.start == Start::by_name) {
    running.process = std::make_unique<windows_tests::WineProcess>(
        program.filename().string(), std::vector<std::string>{}, program.parent_path());
  } else {
    if (s.start == Start::by_windows_path_in_capitals)
      for (char& letter : path) letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    running.process = std::make_unique<windows_tests::WineProcess>(path, std::vector<std::string>{}, root);
  }
  running.started_as = path;
  return running;
}

// The Windows process id a stand-in wrote ("process 1234"); 0 when it wrote none.
unsigned long windows_process_id(const std::string& out) {
  std::smatch found;
  return std::regex_search(out, found, std::regex("process ([0-9]+)")) ? std::stoul(found[1]) : 0;
}

class IdeUnderWine : public ::testing::TestWithParam<IdeCase> {};

TEST_P(IdeUnderWine, RefusedOnlyByTheIdeOfThisFileNamingItsProcess) {
  const IdeCase& c = GetParam();
  const Installations files(c.installation);
  const auto& root = files.root;

  std::vector<RunningStandIn> stand_ins;
  for (const StandIn& s : c.stand_ins) {
    stand_ins.push_back(start_stand_in(root, s));
    ASSERT_TRUE(stand_ins.back().process->wait_for_line("waiting")) << stand_ins.back().process->finish().err;
  }
  const auto ide_folder = files.ini(c.installation).parent_path();
  std::string out;
  if (c.tarnwick == Build::linux_build) {
    const TerminalRun linux_run = run_with_key_typed(TARNWICK_E2E, ide_folder, TODAY.args);
    EXPECT_TRUE(linux_run.end.exited_with(0)) << linux_run.end.describe() << "\n" << linux_run.err;
    EXPECT_EQ(linux_run.unread, c.refused_by >= 0 ? 0 : 1) << "the final wait";
    out = linux_run.out;
  } else {
    windows_tests::RunOptions options;
    options.folder = ide_folder;
    std::string program = TARNWICK_E2E_EXE;
    std::vector<std::string> args = TODAY.args;
    if (c.installation != "inst") {
      options.folder = root;
      args.insert(args.begin(), {"--short-folder=" + windows_path(ide_folder), windows_path(program)});
      program = WITH_ENV_EXE;
    }
    const auto windows_run = windows_tests::run_under_wine(program, args, options);
    EXPECT_TRUE(windows_run.exited_with(0)) << windows_run.describe() << "\n" << windows_run.err;
    out = windows_run.out;
  }
  // What the run must have shown, now that the stand-ins tell their ids.
  std::vector<windows_tests::Outcome> ended;
  for (auto& s : stand_ins) ended.push_back(s.process->finish());
  Case expected = TODAY;
  if (c.refused_by >= 0) {
    const auto& by = stand_ins.at(c.refused_by);
    expected = c.tarnwick == Build::linux_build
                   ? refused_by_ide(TODAY, static_cast<unsigned long>(by.process->pid()),
                                    (root / c.stand_ins.at(c.refused_by).path).string())
                   : refused_by_ide(TODAY, windows_process_id(ended.at(c.refused_by).out), by.started_as);
  }
  EXPECT_EQ(out, header(c.tarnwick == Build::linux_build ? INI_NAME : WINDOWS_FBIDEINI) + expected.screen);
  EXPECT_EQ(read_file(files.ini(c.installation)), c.refused_by >= 0 ? FIXTURE : TODAY_AFTER);
  EXPECT_EQ(read_file(files.ini("other")), FIXTURE);
  for (const auto& outcome : ended) {
    EXPECT_TRUE(outcome.exited_with(0)) << "a stand-in did not wait for the end of its input";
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
    const auto local = files.root / "local";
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
