// The cases of the updater's end-to-end tests: a preference file before the
// run, the command line, and what the run must leave: its output, the file,
// and whether it waits for a key at its end. Shared by e2e_test.cpp (output
// redirected) and pty_test.cpp (on a terminal).
//
// The test copy of tarnwick reads and writes INI_NAME in its working folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "error_texts.h"
#include "temp_folder.h"

namespace updater::e2e {

inline const std::string INI_NAME = "prefs_win32.ini";

// Each line followed by CR LF.
inline std::string lines(std::initializer_list<std::string_view> text) {
  std::string out;
  for (const auto line : text) {
    out += line;
    out += "\r\n";
  }
  return out;
}

// --- What every run shows first -----------------------------------------------
inline const std::string TITLE = "Tarnwick 0.1 Beta - first release: sets FBIde's compile and run commands";
inline const std::string RULE(TITLE.size(), '\xC4');
// The lines of the header of a test copy whose preference file is ini_path,
// without their line ends; rule is the line under the title as it shows
// (0xC4 bytes, or their glyph on a UTF-8 terminal).
inline std::vector<std::string> header_lines(std::string_view ini_path, const std::string& rule = RULE) {
  return {
      TITLE,
      rule,
      R"(.Usage : tarnwick "new_fbc_cmd" ["new_run_cmd"] [/nopause])",
      R"(         with : new_fbc_cmd w/o any escaped quotation marks inside)",
      R"(                new_run_cmd with / or \\ if need to enter a path)",
      R"(                /nopause to close console at the end unless error msg)",
      rule,
      "",
      ".FBIde ini file : '" + std::string(ini_path) + "'",
  };
}
// The header of a test copy whose preference file is ini_path.
inline std::string header(std::string_view ini_path) {
  std::string out;
  for (const auto& line : header_lines(ini_path)) {
    out += line;
    out += "\r\n";
  }
  return out;
}
inline const std::string HEADER = header(INI_NAME);

// --- Preference files -----------------------------------------------------------
// A preference file as the IDE leaves it, with these stored values.
inline std::string prefs(std::string_view command, std::string_view run) {
  return lines({
      "; FBIde preference file",
      "[general]",
      "language=english",
      "",
      "[compiler]",
      "command=" + std::string(command),
      "runprototype=" + std::string(run),
      "autosave=1",
      "",
      "[recent]",
      R"(file1=C:\Projects\hello.bas)",
  });
}
inline const std::string STORED_COMMAND = R"("\"<$fbc>\" \"<$file>\"")";
inline const std::string STORED_RUN = R"("\"<$file>\" <$param>")";
inline const std::string STORED = prefs(STORED_COMMAND, STORED_RUN);

// ASCII text as UTF-16 with its byte-order mark, as Notepad saves a file as
// "Unicode" (little endian) or "Unicode big endian".
enum class Utf16 { little_endian, big_endian };
inline std::string utf16(std::string_view ascii, Utf16 order) {
  std::string out = order == Utf16::little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (const char c : ascii) {
    if (order == Utf16::big_endian) out += '\0';
    out += c;
    if (order == Utf16::little_endian) out += '\0';
  }
  return out;
}

// --- Screen lines -----------------------------------------------------------------
// The stored commands as the run shows them (the read drops the outer quotes).
inline const std::string SHOWN_COMMAND = R"(.Compiler command : '\"<$fbc>\" \"<$file>\"')";
inline const std::string SHOWN = lines({SHOWN_COMMAND, R"(.Run command : '\"<$file>\" <$param>')", ""});
inline const std::string UPDATED = " => successfully updated !";
inline const std::string NO_RUN = ".No request about run cmd : will remain unchanged !";
inline const std::string RESTART = ".You need to restart FBIde if running !";
using test_support::ERROR_10;
using test_support::ERROR_15;
using test_support::ERROR_20;
using test_support::ERROR_30;
using test_support::ERROR_35;
using test_support::ERROR_40;
using test_support::error_45;
using test_support::ERROR_50;
using test_support::ERROR_55;
using test_support::ERROR_60;
using test_support::ERROR_65;

inline std::string wished_compiler(std::string_view command) {
  return ".Wished compiler cmd : '" + std::string(command) + "'";
}
inline std::string wished_run(std::string_view command) {
  return ".Wished run cmd : '" + std::string(command) + "'";
}

