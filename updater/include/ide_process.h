// The look for a running FBIde that would undo the update.
//
// FBIde reads its preference file once, when it starts, and writes every
// setting back from memory when it closes, the compile and run commands
// included. A change stored while it runs is therefore lost when it closes.
// The updater looks, once, before its first write, and refuses while the
// FBIde of its preference file runs.
//
// Which FBIde uses which file: FBIde keeps its settings in
// <the folder of its program>/IDE/prefs_win32.ini on Windows (program
// FBIde.exe) and <the folder of its program>/IDE/prefs_linux.ini when built
// for Linux (program fbide). An FBIde of another installation uses another
// file and does not count.
//
// What the look covers, by platform:
//  - Windows (win32/ide_process.cpp): the processes named FBIde.exe (any
//    letter case) whose program path this user may query, that is this
//    user's own; the paths are compared without regard to case.
//  - POSIX (posix/ide_process.cpp): this user's processes in /proc: a native
//    fbide, and FBIde.exe run under Wine, found by its command line and
//    resolved through the Wine prefix it runs in.
// An FBIde whose preference file cannot be determined (another user's
// process, a path the platform will not give) is taken as not using this
// file: the run goes on as it would without the look, which at worst is the
// old behaviour with its reminder to restart FBIde; a refusal would block the
// user over an IDE that most likely belongs to another installation or user.
// Likewise, when the process list itself cannot be read, nothing is found.
//
// The look and the writes are not one step: an FBIde started after the look,
// while the run writes, is not seen. That is the user's own doing, and rare.
// Under Wine the look of the Windows build sees only the processes of its own
// Wine prefix (each prefix has its own Wine server and process list): an
// FBIde running in another prefix is not seen. The Linux build looks through
// the system's processes and sees FBIde under Wine in every prefix.
#pragma once

#include <optional>
#include <string>

namespace updater {

// A running FBIde that keeps its settings in the preference file: what the
// user needs to find it and close it, also when it shows no window (stopped,
// or hung under Wine).
struct RunningIde {
  unsigned long process_id = 0;  // its process id, as the system's process list shows it
  std::string program;           // its program file's full path (see the platform files)
  bool operator==(const RunningIde&) const = default;
};

// The first running FBIde of this user found that keeps its settings in the
// file at ini_path (a relative path is taken from the working folder).
// Reads the process list once; changes nothing. Nothing when none is found or
// the look cannot be made.
std::optional<RunningIde> find_running_ide(const std::string& ini_path);

}  // namespace updater
