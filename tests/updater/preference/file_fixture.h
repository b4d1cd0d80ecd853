// Real files for the preference file tests: a temporary folder per test
// (temp_folder.h), whole-file reads and writes, and children that run a
// piece of a test in a process of their own (child_process.h).
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "child_process.h"
#include "preference_file.h"
#include "temp_folder.h"

namespace preference_testing {

namespace fs = std::filesystem;

using test_support::kill_and_wait;
using test_support::returned_false;
using test_support::returned_true;
using test_support::run_in_child;
using test_support::start_child;
using test_support::TempFolder;
using test_support::unprivileged_gid;
using test_support::unprivileged_uid;
using test_support::wait_status;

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

}  // namespace preference_testing

namespace updater {
// Causes print as call and error in failure messages.
inline void PrintTo(const WriteError& e, std::ostream* os) {
  *os << e.call << ": " << std::strerror(e.error) << " (" << e.error << ")";
}
}  // namespace updater
