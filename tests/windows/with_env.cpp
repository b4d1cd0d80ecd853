// with_env: runs a program with one environment variable set, or in a
// working folder of its own. Wine sets some variables of each program it
// starts from Linux itself (LOCALAPPDATA, from the prefix's registry),
// whatever the Linux environment holds; a program started by a Windows
// program gets that program's environment. And Wine cannot give a program
// started from Linux a working folder whose path is MAX_PATH characters or
// longer; a Windows program can, in the folder's short form (8.3 names).
//
//   with_env NAME=VALUE PROGRAM [ARGUMENT...]
//   with_env --short-folder=FOLDER PROGRAM [ARGUMENT...]
//
// PROGRAM gets the arguments as they came (quoted again for its start-up
// code) and this program's standard handles, and with --short-folder the
// short form of FOLDER as its working folder; its exit status is this
// program's.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// argument quoted so that the C run-time's start-up code splits it back out
// unchanged: backslashes are literal except before a double quote.
std::string quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

// The short form of folder, which may be longer than MAX_PATH; empty when the
// system has none.
std::wstring short_form(const std::string& folder) {
  std::wstring wide(folder.size(), L'\0');
  wide.resize(MultiByteToWideChar(CP_ACP, 0, folder.data(), static_cast<int>(folder.size()), wide.data(),
                                  static_cast<int>(wide.size())));
  const std::wstring prefixed = L"\\\\?\\" + wide;  // past MAX_PATH
  std::wstring shorter(prefixed.size() + 1, L'\0');
  const DWORD length =
      GetShortPathNameW(prefixed.c_str(), shorter.data(), static_cast<DWORD>(shorter.size()));
  if (length == 0 || length >= shorter.size()) return {};
  return shorter.substr(4, length - 4);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string setting = argc >= 3 ? argv[1] : "";
  const std::string short_folder_option = "--short-folder=";
  const auto equals = setting.find('=');
  if (equals == std::string::npos || equals == 0) {
    std::fprintf(stderr, "usage: with_env NAME=VALUE|--short-folder=FOLDER PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  std::wstring folder;
  if (setting.starts_with(short_folder_option)) {
    folder = short_form(setting.substr(short_folder_option.size()));
    if (folder.empty()) {
      std::fprintf(stderr, "with_env: no short form of %s (error %lu)\n", setting.c_str(), GetLastError());
      return 2;
    }
    if (!SetCurrentDirectoryW(folder.c_str())) {
      std::fprintf(stderr, "with_env: cannot work in %ls (error %lu)\n", folder.c_str(), GetLastError());
      return 2;
    }
  } else if (!SetEnvironmentVariableA(setting.substr(0, equals).c_str(),
                                      setting.substr(equals + 1).c_str())) {
    return 2;
  }
  std::string command_line;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) command_line += ' ';
    command_line += quoted(argv[i]);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "with_env: cannot start %s (error %lu)\n", argv[2], GetLastError());
    return 3;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
