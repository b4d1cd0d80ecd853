// The compile and run commands of the IDE: the placeholders they must hold and
// their rewriting into the form in which the preference file stores them.
//
// A placeholder is a dollar sign and a lower-case word between angle brackets.
// The IDE expects each placeholder of a stored command enclosed in escape
// marks (backslash, double quote) and the whole command enclosed in double
// quotes. Placeholders are matched byte for byte, letter case included.
//
// The IDE reads a backslash in the stored value as an escape (ide_text.h,
// rule "Value"): \\ is one backslash, \" a double quote, \n, \t, \r a line
// feed, tab and carriage return, and a backslash before any other character
// is dropped with it; a bare double quote inside the value is dropped. A
// command is given as the usage line asks: a backslash the IDE should see is
// written \\ (or / in a path), and no escaped quotation marks are needed.
// Everything here is pure: no console, no file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "updater_error.h"

namespace updater {

// The placeholders a compile command must contain, looked for and escaped in
// this order. The second is also the optional file placeholder of a run
// command.
inline constexpr std::array<std::string_view, 2> COMPILER_TOKENS{"<$fbc>", "<$file>"};

// The placeholder a run command must contain. It is never escaped.
inline constexpr std::string_view RUN_PARAM_TOKEN = "<$param>";

// Arguments 2 to LAST_OPTION_ARG are the only ones looked at for "/nopause".
inline constexpr int LAST_OPTION_ARG = 3;

// Put before and after an escaped placeholder: backslash, double quote.
inline constexpr std::string_view ESCAPE_MARK = "\\\"";

// The command written so that the IDE reads it as the user means it:
// - a bare double quote can only mean a double quote: it becomes \";
// - a single backslash (one that does not begin \\ or \") before any
//   character but n, t and r, or at the end, can only mean a backslash when
//   the command holds no \\ and no \": it is doubled;
// - \\ and \" stay as they are: the IDE reads them as the user wrote them.
// Nothing when the command can mean two things: a single backslash before
// n, t or r (C:\new: a path, or a line feed?), or single backslashes beside
// \\ or \" (\\server\share: is \\ one backslash or two?). A command with
// neither a single backslash nor a bare double quote comes back as it is.
std::optional<std::string> escape_for_ide(std::string_view command);

struct Escaped {
  bool found = false;  // token occurs in the command
  std::string text;    // the command, its first occurrence of token escaped
};

// Finds the first occurrence of token in command. When there is one, the text
// is the part before it, ESCAPE_MARK, token, ESCAPE_MARK and the part after it
// (4 bytes longer than command); later occurrences stay as they are. When
// there is none, found is false and the text is command unchanged.
Escaped escape_placeholder(std::string_view command, std::string_view token);

// A rewritten command, or the UpdaterError that rejects it (then command is
// empty).
struct Rewritten {
  std::string command;
  std::optional<UpdaterError> raised;
};

// Escapes the first "<$fbc>" and then the first "<$file>" of a compile
// command, written for the IDE first (escape_for_ide). Raises
// ERR_INVALID_COMPILER_CMD for the first of the two that is missing
// ("<$file>" is not looked for when "<$fbc>" is missing), then
// ERR_AMBIGUOUS_BACKSLASH when the command can mean two things.
Rewritten rewrite_compiler_command(std::string_view argument);

// Escapes the first "<$file>" of a run command, if it has one, written for
// the IDE first (escape_for_ide), and requires RUN_PARAM_TOKEN: raises
// ERR_INVALID_RUN_CMD when it is missing, then ERR_AMBIGUOUS_BACKSLASH when
// the command can mean two things.
Rewritten rewrite_run_command(std::string_view argument);

// The command between two double quotes: the value as it is stored.
std::string quote_value(std::string_view command);

}  // namespace updater