// --- One whole run on a console ---------------------------------------------------
// Both commands given, on the STORED file.
inline const std::vector<std::string> BOTH_ARGS = {"<$fbc> -w all <$file>", "<$file> <$param> -debug"};
inline const std::string BOTH_STORED =
    prefs(R"("\"<$fbc>\" -w all \"<$file>\"")", R"("\"<$file>\" <$param> -debug")");
// The rows, trimmed, that such a run leaves on a console 80 columns wide that
// it cleared (rule as in header_lines); the cursor then stands at the start
// of the next row.
inline std::vector<std::string> rows_after_both(std::string_view ini_path, const std::string& rule = RULE) {
  std::vector<std::string> rows = header_lines(ini_path, rule);
  rows.insert(rows.end(),
              {
                  R"(.Compiler command : '\"<$fbc>\" \"<$file>\"')",
                  R"(.Run command : '\"<$file>\" <$param>')",
                  "",
                  // Exactly 80 columns: the cursor wraps after the last one, so
                  // the line end that follows leaves an empty row.
                  R"(.Wished compiler cmd : '\"<$fbc>\" -w all \"<$file>\"' => successfully updated !)",
                  "",
                  R"(.Wished run cmd : '\"<$file>\" <$param> -debug' => successfully updated !)",
                  RESTART,
              });
  return rows;
}

// --- The cases ----------------------------------------------------------------------
struct Case {
  std::string name{};
  std::vector<std::string> args{};          // arguments 1, 2, ...
  std::optional<std::string> ini = STORED;  // the file before the run; nullopt: none
  std::string screen{};                     // the output after the header
  std::optional<std::string> ini_after{};   // the file after the run; nullopt: as before
  bool waits = true;                        // waits for a key at the end
  // No file may grow beyond the size of the file expected after the run
  // (RLIMIT_FSIZE), so the first write that would make it longer fails.
  bool size_limited = false;
  std::vector<std::string> other_files{};  // empty files beside the preference file
  // The arguments as the Windows tests give them to Wine, where other bytes
  // than args must be given for the program to get the same bytes: Wine
  // converts them from UTF-8 to the ANSI code page (1252).
  std::optional<std::vector<std::string>> windows_args{};
  // Why the case cannot run on the Windows build, if it cannot.
  const char* linux_only = nullptr;

  std::string expected_output() const { return HEADER + screen; }
  std::optional<std::string> expected_ini() const { return ini_after ? ini_after : ini; }
  std::optional<std::uintmax_t> file_size_limit() const {
    if (!size_limited) return std::nullopt;
    return expected_ini()->size();
  }
  void set_up(const std::filesystem::path& folder) const {
    if (ini) std::ofstream(folder / INI_NAME, std::ios::binary) << *ini;
    for (const auto& name : other_files) std::ofstream(folder / name).flush();
  }
};

inline std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
// Cases print by name in test listings and failure messages.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

