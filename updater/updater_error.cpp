#include "updater_error.h"

#include "commands.h"

namespace updater {

std::string error_report(UpdaterError code) {
  std::string report = ".Error ";
  switch (code) {
    case ERR_GET_COMPILER_CMD:
      report +=
          ": cannot get current compiler command value in given FBIde ini file\r\n"
          "         (adjust FBIde's ini path in FBIDEINI constant of source file)";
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
      report +=
          ": FBIde is running and saves its own settings when it closes: close it first, then run tarnwick "
          "again";
      break;
    case ERR_AMBIGUOUS_BACKSLASH:
      report +=
          ": ambiguous backslash in the command above: FBIde reads \\n, \\t, \\r, \\\\\r\n"
          "         as escapes (write each backslash FBIde should see as \\\\, or use /)";
      break;
    case ERR_IDE_READS_ELSEWHERE:
      report +=
          ": FBIde would read the command above from elsewhere in the ini file\r\n"
          "         (keep one [compiler] section and one such key in it, no blank in [ ])";
      break;
    case ERR_IDE_ENCODING:
      report +=
          ": FBIde would read the characters of the command above otherwise\r\n"
          "         (use only ASCII in it, or save the ini file as UTF-8 with a BOM)";
      break;
    default:
      report += '#';
      report += std::to_string(static_cast<int>(code));
      break;
  }
  return report;
}

}  // namespace updater
