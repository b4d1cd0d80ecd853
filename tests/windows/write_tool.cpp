// write_tool: the writes the Linux tests of the Windows preference write
// compare with or run beside it. Prints one line and exits 0 on success, 1 on
// failure, 2 on a bad command line.
//
//   write_tool value <file> <section> <key> <value>
//       PreferenceFile::write_value: "stored" or "failed".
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
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "preference_file.h"

namespace {

int report(bool ok, const char* success) {
  std::printf("%s\n", ok ? success : "failed");
  return ok ? 0 : 1;
}

bool save(const char* path, const char* from) {
  std::ifstream in(from, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && !in) return false;
  for (int attempt = 0; attempt < 2000; ++attempt) {
    const HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_SHARING_VIOLATION) return false;
      Sleep(5);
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

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "value" && argc == 6) {
    updater::PreferenceFile file(argv[2]);
    return report(file.write_value(argv[3], argv[4], argv[5]), "stored");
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
  return 2;
}
