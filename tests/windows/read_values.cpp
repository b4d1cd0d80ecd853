// read_values: the Windows build's PreferenceFile::read_value on the queries
// of its standard input, for the Linux tests to compare with their own.
//
// Each input line is "<file>\t<section>\t<key>" (the line end LF); for each
// the program writes one line: the value's bytes in hexadecimal (two digits a
// byte, nothing for an empty value) and LF.
#include <cstdio>
#include <iostream>
#include <string>

#include "preference_file.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto tab1 = line.find('\t');
    const auto tab2 = line.find('\t', tab1 == std::string::npos ? tab1 : tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) return 2;
    updater::PreferenceFile file(line.substr(0, tab1));
    const std::string value = file.read_value(line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1));
    for (const char c : value) std::printf("%02x", static_cast<unsigned char>(c));
    std::printf("\n");
  }
  return 0;
}
