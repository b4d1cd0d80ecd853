// The look for a running FBIde on Windows (see ide_process.h): the process
// snapshot of the Tool Help functions, then each FBIde.exe's program path.
//
// Covered: every FBIde.exe of the user who runs the updater. Opening a process
// with PROCESS_QUERY_LIMITED_INFORMATION is granted to its owner, also across
// integrity levels (an FBIde run as administrator), and so is the query of its
// program path; a 32-bit FBIde is queried like any other. Under Wine the
// snapshot holds the processes of the same Wine prefix, with Windows paths.
// Not covered: another user's FBIde, which a user without administrator
// rights may not open; it is skipped, like a process that ended between the
// snapshot and the query. Paths are compared after both were made full paths
// in their long form, without regard to case; a file reached through another
// name (a substituted drive, a share, a link) is not recognised.
#include <windows.h>
// (after windows.h, which it needs)
#include <tlhelp32.h>

#include "full_path_win32.h"
#include "ide_process.h"

namespace updater {
namespace {

constexpr char IDE_PROGRAM[] = "FBIde.exe";
constexpr char IDE_FILE_IN_FOLDER[] = "IDE\\prefs_win32.ini";

// The full path of the program of process id; empty when it cannot be known.
std::string program_path(DWORD id) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return {};
  std::string path(32768, '\0');  // the longest path the system has
  DWORD size = static_cast<DWORD>(path.size());
  const BOOL queried = QueryFullProcessImageNameA(process, 0, path.data(), &size);
  CloseHandle(process);
  if (!queried) return {};
  path.resize(size);
  return path;
}

// The preference file of the FBIde whose program is at program.
std::string ide_preference_file(const std::string& program) {
  const auto folder_end = program.find_last_of("\\/");
  if (folder_end == std::string::npos) return {};
  return full_path(program.substr(0, folder_end + 1) + IDE_FILE_IN_FOLDER);
}

}  // namespace

bool ide_is_running(const std::string& ini_path) {
  const std::string ini = full_path(ini_path);
  if (ini.empty()) return false;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry)) {
    if (lstrcmpiA(entry.szExeFile, IDE_PROGRAM) != 0) continue;
    const std::string program = program_path(entry.th32ProcessID);
    if (program.empty()) continue;
    const std::string file = ide_preference_file(program);
    found = !file.empty() && lstrcmpiA(file.c_str(), ini.c_str()) == 0;
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace updater
