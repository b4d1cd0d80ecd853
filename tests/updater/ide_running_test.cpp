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
//
// Some cases change what the look finds, as users meet it: the stand-in's
// program file replaced or removed while it runs (the kernel then marks its
// link " (deleted)"); the stand-ins run by another user (nobody), or the
// stand-ins and tarnwick both by that ordinary user, from copies in the
// temporary folder given to that user; tarnwick in a mount namespace of its
// own (unshare, util-linux) where /proc is an empty file system, or one that
// user may not read. Those cases need root (to become another user and to
// mount), and are skipped by name without it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "child_process.h"
#include "e2e_cases.h"
#include "pty_run.h"

namespace updater::e2e {
namespace {

const std::string LINUX_INI = "prefs_linux.ini";
// 100 characters: with the temporary folder's path the program's path is
// longer than the console's 80 columns.
const std::string LONG_FOLDER =
    "installed-in-a-folder-whose-name-is-longer-than-a-line-" + std::string(45, 'x');

// What becomes of the stand-ins' program files once they run.
enum class ProgramFile { kept, replaced, removed };
// What tarnwick finds at /proc.
enum class Processes { listed, not_mounted, unreadable };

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
  ProgramFile program_files = ProgramFile::kept;
  bool stand_ins_as_nobody = false;  // the stand-ins run as another user
  bool run_as_nobody = false;        // tarnwick runs as that user too
  Processes processes = Processes::listed;
};

std::string case_name(const ::testing::TestParamInfo<IdeCase>& info) { return info.param.name; }
void PrintTo(const IdeCase& c, std::ostream* os) { *os << c.name; }

std::vector<IdeCase> ide_cases() {
  // Both commands and /nopause: a refusal must still wait for a key.
  const Case today = case_named("NoPauseAsArgument3WithRunCommand");
  const std::string linux_tarnwick = TARNWICK_E2E_LINUX;
  // This installation's FBIde running, as in "Refused", with what `change`
  // sets; refused_by as in IdeCase.
  const auto inst_ide = [&](std::string name, int refused_by, auto change) {
    IdeCase c{std::move(name), {"inst/fbide"}, linux_tarnwick, LINUX_INI, "inst/IDE", today, refused_by};
    change(c);
    return c;
  };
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
      // The program file replaced by a new one, or removed, while FBIde runs
      // (an update, an uninstall): it still runs from the old file.
      inst_ide("RefusedWhileItsProgramFileWasReplaced", 0,
               [](IdeCase& c) { c.program_files = ProgramFile::replaced; }),
      inst_ide("RefusedWhileItsProgramFileWasRemoved", 0,
               [](IdeCase& c) { c.program_files = ProgramFile::removed; }),
      // Another user's FBIde of the same installation is that user's: it
      // writes its own settings back, not this user's run.
      inst_ide("AnotherUsersIdeRunsAsToday", -1, [](IdeCase& c) { c.stand_ins_as_nobody = true; }),
      inst_ide("RefusedAsAnOrdinaryUserByTheirOwnIde", 0,
               [](IdeCase& c) { c.stand_ins_as_nobody = c.run_as_nobody = true; }),
      // No process list to read: nothing is found, and the run goes on.
      inst_ide("WithoutProcMountedRunsAsToday", -1, [](IdeCase& c) { c.processes = Processes::not_mounted; }),
      inst_ide("WithProcUnreadableRunsAsToday", -1,
               [](IdeCase& c) {
                 c.stand_ins_as_nobody = c.run_as_nobody = true;
                 c.processes = Processes::unreadable;
               }),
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

// The command line that runs program as another user (setpriv, util-linux).
std::vector<std::string> as_nobody(std::vector<std::string> argv) {
  argv.insert(argv.begin(),
              {"setpriv", "--reuid=" + std::to_string(test_support::unprivileged_uid()),
               "--regid=" + std::to_string(test_support::unprivileged_gid()), "--clear-groups", "--"});
  return argv;
}

// The command line that runs program in a mount namespace of its own, with
// an empty file system at /proc (of the given mode).
std::vector<std::string> without_proc(std::vector<std::string> argv, const std::string& mode) {
  argv.insert(argv.begin(), {"unshare", "--mount", "--", "/bin/sh", "-c",
                             "mount -t tmpfs -o mode=" + mode + " tarnwick-test /proc && exec \"$@\"", "sh"});
  return argv;
}

// The sanitizers' run-time reads its options and, at the exit, the leak
// check's threads from /proc: a checked build cannot run without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool NEEDS_PROC = true;
#else
constexpr bool NEEDS_PROC = false;
#endif

class IdeRunning : public ::testing::TestWithParam<IdeCase> {};

TEST_P(IdeRunning, RefusedOnlyByTheIdeOfThisFileNamingItsProcess) {
  const IdeCase& c = GetParam();
  const bool other_users = c.stand_ins_as_nobody || c.run_as_nobody;
  if ((other_users || c.processes != Processes::listed) && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root: to run the stand-ins or tarnwick as another user, and to mount /proc";
  }
  if (c.processes != Processes::listed && NEEDS_PROC) {
    GTEST_SKIP() << "a build with AddressSanitizer needs /proc to run at all";
  }
  if (c.processes != Processes::listed && std::system("unshare --mount -- true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no mount namespace of its own can be had here (unshare --mount refused)";
  }
  TempFolder folder;
  const auto root = std::filesystem::canonical(folder.path());
  // The other user reaches the folder, and owns it when tarnwick runs as
  // that user.
  if (other_users) {
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  }
  std::vector<std::string> installations = {"inst", "other"};
  if (!c.installed.empty()) installations.push_back(c.installed);
  for (const auto& installation : installations) {
    std::filesystem::create_directories(root / installation / "IDE");
    for (const auto& name : {LINUX_INI, INI_NAME})
      std::ofstream(root / installation / "IDE" / name, std::ios::binary) << STORED;
  }
  std::filesystem::create_directory_symlink("inst", root / "link");
  std::string program = c.program;
  if (c.run_as_nobody) {
    program = (root / "tarnwick").string();
    std::filesystem::copy_file(c.program, program);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      ASSERT_EQ(
          ::lchown(entry.path().c_str(), test_support::unprivileged_uid(), test_support::unprivileged_gid()),
          0);
  }

  std::vector<std::unique_ptr<pty_harness::PtySession>> stand_ins;
  for (const auto& path : c.stand_ins) {
    std::filesystem::copy_file(IDE_STAND_IN, root / path);
    auto& stand_in = stand_ins.emplace_back(std::make_unique<pty_harness::PtySession>());
    const std::vector<std::string> argv = {(root / path).string()};
    stand_in->start(c.stand_ins_as_nobody ? as_nobody(argv) : argv);
    ASSERT_TRUE(stand_in->wait_for_text("waiting")) << stand_in->screen_text();
  }
  for (const auto& path : c.stand_ins) {
    if (c.program_files == ProgramFile::kept) continue;
    std::filesystem::remove(root / path);
    if (c.program_files == ProgramFile::replaced) std::filesystem::copy_file(IDE_STAND_IN, root / path);
  }
  Case expected = c.run;
  if (c.refused_by >= 0) {
    std::string program = (root / c.stand_ins.at(c.refused_by)).string();
    for (char& byte : program)
      if (byte == '\n') byte = '?';
    expected = refused_by_ide(c.run, static_cast<unsigned long>(stand_ins.at(c.refused_by)->pid()), program);
  }
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), expected.args.begin(), expected.args.end());
  if (c.run_as_nobody) argv = as_nobody(argv);
  if (c.processes != Processes::listed)
    argv = without_proc(argv, c.processes == Processes::unreadable ? "0" : "0755");
  const TerminalRun run = run_with_key_typed(argv.front(), root / c.run_in,
                                             std::vector<std::string>(argv.begin() + 1, argv.end()));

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
