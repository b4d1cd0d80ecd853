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
// in their long form (8.3 short names expanded), without regard to case; a
// file reached through another name (a substituted drive, a share, a link) is
// not recognised. The comparison goes through the wide-character functions,
// which take paths of any length: an FBIde installed in a folder whose path
// is MAX_PATH characters or longer is seen too (its preference file then has
// a path that only its short form brings within reach of the profile
// functions). What is reported of the FBIde found is its process id and its
// program path as the system gives it (QueryFullProcessImageNameW), in the
// ANSI code page.
#include <windows.h>
// (after windows.h, which it needs)
#include <tlhelp32.h>

#include <string>
#include <string_view>

#include "full_path.h"
#include "ide_process.h"

namespace updater {
namespace {

constexpr char IDE_PROGRAM[] = "FBIde.exe";
constexpr std::wstring_view IDE_FILE_IN_FOLDER = L"IDE\\prefs_win32.ini";
// The longest path the system has, in characters.
constexpr DWORD LONGEST_PATH = 32768;

// The full path of the program of process id; empty when it cannot be known.
std::wstring program_path(DWORD id) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return {};
  std::wstring path(LONGEST_PATH, L'\0');
  DWORD size = LONGEST_PATH;
  const BOOL queried = QueryFullProcessImageNameW(process, 0, path.data(), &size);
  CloseHandle(process);
  if (!queried) return {};
  path.resize(size);
  return path;
}

// The preference file of the FBIde whose program is at program, as
// full_path makes it.
std::wstring ide_preference_file(const std::wstring& program) {
  const auto folder_end = program.find_last_of(L"\\/");
  if (folder_end == std::wstring::npos) return {};
  return full_path(program.substr(0, folder_end + 1) + std::wstring(IDE_FILE_IN_FOLDER));
}

}  // namespace

std::optional<RunningIde> find_running_ide(const std::string& ini_path) {
  const std::wstring ini = full_path(wide(ini_path));
  if (ini.empty()) return std::nullopt;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  std::optional<RunningIde> found;
  for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry)) {
    if (lstrcmpiA(entry.szExeFile, IDE_PROGRAM) != 0) continue;
    const std::wstring program = program_path(entry.th32ProcessID);
    if (program.empty()) continue;
    const std::wstring file = ide_preference_file(program);
    if (!file.empty() && lstrcmpiW(file.c_str(), ini.c_str()) == 0)
      found = RunningIde{entry.th32ProcessID, ansi(program)};
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace updater
