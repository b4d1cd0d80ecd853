// The floor of a tarnwick run that writes both keys: what any tool that sets
// the keys of the file and first looks for a running FBIde must do at the
// least, with nothing of the INI rules:
//
//   pref_floor FILE
//
// looks once over /proc (reads the program link of every process, as the
// look for a running FBIde does), then, twice (once for each key), reads FILE
// whole, writes the bytes to a new file in FILE's folder, flushes it (fsync),
// renames it over FILE and flushes the folder. Only the C library: it loads
// what a minimal tool loads and nothing else.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The program link of every process, read once: /proc/<pid>/exe.
void look_over_proc() {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  alignas(dirent64) char listing[32 * 1024];
  char link[4096], name[sizeof(dirent64::d_name) + 8];
  for (ssize_t length; (length = ::getdents64(proc, listing, sizeof listing)) > 0;) {
    for (ssize_t at = 0; at < length;) {
      const auto* entry = reinterpret_cast<const dirent64*>(listing + at);
      at += entry->d_reclen;
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      std::snprintf(name, sizeof name, "%s/exe", entry->d_name);
      (void)::readlinkat(proc, name, link, sizeof link);
    }
  }
  ::close(proc);
}

bool replace_once(const char* path, const char* folder, const char* temp) {
  const int in = ::open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0) return false;
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  char* data = static_cast<char*>(std::malloc(size + 1));
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(in, data + got, size + 1 - got);
    if (n < 0) return false;
    if (n == 0 || (got += static_cast<std::size_t>(n)) == size + 1) break;
  }
  ::close(in);
  const int out = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return false;
  for (std::size_t put = 0; put < got;) {
    const ssize_t n = ::write(out, data + put, got - put);
    if (n <= 0) return false;
    put += static_cast<std::size_t>(n);
  }
  std::free(data);
  if (::fsync(out) != 0 || ::close(out) != 0) return false;
  if (::rename(temp, path) != 0) return false;
  const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return dir >= 0 && ::fsync(dir) == 0 && ::close(dir) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: pref_floor FILE\n", stderr);
    return 2;
  }
  // The new file beside FILE, in its folder.
  char folder[4096], temp[4096 + 16];
  const char* slash = std::strrchr(argv[1], '/');
  if (slash == nullptr) {
    std::strcpy(folder, ".");
  } else {
    std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(slash - argv[1]), argv[1]);
  }
  std::snprintf(temp, sizeof temp, "%s.floor", argv[1]);
  look_over_proc();
  for (int i = 0; i < 2; ++i) {
    if (!replace_once(argv[1], folder, temp)) {
      std::perror("pref_floor");
      return 1;
    }
  }
  return 0;
}
