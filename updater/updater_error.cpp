/*
 * Turns a raised error into the text shown to the user. The code picks the wording, and only the
 * running-IDE case also uses the process data carried with the error. The result is built in one
 * string that starts with a common prefix, may run over several lines and has no line end after
 * the last. Nothing is printed here: report_error in run.cpp does that.
 */
#include "updater_error.h"

#include <string_view>

#include "commands.h"

namespace updater {

namespace {

constexpr std::string_view REPORT_START = ".Error ";
// Nine blanks match the width of ".Error " plus ": ", so continued text lines up under the first
// line's wording.
constexpr std::string_view CONTINUATION = "\r\n         ";  // a line end and nine blanks

// The first line of ERR_IDE_RUNNING's report, and the path's own line where
// the path does not fit on it.
std::string ide_found(const RunningIde& ide) {
  std::string line = ": FBIde is running as process " + std::to_string(ide.process_id) + ":";
  std::string program = ide.program;
  // Control characters in the path become "?", so it cannot break the line or move the cursor. The
  // cast matters where char is signed: bytes from 0x80 up would be negative and count as below
  // 0x20.
  for (char& c : program)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') c = '?';
  // The 1 is the blank before the path. With process id 1234 the sum is 7 + 35 + 1, so the path
  // fits if it has at most REPORT_LINE_LIMIT - 43 bytes.
  const bool fits = REPORT_START.size() + line.size() + 1 + program.size() <= REPORT_LINE_LIMIT;
  line += fits ? std::string(" ") : std::string(CONTINUATION);
  return line + program;
}

}  // namespace

std::string error_report(const RaisedError& raised) {
  const UpdaterError code = raised.code;
  std::string report(REPORT_START);
  switch (code) {
    case ERR_GET_COMPILER_CMD:
      report += ": cannot get current compiler command value in given FBIde ini file";
      report += CONTINUATION;
      report += "(adjust FBIde's ini path in FBIDEINI constant of source file)";
      break;
    case ERR_GET_RUN_CMD:
      report += ": cannot get current run command value in given FBIde ini file";
      break;
    case ERR_NO_COMPILER_ARG:
      report += ": not any compiler cmd in cmdline (should be passed as 1st argument)";
      break;
    case ERR_INVALID_COMPILER_CMD:
      report += ": invalid compiler command (should contain ";
      report += COMPILER_TOKENS[0];
      report += " & ";
      report += COMPILER_TOKENS[1];
      report += ")";
      break;
    case ERR_INVALID_RUN_CMD:
      report += ": invalid run command (should contain <$param>)";
      break;
    case ERR_WRITE_FAILED:
      // The same text whichever of the two keys failed to be written.
      report += ": failed to write the new compiler command in the FBIde ini file";
      break;
    case ERR_IDE_RUNNING:
      // The process data is optional; without it the plain sentence is used.
      report += raised.ide ? ide_found(*raised.ide) : std::string(": FBIde is running");
      report += CONTINUATION;
      report += "(close it, then run tarnwick again: it saves its settings on closing)";
      break;
    case ERR_FILE_ENCODING:
      report += ": FBIde ini file is saved as UTF-16 (\"Unicode\"), which FBIde cannot read";
      report += CONTINUATION;
      report += "(save it as ANSI or UTF-8, or let FBIde write it: start and close it)";
      break;
    // "Above" holds because run_steps prints the refused command before it returns this code.
    case ERR_AMBIGUOUS_BACKSLASH:
      report += ": ambiguous backslash in the command above: FBIde reads \\n, \\t, \\r, \\\\";
      report += CONTINUATION;
      report += "as escapes (write each backslash FBIde should see as \\\\, or use /)";
      break;
    case ERR_IDE_READS_ELSEWHERE:
      report += ": FBIde would read the command above from elsewhere in the ini file";
      report += CONTINUATION;
      report += "(keep one [compiler] section and one such key in it, no blank in [ ])";
      break;
    case ERR_IDE_ENCODING:
      report += ": FBIde would read the characters of the command above otherwise";
      report += CONTINUATION;
      report += "(use only ASCII in it, or save the ini file as UTF-8 with a BOM)";
      break;
    default:
      // A code without wording still gives a report: a value of 99 would read ".Error #99".
      report += '#';
      report += std::to_string(static_cast<int>(code));
      break;
  }
  return report;
}

}  // namespace updater
