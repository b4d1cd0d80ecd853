// The updater's run: one pass from the command line to the final wait, on
// the Console it is handed (the program hands it the process's console).
//
// The run clears the screen, hides the cursor and shows its header and the
// preference file's path; shows the compile command and the run command
// stored in the file; rewrites argument 1 (the new compile command) and, when
// it is given, argument 2 (the new run command) into their stored form and
// writes them; scans arguments 2 and 3 for "/nopause"; reminds the user to
// restart the IDE; and ends with finish_run. It asks the user nothing.
//
// Each command is written in the form the IDE reads as the user gave it
// (commands.h: ERR_AMBIGUOUS_BACKSLASH where it can mean two things). Before
// the first write the run works out what the IDE will read back of both
// commands, from the file as both writes would leave it
// (PreferenceFile::ide_check), and where it would read either otherwise
// writes nothing and raises ERR_IDE_READS_ELSEWHERE or ERR_IDE_ENCODING. A
// refused run command ends the pending compile command's line and shows its
// own ".Wished run cmd" line above the report (as given, for
// ERR_AMBIGUOUS_BACKSLASH); a run command without RUN_PARAM_TOKEN is still
// reported only after the compile command is stored.
//
// The IDE writes all its settings back when it closes, so an update made
// while it runs would be undone: before the first write the run looks, once,
// for a running FBIde of this preference file (ide_process.h) and, when it
// finds one, writes nothing and raises ERR_IDE_RUNNING, whose report names
// it. A run without a compile command looks for nothing. A preference file of
// UTF-16 text (text_encoding.h) raises ERR_FILE_ENCODING at the first read.
//
// A failing step raises an UpdaterError: the step is abandoned, report_error
// prints its report and the run goes straight to finish_run, never back into
// the sequence. What was written before the failure stays written. Every line
// end written is CR LF; the screen texts are ASCII apart from the rule
// (byte 0xC4 of the console's code page).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core.h"
#include "preference_file.h"
#include "updater_error.h"

namespace updater {

// The command line as the platform's start-up code split it, surrounding
// quotation marks removed. Argument 0, the program name, is not used; a
// position at or beyond the end reads as the empty text.
using Arguments = std::span<char* const>;

// The title line: the display name, " 0.1 Beta" and the release note.
std::string title_text();

// The header the run starts with, without its final line end: the title, a
// rule of 0xC4 bytes as long as the title, the usage lines, the rule again,
// an empty line and ".FBIde ini file : '<ini_path>'"; lines separated by CR LF.
std::string header_text(std::string_view ini_path);

// Prints error_report(raised) with a line end.
void report_error(console::Console& console, const RaisedError& raised);

// The common ending: waits for a key unless no_pause. The caller ends the
// process with status 0 right after it.
void finish_run(console::Console& console, bool no_pause);

// The whole run on console for the preference file at ini_path (FBIDEINI),
// reading and writing prefs, the copy of it that the IDE reads (ide_file.h); when that
// is another file, a line after the header's path says so:
// ".FBIde reads its settings from : '<its path>'". Ends with finish_run; then
// returns, and the caller ends the process with status 0. Raises nothing to
// the caller.
void run(Arguments arguments, const std::string& ini_path, PreferenceFile& prefs, console::Console& console);

}  // namespace updater
