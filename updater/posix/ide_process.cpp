// The look for a running FBIde on Linux (see ide_process.h): one pass over
// /proc, this user's processes only.
//
// A native FBIde is a process whose program file (/proc/<pid>/exe) is named
// fbide in any letter case; its file is <program folder>/IDE/prefs_linux.ini.
// An FBIde under Wine runs Wine's own loader as its program (a file whose name
// begins with "wine": wine, wine64, wine64-preloader); only its command line
// names FBIde: Wine leaves the program as it was started as the first word,
// so that word ends in FBIde.exe (any case) and is either
//  - a Windows path with a drive ("C:\Program Files\FBIde\FBIde.exe"): the
//    drive is the link <prefix>/dosdevices/<drive>: of the Wine prefix the
//    process runs in, its WINEPREFIX or else ~/.wine (its HOME);
//  - a Linux path, absolute, or relative to the process's working folder
//    (also with backslashes: a relative Windows path).
// Wine finds files without regard to letter case, so the path is resolved
// the same way, one name at a time; its file is
// <program folder>/IDE/prefs_win32.ini. Either file counts when its real path
// is the real path of the preference file. What is reported of the FBIde
// found is its process id and its program file's real path: the native
// program's (/proc/<pid>/exe), or the FBIde.exe that Wine runs, resolved as
// above.
//
// Not determined, and so not counted: another user's processes (their
// program, working folder and environment are not readable), Wine run by a
// loader of another name (an emulator running Wine's loader), a process that
// ended during the look, a Wine program started as a path of the form
// "\\server\share\..." or "\folder\..." (a share, or the root of the current
// drive), a drive that the prefix does not map.
// Where /proc is not mounted (an empty folder) or may not be read, no
// process is seen at all, and so none is counted.
#include "ide_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ascii_case.h"
#include "unique_fd.h"

