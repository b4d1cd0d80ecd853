// Real files for the preference file tests: a temporary folder per test,
// whole-file reads and writes, and children that run a piece of a test in a
// process of their own (to be killed, limited or run without privileges).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace preference_testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with all it
// holds at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "preference_test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // Permissions taken away by a test would stop a user other than root.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // The names in the folder, to show that no temporary file was left.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(path_)) found.insert(entry.path().filename().string());
    return found;
  }

 private:
  fs::path path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) std::abort();
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The user a test drops to when it runs as root, since root passes every
// permission check.
inline uid_t unprivileged_uid() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody ? nobody->pw_uid : 65534;
}
inline gid_t unprivileged_gid() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody ? nobody->pw_gid : 65534;
}

// Runs body in a child process and returns its wait status. body's result is
// the exit status: 0 for true, 1 for false. With unprivileged, a child of
// root first becomes the unprivileged user (a child of another user already
// is one). The child leaves by _exit, so nothing of the test framework runs
// twice.
inline int run_in_child(const std::function<bool()>& body, bool unprivileged = false) {
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    if (unprivileged && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_gid()) != 0 ||
          ::setuid(unprivileged_uid()) != 0) {
        ::_exit(3);
      }
    }
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

// The wait status of a child whose body returned false.
inline bool returned_false(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 1; }
inline bool returned_true(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace preference_testing
