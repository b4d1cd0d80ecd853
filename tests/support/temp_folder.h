// A fresh folder for one test under the system's temporary folder, removed
// with everything in it at the end, also when the test took permissions away
// from folders inside it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

class TempFolder {
 public:
  // The folder's name begins with prefix, so that one left by a crashed test
  // says whose it is.
  explicit TempFolder(std::string_view prefix = "tarnwick-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string();
    pattern += "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
  }
  ~TempFolder() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Permissions taken away by a test would stop a user other than root.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of name in the folder.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // The names in the folder, to show that nothing was left behind or lost.
  std::set<std::string> names() const { return names_in(path_); }

  static std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      found.insert(entry.path().filename().string());
    return found;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
