// The updater's error reports as the user sees them, byte for byte: what the
// tests of every build expect on the screen.
#pragma once

#include <string>

namespace test_support {

inline const std::string ERROR_10 =
    ".Error : cannot get current compiler command value in given FBIde ini file\r\n"
    "         (adjust FBIde's ini path in FBIDEINI constant of source file)";
inline const std::string ERROR_15 = ".Error : cannot get current run command value in given FBIde ini file";
inline const std::string ERROR_20 =
    ".Error : not any compiler cmd in cmdline (should be passed as 1st argument)";
inline const std::string ERROR_30 = ".Error : invalid compiler command (should contain <$fbc> & <$file>)";
inline const std::string ERROR_35 = ".Error : invalid run command (should contain <$param>)";
inline const std::string ERROR_40 = ".Error : failed to write the new compiler command in the FBIde ini file";
// Error 45 names the FBIde found; a path too long for the first line goes on
// a line of its own.
inline std::string error_45(unsigned long process_id, const std::string& program) {
  const std::string found = ".Error : FBIde is running as process " + std::to_string(process_id) + ":";
  return found + (found.size() + 1 + program.size() < 80 ? " " : "\r\n         ") + program +
         "\r\n         (close it, then run tarnwick again: it saves its settings on closing)";
}
inline const std::string ERROR_60 =
    ".Error : FBIde ini file is saved as UTF-16 (\"Unicode\"), which FBIde cannot read\r\n"
    "         (save it as ANSI or UTF-8, or let FBIde write it: start and close it)";
inline const std::string ERROR_50 =
    R"(.Error : ambiguous backslash in the command above: FBIde reads \n, \t, \r, \\)"
    "\r\n"
    R"(         as escapes (write each backslash FBIde should see as \\, or use /))";
inline const std::string ERROR_55 =
    ".Error : FBIde would read the command above from elsewhere in the ini file\r\n"
    "         (keep one [compiler] section and one such key in it, no blank in [ ])";
inline const std::string ERROR_65 =
    ".Error : FBIde would read the characters of the command above otherwise\r\n"
    "         (use only ASCII in it, or save the ini file as UTF-8 with a BOM)";

}  // namespace test_support
