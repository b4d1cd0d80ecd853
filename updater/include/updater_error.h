// UpdaterError: the numbered failures of the updater's run.
//
// Every failure inside the run is one of these codes. Raising one abandons the
// step under way; the run prints the error report for it (report_error) and
// goes straight to its common ending, which waits for a key and ends the
// process with status 0: the exit status never carries the failure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "ide_process.h"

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
  ERR_FILE_ENCODING = 60,         // the preference file is UTF-16 text, which neither FBIde nor the run reads
  ERR_IDE_ENCODING = 65,          // FBIde would read the command's characters, or others, otherwise
};

// A raised error with what its report names: for ERR_IDE_RUNNING, the FBIde
// that the look found.
struct RaisedError {
  RaisedError(UpdaterError raised) : code(raised) {}  // every other code is raised as it stands
  RaisedError(UpdaterError raised, RunningIde found) : code(raised), ide(std::move(found)) {}
  UpdaterError code;
  std::optional<RunningIde> ide;
};

// The columns a report's line may fill: less than the 80 of a console of the
// usual width, so that no line wraps there.
inline constexpr std::size_t REPORT_LINE_LIMIT = 79;

// The report of an error as it is printed (without the final line end):
// ".Error " and the code's text; for a code without a text of its own,
// ".Error #" and the number in decimal. Every line fits in REPORT_LINE_LIMIT
// columns, a path that is longer aside. The reports of ERR_GET_COMPILER_CMD,
// ERR_IDE_RUNNING, ERR_AMBIGUOUS_BACKSLASH, ERR_IDE_READS_ELSEWHERE,
// ERR_FILE_ENCODING and ERR_IDE_ENCODING are two lines, separated by CR LF,
// the second one indented by nine blanks. ERR_IDE_RUNNING's first line names
// the FBIde found, by its process id and its program's path:
//   .Error : FBIde is running as process 1234: C:\FreeBASIC\FBIde\FBIde.exe
// A path that does not fit there goes on a line of its own between the two,
// indented by nine blanks and written whole (the console wraps one longer
// than its row), so that it can be read, and copied, as it is; a control
// character in it is shown as "?", so that it cannot break the report's
// layout.
std::string error_report(const RaisedError& raised);

}  // namespace updater
