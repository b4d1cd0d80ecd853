// The compile and run commands of the IDE: the placeholders they must hold and
// their rewriting into the form in which the preference file stores them.
//
// A placeholder is a dollar sign and a lower-case word between angle brackets.
// The IDE expects each placeholder of a stored command enclosed in escape
// marks (backslash, double quote) and the whole command enclosed in double
// quotes. Placeholders are matched byte for byte, letter case included.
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
// command. Raises ERR_INVALID_COMPILER_CMD for the first of the two that is
// missing ("<$file>" is not looked for when "<$fbc>" is missing).
Rewritten rewrite_compiler_command(std::string_view argument);

// Escapes the first "<$file>" of a run command, if it has one, and requires
// RUN_PARAM_TOKEN: raises ERR_INVALID_RUN_CMD when it is missing.
Rewritten rewrite_run_command(std::string_view argument);

// The command between two double quotes: the value as it is stored.
std::string quote_value(std::string_view command);

}  // namespace updater
