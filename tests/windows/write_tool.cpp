// write_tool: the writes the Linux tests of the Windows preference write
// compare with or run beside it. Prints one line and exits 0 on success, 1 on
// failure, 2 on a bad command line.
//
//   write_tool value <file> <section> <key> <value>
//       PreferenceFile::write_value: "stored", or "failed" and on a second
//       line the cause, "<call> <Windows error code>".
//   write_tool profile <file> <section> <key> <value>
//       WritePrivateProfileStringA on the file itself, in place: "stored" or
//       "failed".
//   write_tool save <file> <from>
//       Saves the bytes of <from> over <file> in place, as an editor does:
//       opened with truncation, sharing it for reading only, written, closed;
//       while the file is busy (a sharing violation) it tries again, up to
//       ten seconds. "saved" or "failed".
//   write_tool running <file>
//       Writes "<process id>-<16 hex digits of its start time>" to <file>,
//       prints "running" and stays until its standard input ends.
//   write_tool copyname <file name> <process id> <16 hex digits> <counter>
//       Prints the name the write gives a copy of <file name> made by that
//       process (copy_name, win32/copies.h), for this user.
//   write_tool attributes <file> <hex>
//       Sets the file's attributes (SetFileAttributesA): "set" or "failed".
//   write_tool describe <file>
//       Prints the file's attributes in hex (GetFileAttributesA) and its
//       owner and DACL in SDDL, one per line.
#include <windows.h>
// (windows.h first: sddl.h needs its types.)
#include <sddl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "copies.h"
#include "preference_file.h"

namespace {

// An editor's save tries again while the file is busy: every SAVE_PAUSE_MS,
// SAVE_ATTEMPTS times, ten seconds in all.
constexpr int SAVE_ATTEMPTS = 2000;
constexpr DWORD SAVE_PAUSE_MS = 5;

int report(bool ok, const char* success) {
  std::printf("%s\n", ok ? success : "failed");
  return ok ? 0 : 1;
}

bool save(const char* path, const char* from) {
  std::ifstream in(from, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && !in) return false;
  for (int attempt = 0; attempt < SAVE_ATTEMPTS; ++attempt) {
    const HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_SHARING_VIOLATION) return false;
      Sleep(SAVE_PAUSE_MS);
      continue;
    }
    DWORD put = 0;
    const bool written =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
    CloseHandle(file);
    return written;
  }
  return false;
}

bool describe(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  char descriptor[4096];
  DWORD needed = 0;
  char* text = nullptr;
  if (!GetFileSecurityA(path, what, descriptor, sizeof descriptor, &needed) ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, what, &text,
                                                            nullptr))
    return false;
  const std::string sddl = text;
  LocalFree(text);
  const auto dacl = sddl.find("D:");
  std::printf("%08lx\n%s\n%s\n", attributes, sddl.substr(0, dacl).c_str(), sddl.substr(dacl).c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "value" && argc == 6) {
    updater::PreferenceFile file(argv[2]);
    const int status = report(file.write_value(argv[3], argv[4], argv[5]), "stored");
    if (const auto& cause = file.last_write_error()) {
      std::printf("%.*s %d\n", static_cast<int>(cause->call.size()), cause->call.data(), cause->error);
    }
    return status;
  }
  if (mode == "profile" && argc == 6)
    return report(WritePrivateProfileStringA(argv[3], argv[4], argv[5], argv[2]), "stored");
  if (mode == "save" && argc == 4) return report(save(argv[2], argv[3]), "saved");
  if (mode == "running" && argc == 3) {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    std::fprintf(out, "%lu-%08lx%08lx", GetCurrentProcessId(), created.dwHighDateTime, created.dwLowDateTime);
    std::fclose(out);
    std::printf("running\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
  }
  if (mode == "copyname" && argc == 6) {
    const std::string name = updater::win32::copy_name(
        argv[2], static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)), std::strtoull(argv[4], nullptr, 16),
        static_cast<unsigned>(std::atoi(argv[5])));
    std::printf("%s\n", name.c_str());
    return name.empty() ? 1 : 0;
  }
  if (mode == "attributes" && argc == 4)
    return report(SetFileAttributesA(argv[2], std::strtoul(argv[3], nullptr, 16)), "set");
  if (mode == "describe" && argc == 3) return describe(argv[2]) ? 0 : 1;
  return 2;
}