namespace updater {
namespace {

constexpr std::string_view NATIVE_PROGRAM = "fbide";
constexpr std::string_view NATIVE_FILE = "IDE/prefs_linux.ini";
constexpr std::string_view WINE_PROGRAM = "fbide.exe";
// The start of the name of Wine's loader programs, as Wine installs them:
// wine, wine64, wine-preloader, wine64-preloader.
constexpr std::string_view WINE_LOADER = "wine";
constexpr std::array<std::string_view, 2> WINE_FILE = {"IDE", "prefs_win32.ini"};

// The kernel's mark on the program link of a program file that was replaced.
constexpr std::string_view DELETED_MARK = " (deleted)";

constexpr std::string_view PROC = "/proc";

// An open folder, closed at the end of its scope.
struct CloseFolder {
  void operator()(DIR* folder) const { closedir(folder); }
};
using OpenFolder = std::unique_ptr<DIR, CloseFolder>;

using common::equal_ignoring_ascii_case;

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equal_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

std::string real_path(const std::string& path) {
  const std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  return real ? std::string(real.get()) : std::string();
}

// The target of the link at name (relative to folder); nullopt when it cannot
// be read. One readlinkat from the open /proc: std::filesystem::read_symlink
// takes a whole path, which the kernel walks from the root again, and looks
// at the link's status first, which for every process of the machine makes
// the look about twice as slow.
std::optional<std::string> read_link(int folder, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The first `limit` bytes of the file at name (relative to folder): enough of
// a command line or an environment; empty when it cannot be read.
std::string read_start(int folder, const std::string& name, std::size_t limit) {
  const common::posix::UniqueFd fd(openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string text(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t n = read(fd.get(), text.data() + filled, limit - filled);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  text.resize(filled);
  return text;
}

// The value of name in an environment block ("NAME=value" entries, each
// ended by a zero byte); nullopt when it is not set.
std::optional<std::string> environment_value(std::string_view environment, std::string_view name) {
  while (!environment.empty()) {
    const std::string_view entry = environment.substr(0, environment.find('\0'));
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    environment.remove_prefix(std::min(entry.size() + 1, environment.size()));
  }
  return std::nullopt;
}

// The names of a path, split at "/" and "\", without empty ones.
std::vector<std::string> path_names(std::string_view path) {
  std::vector<std::string> names;
  while (!path.empty()) {
    const auto end = path.find_first_of("/\\");
    if (end != 0) names.emplace_back(path.substr(0, end));
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return names;
}

// folder followed by names, each name as it is or, when there is none of
// that name, the one entry of its folder that differs from it only in letter
// case (the first found, as Wine takes it); empty when a name is not found.
std::string resolve_ignoring_case(std::string folder, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    std::string path = folder + (folder.ends_with('/') ? "" : "/") + name;
    struct stat ignored;
    if (name != "." && name != ".." && lstat(path.c_str(), &ignored) != 0) {
      const OpenFolder entries(opendir(folder.c_str()));
      if (!entries) return {};
      path.clear();
      while (const dirent* entry = readdir(entries.get())) {
        if (equal_ignoring_ascii_case(entry->d_name, name)) {
          path = folder + (folder.ends_with('/') ? "" : "/") + entry->d_name;
          break;
        }
      }
      if (path.empty()) return {};
    }
    folder = std::move(path);
  }
  return folder;
}

// An FBIde's preference file, and its program file as far as it is known:
// the folder it is in and its name there.
struct IdeFiles {
  std::string preference_file;  // its real path; empty when it cannot be determined
  std::string program_folder;
  std::string program_name;
};

// The files of the FBIde that process `pid` runs under Wine, started as
// `program`; no preference file when it cannot be determined.
IdeFiles wine_ide_files(int proc, const std::string& pid, std::string_view program) {
  std::string start;  // the folder the path starts from
  if (program.size() >= 2 && std::isalpha(static_cast<unsigned char>(program[0])) && program[1] == ':') {
    const std::string environment = read_start(proc, pid + "/environ", 1 << 20);
    std::optional<std::string> prefix = environment_value(environment, "WINEPREFIX");
    if (!prefix || prefix->empty()) {
      std::optional<std::string> home = environment_value(environment, "HOME");
      if (!home || home->empty()) {
        const passwd* user = getpwuid(geteuid());
        if (user == nullptr) return {};
        home = user->pw_dir;
      }
      prefix = *home + "/.wine";
    }
    start = *prefix + "/dosdevices/" + common::ascii_lower(program[0]) + ":";
    program.remove_prefix(2);
  } else if (program.starts_with('/')) {
    start = "/";
  } else if (program.starts_with('\\')) {
    return {};  // a share, or the root of the process's current drive
  } else {
    const auto folder = read_link(proc, pid + "/cwd");
    if (!folder) return {};
    start = *folder;
  }
  std::vector<std::string> names = path_names(program);
  if (names.empty()) return {};
  IdeFiles files;
  files.program_name = names.back();
  names.pop_back();
  files.program_folder = resolve_ignoring_case(start, names);
  if (files.program_folder.empty()) return {};
  const std::string file = resolve_ignoring_case(files.program_folder, {WINE_FILE.begin(), WINE_FILE.end()});
  if (!file.empty()) files.preference_file = real_path(file);
  return files;
}

// The files of process `pid` if it is an FBIde of `user`; no preference file
// otherwise or when it cannot be determined. One link is read for every
// process (a kernel thread has none, another user's cannot be read by a user
// other than root): its program file sets a native FBIde and Wine's loader
// apart from all others, which are not looked at any further. The pass stays
// one system call per process.
IdeFiles ide_files_of(int proc, const std::string& pid, uid_t user) {
  auto program = read_link(proc, pid + "/exe");
  if (!program) return {};
  if (program->ends_with(DELETED_MARK)) program->resize(program->size() - DELETED_MARK.size());
  const auto name_start = program->rfind('/') + 1;  // the link is an absolute path
  const std::string_view name = std::string_view(*program).substr(name_start);
  const bool native = equal_ignoring_ascii_case(name, NATIVE_PROGRAM);
  if (!native && !equal_ignoring_ascii_case(name.substr(0, WINE_LOADER.size()), WINE_LOADER)) return {};
  struct stat owner;
  if (fstatat(proc, pid.c_str(), &owner, 0) != 0 || owner.st_uid != user) return {};
  if (native) {
    const std::string folder = program->substr(0, name_start);
    return {real_path(folder + std::string(NATIVE_FILE)), folder, std::string(name)};
  }
  // The first word of the command line, as the process was started.
  const std::string command_line = read_start(proc, pid + "/cmdline", 4096);
  const std::string_view started_as = std::string_view(command_line).substr(0, command_line.find('\0'));
  if (!ends_with_ignoring_case(started_as, WINE_PROGRAM)) return {};
  return wine_ide_files(proc, pid, started_as);
}

// The real path of the FBIde's program file, its name found as Wine finds
// it; the path as named when it cannot be found (a program file removed
// while it runs).
std::string program_path(const IdeFiles& files) {
  const std::string program = resolve_ignoring_case(files.program_folder, {files.program_name});
  const std::string real = program.empty() ? std::string() : real_path(program);
  if (!real.empty()) return real;
  return files.program_folder + (files.program_folder.ends_with('/') ? "" : "/") + files.program_name;
}

}  // namespace

std::optional<RunningIde> find_running_ide(const std::string& ini_path) {
  const std::string ini = real_path(ini_path);
  if (ini.empty()) return std::nullopt;
  const OpenFolder processes(opendir(PROC.data()));
  if (!processes) return std::nullopt;
  const int proc = dirfd(processes.get());
  const uid_t user = geteuid();
  while (const dirent* entry = readdir(processes.get())) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;  // not a process
    const IdeFiles files = ide_files_of(proc, pid, user);
    if (!files.preference_file.empty() && files.preference_file == ini)
      return RunningIde{std::stoul(pid), program_path(files)};
  }
  return std::nullopt;
}

}  // namespace updater
