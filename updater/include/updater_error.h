// UpdaterError: the numbered failures of the updater's run.
//
// Every failure inside the run is one of these codes. Raising one abandons the
// step under way; the run prints the error report for it (report_error) and
// goes straight to its common ending, which waits for a key and ends the
// process with status 0: the exit status never carries the failure.
#pragma once

#include <string>

namespace updater {

// A small integer. The run raises only the named values; any other value
// handed to the reporter is shown by its number.
enum UpdaterError : int {
  ERR_GET_COMPILER_CMD = 10,      // the read of key "command" returned no characters
  ERR_GET_RUN_CMD = 15,           // the read of key "runprototype" returned no characters
  ERR_NO_COMPILER_ARG = 20,       // argument 1 is missing or empty
  ERR_INVALID_COMPILER_CMD = 30,  // a placeholder of COMPILER_TOKENS is missing from the compile command
  ERR_INVALID_RUN_CMD = 35,       // RUN_PARAM_TOKEN is missing from the run command
  ERR_WRITE_FAILED = 40,          // the write of either key failed
  ERR_IDE_RUNNING = 45,           // the FBIde of this preference file runs: it would undo the update
  ERR_AMBIGUOUS_BACKSLASH = 50,   // a backslash of a command means one thing to the user, another to FBIde
  ERR_IDE_READS_ELSEWHERE = 55,   // the file's form: FBIde would not read the command where it is written
  ERR_IDE_ENCODING = 65,          // FBIde would read the command's characters, or others, otherwise
};

// The report of code as it is printed (without the final line end):
// ".Error " and the code's text; for any code outside the named ones,
// ".Error #" and the number in decimal. The reports of ERR_GET_COMPILER_CMD,
// ERR_AMBIGUOUS_BACKSLASH, ERR_IDE_READS_ELSEWHERE and ERR_IDE_ENCODING are
// two lines, separated by CR LF, the second indented by nine blanks; every
// line is shorter than 80 columns.
std::string error_report(UpdaterError code);

}  // namespace updater