inline std::vector<Case> cases() {
  const std::string fbc_w = "<$fbc> -w all <$file>";
  const std::string fbc_w_escaped = R"(\"<$fbc>\" -w all \"<$file>\")";
  const std::string fbc_w_stored = "\"" + fbc_w_escaped + "\"";
  const std::string run_debug = "<$file> <$param> -debug";
  const std::string run_debug_escaped = R"(\"<$file>\" <$param> -debug)";
  const std::string run_debug_stored = "\"" + run_debug_escaped + "\"";
  const std::string compiler_done = lines({wished_compiler(fbc_w_escaped) + UPDATED});
  const std::string compiler_only_after = prefs(fbc_w_stored, STORED_RUN);
  const std::string both_after = prefs(fbc_w_stored, run_debug_stored);

  return {
      // --- No compile command -------------------------------------------------------
      {.name = "NoArguments", .args = {}, .screen = SHOWN + lines({ERROR_20})},
      {.name = "EmptyFirstArgument", .args = {"", run_debug}, .screen = SHOWN + lines({ERROR_20})},

      // --- Accepted commands ----------------------------------------------------------
      {.name = "CompileCommandAlone",
       .args = {fbc_w},
       .screen = SHOWN + compiler_done + lines({NO_RUN, RESTART}),
       .ini_after = compiler_only_after},
      {.name = "WithRunCommand",
       .args = {fbc_w, run_debug},
       .screen = SHOWN + compiler_done + lines({wished_run(run_debug_escaped) + UPDATED, RESTART}),
       .ini_after = both_after},
      {.name = "RunCommandWithoutFilePlaceholder",
       .args = {fbc_w, "run.sh <$param>"},
       .screen = SHOWN + compiler_done + lines({wished_run("run.sh <$param>") + UPDATED, RESTART}),
       .ini_after = prefs(fbc_w_stored, "\"run.sh <$param>\"")},
      {.name = "PlaceholdersTwiceOnlyFirstEscaped",
       .args = {"<$fbc> <$fbc> <$file> <$file>", "<$file> <$file> <$param>"},
       .screen = SHOWN + lines({wished_compiler(R"(\"<$fbc>\" <$fbc> \"<$file>\" <$file>)") + UPDATED,
                                wished_run(R"(\"<$file>\" <$file> <$param>)") + UPDATED, RESTART}),
       .ini_after = prefs(R"("\"<$fbc>\" <$fbc> \"<$file>\" <$file>")", R"("\"<$file>\" <$file> <$param>")")},
      {.name = "PlaceholdersInTheOtherOrder",
       .args = {"<$file> <$fbc>", "<$param> <$file>"},
       .screen = SHOWN + lines({wished_compiler(R"(\"<$file>\" \"<$fbc>\")") + UPDATED,
                                wished_run(R"(<$param> \"<$file>\")") + UPDATED, RESTART}),
       .ini_after = prefs(R"("\"<$file>\" \"<$fbc>\"")", R"("<$param> \"<$file>\"")")},
      {.name = "PlaceholdersAlreadyEscapedGetASecondPair",
       .args = {R"(\"<$fbc>\" \"<$file>\")"},
       .screen =
           SHOWN + lines({wished_compiler(R"(\"\"<$fbc>\"\" \"\"<$file>\"\")") + UPDATED, NO_RUN, RESTART}),
       .ini_after = prefs(R"("\"\"<$fbc>\"\" \"\"<$file>\"\"")", STORED_RUN)},
      {.name = "WildcardIsStoredAsGiven",
       .args = {"<$fbc> <$file> *.bas", "<$file> <$param> ?.txt"},
       .screen = SHOWN + lines({wished_compiler(R"(\"<$fbc>\" \"<$file>\" *.bas)") + UPDATED,
                                wished_run(R"(\"<$file>\" <$param> ?.txt)") + UPDATED, RESTART}),
       .ini_after = prefs(R"("\"<$fbc>\" \"<$file>\" *.bas")", R"("\"<$file>\" <$param> ?.txt")"),
       .other_files = {"a.bas", "b.bas", "c.txt"}},

      // --- What FBIde reads: quotes and backslashes ---------------------------------
      // A bare double quote can only mean one: it is stored escaped.
      {.name = "BareQuotesAroundAPathAreEscaped",
       .args = {R"(<$fbc> -i "C:\\My Dir" <$file>)", R"(<$file> <$param> "a b")"},
       .screen = SHOWN + lines({wished_compiler(R"(\"<$fbc>\" -i \"C:\\My Dir\" \"<$file>\")") + UPDATED,
                                wished_run(R"(\"<$file>\" <$param> \"a b\")") + UPDATED, RESTART}),
       .ini_after =
           prefs(R"("\"<$fbc>\" -i \"C:\\My Dir\" \"<$file>\"")", R"("\"<$file>\" <$param> \"a b\"")")},
      // A single backslash, in a command without \\ or \", can only mean one:
      // it is stored doubled; \\ is stored as given.
      {.name = "SingleBackslashDoubledDoubleAsGiven",
       .args = {R"(<$fbc> -i C:\inc <$file>)", R"(<$file> <$param> -d C:\\out)"},
       .screen = SHOWN + lines({wished_compiler(R"(\"<$fbc>\" -i C:\\inc \"<$file>\")") + UPDATED,
                                wished_run(R"(\"<$file>\" <$param> -d C:\\out)") + UPDATED, RESTART}),
       .ini_after = prefs(R"("\"<$fbc>\" -i C:\\inc \"<$file>\"")", R"("\"<$file>\" <$param> -d C:\\out")")},
      {.name = "TrailingBackslashDoubled",
       .args = {R"(<$fbc> <$file> -p C:\)"},
       .screen =
           SHOWN + lines({wished_compiler(R"(\"<$fbc>\" \"<$file>\" -p C:\\)") + UPDATED, NO_RUN, RESTART}),
       .ini_after = prefs(R"("\"<$fbc>\" \"<$file>\" -p C:\\")", STORED_RUN)},
      {.name = "BackslashBeforeAnEscapedPlaceholderDoubled",
       .args = {R"(<$fbc> C:\<$file>)"},
       .screen = SHOWN + lines({wished_compiler(R"(\"<$fbc>\" C:\\\"<$file>\")") + UPDATED, NO_RUN, RESTART}),
       .ini_after = prefs(R"("\"<$fbc>\" C:\\\"<$file>\"")", STORED_RUN)},
      // Ambiguous: refused, and nothing written; the command shows as given.
      {.name = "Error50BackslashBeforeN",
       .args = {R"(<$fbc> -i C:\new <$file>)", run_debug},
       .screen = SHOWN + lines({wished_compiler(R"(<$fbc> -i C:\new <$file>)"), ERROR_50})},
      {.name = "Error50DoubleBesideSingleBackslashInTheRunCommand",
       .args = {fbc_w, R"(<$file> <$param> \\server\share)"},
       .screen = SHOWN + lines({wished_compiler(fbc_w_escaped),
                                wished_run(R"(<$file> <$param> \\server\share)"), ERROR_50})},

      // --- What FBIde reads: the file's form -----------------------------------------------
      {.name = "Error55LaterCommandKey",
       .args = {fbc_w, run_debug},
       .ini = STORED + lines({"[Compiler]", "command=\"<$fbc> -old <$file>\""}),
       .screen = SHOWN + lines({wished_compiler(fbc_w_escaped), ERROR_55})},
      {.name = "Error55LaterRunprototypeKeyNothingWritten",
       .args = {fbc_w, run_debug},
       .ini = prefs(STORED_COMMAND, STORED_RUN + "\r\nrunprototype=\"old <$param>\""),
       .screen = SHOWN + lines({wished_compiler(fbc_w_escaped), wished_run(run_debug_escaped), ERROR_55})},
      {.name = "LaterCompilerSectionWithoutTheKeysIsRead",
       .args = {fbc_w},
       .ini = STORED + lines({"[COMPILER]", "autosave=0"}),
       .screen = SHOWN + compiler_done + lines({NO_RUN, RESTART}),
       .ini_after = compiler_only_after + lines({"[COMPILER]", "autosave=0"})},
      {.name = "Error55BlanksInsideTheBrackets",
       .args = {fbc_w, run_debug},
       .ini = lines({"[ compiler ]", "command=" + STORED_COMMAND, "runprototype=" + STORED_RUN}),
       .screen = SHOWN + lines({wished_compiler(fbc_w_escaped), ERROR_55})},
      // FBIde reads nothing after a NUL byte: one in the stored command hides
      // the rest of the file, which a new command would bring back.
      {.name = "Error55NulInTheStoredCommand",
       .args = {fbc_w},
       .ini = lines({"[compiler]", "runprototype=" + STORED_RUN,
                     "command=" + STORED_COMMAND + std::string("\0 x", 3), "[recent]", "file1=a.bas"}),
       .screen = SHOWN + lines({wished_compiler(fbc_w_escaped), ERROR_55})},

      // --- What FBIde reads: the file's encoding --------------------------------------------
      // A UTF-8 command into a file with the UTF-8 byte order mark: FBIde
      // reads it as given (the Windows build hands the profile write the
      // command in the ANSI code page, and the write stores it in UTF-8).
      {.name = "Utf8CommandIntoAFileWithAByteOrderMark",
       .args = {"<$fbc> -o J\xC3\xBCrgen <$file>"},
       .ini = "\xEF\xBB\xBF" + STORED,
       .screen = SHOWN + lines({wished_compiler("\\\"<$fbc>\\\" -o J\xC3\xBCrgen \\\"<$file>\\\"") + UPDATED,
                                NO_RUN, RESTART}),
       .ini_after = "\xEF\xBB\xBF" + prefs("\"\\\"<$fbc>\\\" -o J\xC3\xBCrgen \\\"<$file>\\\"\"", STORED_RUN),
       .windows_args = std::vector<std::string>{"<$fbc> -o J\xC3\xBCrgen <$file>"}},
      // The byte FC (u with diaeresis in the ANSI code page 1252), not UTF-8:
      // in a file with the byte order mark FBIde would read nothing at all.
      {.name = "Error65ByteNotUtf8IntoAFileWithAByteOrderMark",
       .args = {"<$fbc> -o J\xFCrgen <$file>"},
       .ini = "\xEF\xBB\xBF" + STORED,
       .screen = SHOWN + lines({wished_compiler("\\\"<$fbc>\\\" -o J\xFCrgen \\\"<$file>\\\""), ERROR_65}),
       .linux_only =
           "a byte that is not UTF-8 does not reach the Windows build through Wine; there every byte "
           "of the ANSI code page is a character, stored in UTF-8 in such a file"},
      // The byte FC in a file that holds UTF-8 elsewhere: FBIde would read
      // the whole file as ISO-8859-1, the UTF-8 of the other entry as two
      // characters.
      {.name = "Error65ByteNotUtf8IntoAUtf8File",
       .args = {"<$fbc> -o J\xFCrgen <$file>"},
       .ini = STORED + lines({"[user]", "name=J\xC3\xBCrgen"}),
       .screen = SHOWN + lines({wished_compiler("\\\"<$fbc>\\\" -o J\xFCrgen \\\"<$file>\\\""), ERROR_65}),
       .windows_args = std::vector<std::string>{"<$fbc> -o J\xC3\xBCrgen <$file>"}},

      // --- The option ------------------------------------------------------------------
      {.name = "NoPauseAsArgument2",
       .args = {fbc_w, "/nopause"},
       .screen = SHOWN + compiler_done + lines({NO_RUN, RESTART}),
       .ini_after = compiler_only_after,
       .waits = false},
      {.name = "NoPauseInCapitals",
       .args = {fbc_w, "/NOPAUSE"},
       .screen = SHOWN + compiler_done + lines({NO_RUN, RESTART}),
       .ini_after = compiler_only_after,
       .waits = false},
      {.name = "NoPauseAsArgument3WithRunCommand",
       .args = {fbc_w, run_debug, "/NoPause"},
       .screen = SHOWN + compiler_done + lines({wished_run(run_debug_escaped) + UPDATED, RESTART}),
       .ini_after = both_after,
       .waits = false},
      {.name = "NoPauseAsArgument4IsIgnored",
       .args = {fbc_w, run_debug, "-x", "/nopause"},
       .screen = SHOWN + compiler_done + lines({wished_run(run_debug_escaped) + UPDATED, RESTART}),
       .ini_after = both_after},
      {.name = "NoPauseThenRunCommandTakesNoRunCommand",
       .args = {fbc_w, "/nopause", run_debug},
       .screen = SHOWN + compiler_done + lines({NO_RUN, RESTART}),
       .ini_after = compiler_only_after,
       .waits = false},
      {.name = "OtherOptionAsArgument2",
       .args = {fbc_w, "/nopausex"},
       .screen = SHOWN + compiler_done + lines({NO_RUN, RESTART}),
       .ini_after = compiler_only_after},
      {.name = "OtherOptionThenNoPause",
       .args = {fbc_w, "/debug", "/nopause"},
       .screen = SHOWN + compiler_done + lines({NO_RUN, RESTART}),
       .ini_after = compiler_only_after,
       .waits = false},

      // --- Rejected commands -------------------------------------------------------
      {.name = "Error30FbcOnly", .args = {"<$fbc>", run_debug}, .screen = SHOWN + lines({ERROR_30})},
      {.name = "Error30FileOnly", .args = {"fbc <$file>"}, .screen = SHOWN + lines({ERROR_30})},
      {.name = "Error30PlaceholdersInCapitals",
       .args = {"<$FBC> <$FILE>", run_debug},
       .screen = SHOWN + lines({ERROR_30})},
      {.name = "Error30NoPauseAsArgument1", .args = {"/nopause"}, .screen = SHOWN + lines({ERROR_30})},
      {.name = "Error35AfterCompileCommandStored",
       .args = {fbc_w, "<$file> -debug", "/nopause"},
       .screen = SHOWN + compiler_done + lines({ERROR_35}),
       .ini_after = compiler_only_after},
      {.name = "Error35ParamInCapitals",
       .args = {fbc_w, "<$file> <$PARAM>"},
       .screen = SHOWN + compiler_done + lines({ERROR_35}),
       .ini_after = compiler_only_after},

      // --- The preference file -----------------------------------------------------
      {.name = "Error10NoFile", .args = {fbc_w, run_debug}, .ini = std::nullopt, .screen = lines({ERROR_10})},
      {.name = "Error10NoCompilerSection",
       .args = {fbc_w, run_debug},
       .ini = lines({"[general]", "language=english", "[tools]", "command=\"<$fbc>\"", "runprototype=x"}),
       .screen = lines({ERROR_10})},
      {.name = "Error10CommandKeyMissing",
       .args = {fbc_w, run_debug},
       .ini = lines({"[compiler]", "runprototype=" + STORED_RUN, "commands=x"}),
       .screen = lines({ERROR_10})},
      {.name = "Error10CommandEmpty",
       .args = {fbc_w, run_debug},
       .ini = prefs("", STORED_RUN),
       .screen = lines({ERROR_10})},
      {.name = "Error10CommandOnlyQuotes",
       .args = {fbc_w, run_debug},
       .ini = prefs("\"\"", STORED_RUN),
       .screen = lines({ERROR_10})},
      {.name = "Error15RunKeyMissing",
       .args = {fbc_w, run_debug},
       .ini = lines({"[compiler]", "command=" + STORED_COMMAND, "[run]", "runprototype=x"}),
       .screen = lines({SHOWN_COMMAND, ERROR_15})},
      {.name = "Error15RunEmpty",
       .args = {fbc_w, run_debug},
       .ini = prefs(STORED_COMMAND, "  "),
       .screen = lines({SHOWN_COMMAND, ERROR_15})},

      // --- Writes that fail ------------------------------------------------------------
      {.name = "Error40CompileCommandWriteFails",
       .args = {fbc_w, run_debug, "/nopause"},
       .screen = SHOWN + lines({wished_compiler(fbc_w_escaped), ERROR_40}),
       .size_limited = true},
      {.name = "Error40RunCommandWriteFails",
       .args = {fbc_w, run_debug, "/nopause"},
       .screen = SHOWN + compiler_done + lines({wished_run(run_debug_escaped), ERROR_40}),
       .ini_after = compiler_only_after,
       .size_limited = true},
      {.name = "Error40LineBreakInCommandIsNotStored",
       .args = {"<$fbc>\n<$file>"},
       .screen = SHOWN + lines({wished_compiler("\\\"<$fbc>\\\"\n\\\"<$file>\\\""), ERROR_40})},

      // --- Bytes the profile functions read their own way --------------------------
      // (Read, then refused before any write, so that both builds leave the
      // file as it was.) Ctrl+Z is white space around names and values.
      {.name = "CtrlZAroundTheKeysIsWhiteSpace",
       .args = {"fbc <$file>"},
       .ini = lines({"[compiler]", "\032command\032=" + STORED_COMMAND + "\032",
                     "\032 runprototype = \032" + STORED_RUN}),
       .screen = SHOWN + lines({ERROR_30})},
      // A zero byte ends a key's name after the white space around the name is
      // removed: "command " is another key, never read.
      {.name = "ZeroByteAfterABlankMakesAnotherKey",
       .args = {"fbc <$file>"},
       .ini = lines({"[compiler]", std::string("command \0= \"other\"", 18), "command=" + STORED_COMMAND,
                     "runprototype=" + STORED_RUN}),
       .screen = SHOWN + lines({ERROR_30})},
      // --- A preference file of UTF-16 text ----------------------------------------
      // As Notepad saves it as "Unicode" (FF FE) or "Unicode big endian"
      // (FE FF): the same report on both builds, naming the encoding, and
      // nothing written.
      {.name = "Error60Utf16File",
       .args = {fbc_w, run_debug, "/nopause"},
       .ini = utf16(STORED, Utf16::little_endian),
       .screen = lines({ERROR_60})},
      {.name = "Error60Utf16BigEndianFile",
       .args = {fbc_w, run_debug},
       .ini = utf16(STORED, Utf16::big_endian),
       .screen = lines({ERROR_60})},
      {.name = "Error60Utf16FileOfNothingButItsMark",
       .args = {fbc_w},
       .ini = utf16("", Utf16::little_endian),
       .screen = lines({ERROR_60})},
  };
}

inline Case case_named(std::string_view name) {
  for (auto& c : cases())
    if (c.name == name) return c;
  throw std::invalid_argument("no case " + std::string(name));
}

// A case that stores the compile command, as a running FBIde of its
// preference file, process process_id running program, makes it end: the
// pending ".Wished compiler cmd" line ended, the report naming the process,
// the file unchanged, the wait for a key.
inline Case refused_by_ide(Case c, unsigned long process_id, const std::string& program) {
  c.screen = c.screen.substr(0, c.screen.find(UPDATED)) + "\r\n" + error_45(process_id, program) + "\r\n";
  c.ini_after = std::nullopt;
  c.waits = true;
  return c;
}

// --- Files -------------------------------------------------------------------------
// A fresh temporary folder per case, removed with everything in it.
using test_support::TempFolder;

// The bytes of a file; nullopt when there is none.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::set<std::string> file_names(const std::filesystem::path& folder) {
  return test_support::TempFolder::names_in(folder);
}

}  // namespace updater::e2e
