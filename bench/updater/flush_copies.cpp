// The reference for the cost of the updater's flushes: writes the file named
// by argument 1 to the file named by argument 2 twice, each time as a new file
// (the old copy removed first), in full and flushed to disk (fsync) before it
// is closed: two copies of the file flushed to disk.
//
//   flush_copies SOURCE COPY
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool write_flushed(const char* path, const std::string& bytes) {
  ::unlink(path);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  const bool flushed = ::fsync(fd) == 0;
  return ::close(fd) == 0 && flushed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: flush_copies SOURCE COPY\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (int i = 0; i < 2; ++i)
    if (!write_flushed(argv[2], bytes)) return 1;
  return 0;
}
