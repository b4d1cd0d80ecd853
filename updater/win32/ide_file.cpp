// The redirected copy of the preference file (see ide_file.h).
#include "ide_file.h"

#include <windows.h>

#include "full_path.h"

namespace updater {
namespace {

// The value of an environment variable; the empty text when it is not set.
std::string environment_value(const char* name) {
  std::string value(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // too small: length is the size needed, terminator included
  }
}

bool is_file(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::string file_ide_reads(const std::string& ini_path) {
  std::string local_app_data = environment_value("LOCALAPPDATA");
  while (!local_app_data.empty() && (local_app_data.back() == '\\' || local_app_data.back() == '/'))
    local_app_data.pop_back();
  if (local_app_data.empty()) return ini_path;
  // Only files on a drive are redirected ("X:\..."; not "\\server\share\...");
  // the copy's path is the file's without its drive.
  const std::string full = full_path(ini_path);
  if (full.size() < 3 || full[1] != ':' || full[2] != '\\') return ini_path;
  const std::string copy = local_app_data + "\\VirtualStore" + full.substr(2);
  return is_file(copy) ? copy : ini_path;
}

}  // namespace updater
