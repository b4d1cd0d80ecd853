#include "run.h"

#include <new>
#include <optional>
#include <span>
#include <utility>

#include "ascii_case.h"
#include "commands.h"
#include "ide_process.h"

namespace updater {
namespace {

constexpr std::string_view DISPLAY_NAME = "Tarnwick";
constexpr std::string_view VERSION = " 0.1 Beta";
constexpr std::string_view RELEASE_NOTE = " - first release: sets FBIde's compile and run commands";

constexpr char RULE_CHARACTER = '\xC4';  // the single horizontal line of the OEM code page
constexpr std::string_view CRLF = "\r\n";

constexpr std::string_view SECTION = "compiler";
constexpr std::string_view COMPILER_KEY = "command";
constexpr std::string_view RUN_KEY = "runprototype";
constexpr std::string_view NO_PAUSE_OPTION = "/nopause";
constexpr std::string_view WISHED_COMPILER = ".Wished compiler cmd : ";
constexpr std::string_view WISHED_RUN = ".Wished run cmd : ";

std::string_view argument(Arguments arguments, std::size_t position) {
  return position < arguments.size() && arguments[position] != nullptr ? arguments[position] : "";
}

// Options are compared after lower-casing the letters A to Z; no other byte
// changes, whatever the locale.
bool is_no_pause_option(std::string_view text) {
  return common::equal_ignoring_ascii_case(text, NO_PAUSE_OPTION);
}

std::string quoted_line(std::string_view label, std::string_view value) {
  std::string line(label);
  line += '\'';
  line += value;
  line += '\'';
  return line;
}

// Ends the pending line of a command that is not stored and raises code.
UpdaterError not_stored(console::Console& console, UpdaterError code) {
  console.print_newline();
  return code;
}

// Shows the command refused for FBIde's reading on its own line and raises
// code: the report's "command above".
UpdaterError refused(console::Console& console, std::string_view label, std::string_view command,
                     UpdaterError code) {
  console.print_text(quoted_line(label, command), true);
  return code;
}

// The error that reports verdict.
UpdaterError ide_error(IdeVerdict verdict) {
  return verdict == IdeVerdict::encoding ? ERR_IDE_ENCODING : ERR_IDE_READS_ELSEWHERE;
}

// Stores value (the command shown on the pending line, quoted) under key and
// completes the line; on a failed write ends it and raises ERR_WRITE_FAILED.
std::optional<UpdaterError> store_command(console::Console& console, PreferenceFile& prefs,
                                          std::string_view key, std::string_view value) {
  if (!prefs.write_value(SECTION, key, value)) return not_stored(console, ERR_WRITE_FAILED);
  console.print_text(" => successfully updated !", true);
  return std::nullopt;
}

// Steps 1 to 8 of the run: everything up to the reminder. Returns the error
// raised, if any; no_pause is set only by the option scan, so it stays false
// on every error path.
std::optional<RaisedError> run_steps(console::Console& console, Arguments arguments,
                                     const std::string& ini_path, PreferenceFile& prefs, bool& no_pause) {
  console.clear_screen();
  console.position_cursor(0, 0, 0);  // row and column kept, cursor hidden
  console.print_text(header_text(ini_path), true);
  if (prefs.path() != ini_path)
    console.print_text(quoted_line(".FBIde reads its settings from : ", prefs.path()), true);

  const std::string stored_compiler = prefs.read_value(SECTION, COMPILER_KEY);
  if (prefs.last_read_found_utf16()) return ERR_FILE_ENCODING;
  if (stored_compiler.empty()) return ERR_GET_COMPILER_CMD;
  console.print_text(quoted_line(".Compiler command : ", stored_compiler), true);

  const std::string stored_run = prefs.read_value(SECTION, RUN_KEY);
  if (stored_run.empty()) return ERR_GET_RUN_CMD;
  console.print_text(quoted_line(".Run command : ", stored_run) + std::string(CRLF), true);

  const std::string_view compiler_argument = argument(arguments, 1);
  if (compiler_argument.empty()) return ERR_NO_COMPILER_ARG;
  const Rewritten compiler = rewrite_compiler_command(compiler_argument);
  if (compiler.raised == ERR_AMBIGUOUS_BACKSLASH)
    return refused(console, WISHED_COMPILER, compiler_argument, ERR_AMBIGUOUS_BACKSLASH);
  if (compiler.raised) return compiler.raised;
  console.print_text(quoted_line(WISHED_COMPILER, compiler.command), false);

  // The run command is rewritten now, so that what FBIde will read of both
  // commands is known before the first write; a run command without
  // <$param> is still reported only after the compile command is stored.
  const std::string_view run_argument = argument(arguments, 2);
  const bool run_given = !run_argument.empty() && run_argument.front() != '/';
  const Rewritten run_command = run_given ? rewrite_run_command(run_argument) : Rewritten{};
  if (run_command.raised == ERR_AMBIGUOUS_BACKSLASH) {
    console.print_newline();
    return refused(console, WISHED_RUN, run_argument, ERR_AMBIGUOUS_BACKSLASH);
  }
  const std::string compiler_value = quote_value(compiler.command);
  const std::string run_value = quote_value(run_command.command);
  const PlannedWrite writes[] = {{SECTION, COMPILER_KEY, compiler_value}, {SECTION, RUN_KEY, run_value}};
  const bool run_planned = run_given && !run_command.raised;
  if (const auto refusal = prefs.ide_check(std::span(writes, run_planned ? 2 : 1))) {
    if (refusal->index == 0) return not_stored(console, ide_error(refusal->verdict));
    console.print_newline();
    return refused(console, WISHED_RUN, run_command.command, ide_error(refusal->verdict));
  }

  // The one look, just before the first write; an FBIde started after it is
  // not seen.
  if (auto ide = find_running_ide(ini_path)) {
    not_stored(console, ERR_IDE_RUNNING);
    return RaisedError{ERR_IDE_RUNNING, std::move(*ide)};
  }
  if (const auto raised = store_command(console, prefs, COMPILER_KEY, compiler_value)) return raised;

  if (run_given) {
    if (run_command.raised) return run_command.raised;
    console.print_text(quoted_line(WISHED_RUN, run_command.command), false);
    if (const auto raised = store_command(console, prefs, RUN_KEY, run_value)) return raised;
  } else {
    console.print_text(".No request about run cmd : will remain unchanged !", true);
  }

  no_pause = false;
  for (std::size_t position = 2; position <= LAST_OPTION_ARG; ++position)
    if (is_no_pause_option(argument(arguments, position))) no_pause = true;

  console.print_text(".You need to restart FBIde if running !", true);
  return std::nullopt;
}

}  // namespace

std::string title_text() {
  std::string title(DISPLAY_NAME);
  title += VERSION;
  title += RELEASE_NOTE;
  return title;
}

std::string header_text(std::string_view ini_path) {
  const std::string title = title_text();
  const std::string rule(title.size(), RULE_CHARACTER);
  std::string header;
  for (const std::string_view line : {
           std::string_view(title),
           std::string_view(rule),
           std::string_view(".Usage : tarnwick \"new_fbc_cmd\" [\"new_run_cmd\"] [/nopause]"),
           std::string_view("         with : new_fbc_cmd w/o any escaped quotation marks inside"),
           std::string_view("                new_run_cmd with / or \\\\ if need to enter a path"),
           std::string_view("                /nopause to close console at the end unless error msg"),
           std::string_view(rule),
           std::string_view(),
       }) {
    header += line;
    header += CRLF;
  }
  header += quoted_line(".FBIde ini file : ", ini_path);
  return header;
}

void report_error(console::Console& console, const RaisedError& raised) {
  console.print_text(error_report(raised), true);
}

void finish_run(console::Console& console, bool no_pause) {
  if (!no_pause) console.wait_key();
}

void run(Arguments arguments, const std::string& ini_path, PreferenceFile& prefs, console::Console& console) {
  bool no_pause = false;
  // PreferenceFile reports running out of memory as a failed read or write;
  // anywhere else in the steps it is reported as error 40 (a write may have
  // been under way), and the run still goes to its common ending.
  try {
    if (const auto raised = run_steps(console, arguments, ini_path, prefs, no_pause))
      report_error(console, *raised);
  } catch (const std::bad_alloc&) {
    no_pause = false;
    try {
      report_error(console, ERR_WRITE_FAILED);
    } catch (const std::bad_alloc&) {
    }
  }
  finish_run(console, no_pause);
}

}  // namespace updater
