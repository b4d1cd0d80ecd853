// hold_file: keeps a file open the way another program does, until its
// standard input ends. Writes "held" and a line end once the file is open.
//
//   hold_file <file>               opened for reading, shared for reading only:
//                                  others may read it but not open it for
//                                  writing
//   hold_file <file> shared        opened for reading, shared for reading and
//                                  writing: a reader that lets others write
//   hold_file <file> write <from>  opened for writing, shared for reading only:
//                                  when its input ends it writes the bytes of
//                                  <from> over the file (its last bytes) and
//                                  only then closes it
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[2] : "read";
  if (argc < 2 || argc > 4 || (mode == "write") != (argc == 4) ||
      (mode != "read" && mode != "shared" && mode != "write"))
    return 2;
  const DWORD access = mode == "write" ? GENERIC_WRITE : GENERIC_READ;
  const DWORD share = mode == "shared" ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  const HANDLE file =
      CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  if (mode == "write") {
    std::ifstream in(argv[3], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD put = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) ||
        put != bytes.size() || !SetEndOfFile(file)) {
      std::fprintf(stderr, "hold_file: cannot write %s (error %lu)\n", argv[1], GetLastError());
      return 1;
    }
  }
  CloseHandle(file);
  return 0;
}
