// The program the console benchmark measures (console_bench.cpp), on the
// process's console as the programs use it:
//
//   console_print_program print FILE   one print_text of the whole file
//   console_print_program lines FILE   print_text(line, true) for each CR LF line
//   console_print_program wait         one wait_key
//
// Ends with exit(0), as the programs do.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core.h"

namespace {

std::string read_file(const char* path) {
  std::string out;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat info {};
  if (fstat(fd, &info) == 0) out.resize(static_cast<size_t>(info.st_size));
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  close(fd);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "wait") == 0) {
    console::process_console().wait_key();
  } else if (argc == 3 && std::strcmp(argv[1], "print") == 0) {
    const std::string text = read_file(argv[2]);
    console::process_console().print_text(text, false);
  } else if (argc == 3 && std::strcmp(argv[1], "lines") == 0) {
    const std::string text = read_file(argv[2]);
    std::string_view rest = text;
    while (!rest.empty()) {
      const size_t end = rest.find("\r\n");
      const std::string_view line = rest.substr(0, end);
      console::process_console().print_text(line, true);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    }
  } else {
    return 2;
  }
  std::exit(0);
}
