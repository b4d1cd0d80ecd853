// read_values: the Windows build's PreferenceFile on the queries of its
// standard input, for the Linux tests to compare with their own reads and
// writes.
//
// Each input line (the line end LF) is a read or a write:
//   "<file>\t<section>\t<key>": PreferenceFile::read_value; the program writes
//       one line, the value's bytes in hexadecimal (two digits a byte, nothing
//       for an empty value);
//   "<file>\t<section>\t<key>\t<value in hexadecimal>": PreferenceFile::
//       write_value; the program writes one line, "stored", or "failed <call>
//       <Windows error code>" (the cause, last_write_error).
// Each output line ends with LF. A line of another form ends the program
// with status 2. Standard input is read as bytes: in text mode the C run-time
// would take a Ctrl+Z (0x1A) in a name for the end of the input.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "preference_file.h"

namespace {

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> parts;
  std::string::size_type from = 0;
  for (;;) {
    const auto tab = line.find('\t', from);
    parts.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return parts;
    from = tab + 1;
  }
}

std::optional<std::string> from_hex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::string::size_type i = 0; i < hex.size(); i += 2) {
    unsigned byte = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &byte) != 1) return std::nullopt;
    bytes.push_back(static_cast<char>(byte));
  }
  return bytes;
}

}  // namespace

int main() {
  _setmode(_fileno(stdin), _O_BINARY);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> parts = fields(line);
    if (parts.size() != 3 && parts.size() != 4) return 2;
    updater::PreferenceFile file(parts[0]);
    if (parts.size() == 3) {
      const std::string value = file.read_value(parts[1], parts[2]);
      for (const char c : value) std::printf("%02x", static_cast<unsigned char>(c));
      std::printf("\n");
      continue;
    }
    const std::optional<std::string> value = from_hex(parts[3]);
    if (!value) return 2;
    if (file.write_value(parts[1], parts[2], *value)) {
      std::printf("stored\n");
    } else {
      const auto& cause = file.last_write_error();
      std::printf("failed %.*s %d\n", cause ? static_cast<int>(cause->call.size()) : 0,
                  cause ? cause->call.data() : "", cause ? cause->error : 0);
    }
  }
  return 0;
}
