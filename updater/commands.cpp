/*
 * Turns a compile or run command into the text the preference file stores. Both rewrites check
 * their required placeholders, then call escape_for_ide, and only then put marks around
 * placeholders; the first failing step returns its error with an empty command. Adding the outer
 * quotes with quote_value is left to the caller.
 */
#include "commands.h"

namespace updater {

std::optional<std::string> escape_for_ide(std::string_view command) {
  // The backslashes and double quotes of the command, read left to right.
  bool escapes = false;  // \\ or \"
  bool singles = false;  // a single backslash
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '\\') continue;
    const char next = i + 1 < command.size() ? command[i + 1] : '\0';
    if (i + 1 < command.size() && (next == '\\' || next == '"')) {
      escapes = true;
      // Skipping the second character keeps pairs whole: in \\new the n follows an escaped
      // backslash and is not taken for \n.
      ++i;
    } else if (next == 'n' || next == 't' || next == 'r') {
      return std::nullopt;
    } else {
      singles = true;
    }
  }
  if (singles && escapes) return std::nullopt;
  std::string text;
  text.reserve(command.size());
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '\\' && escapes) {
      text.append(command.substr(i, 2));  // \\ or \"
      ++i;
    } else if (c == '\\') {
      // Reached only when the first pass found no pair, so each backslash here is single: C:\fbc
      // becomes C:\\fbc.
      text.append("\\\\");
    } else if (c == '"') {
      text.append(ESCAPE_MARK);
    } else {
      text += c;
    }
  }
  return text;
}

Escaped escape_placeholder(std::string_view command, std::string_view token) {
  const auto at = command.find(token);
  if (at == std::string_view::npos) return {false, std::string(command)};
  std::string text;
  text.reserve(command.size() + 2 * ESCAPE_MARK.size());
  text.append(command.substr(0, at));
  text.append(ESCAPE_MARK);
  text.append(token);
  text.append(ESCAPE_MARK);
  text.append(command.substr(at + token.size()));
  return {true, std::move(text)};
}

Rewritten rewrite_compiler_command(std::string_view argument) {
  for (const auto token : COMPILER_TOKENS)
    if (argument.find(token) == std::string_view::npos) return {{}, ERR_INVALID_COMPILER_CMD};
  // Must run before the marks are added: each mark is itself a \" pair, so C:\fbc <$fbc> <$file>
  // would then hold both kinds and be rejected.
  std::optional<std::string> command = escape_for_ide(argument);
  if (!command) return {{}, ERR_AMBIGUOUS_BACKSLASH};
  // A placeholder holds no backslash and no double quote: escape_for_ide
  // keeps each where it stands.
  for (const auto token : COMPILER_TOKENS) command = escape_placeholder(*command, token).text;
  return {std::move(*command), std::nullopt};
}

Rewritten rewrite_run_command(std::string_view argument) {
  if (argument.find(RUN_PARAM_TOKEN) == std::string_view::npos) return {{}, ERR_INVALID_RUN_CMD};
  const std::optional<std::string> command = escape_for_ide(argument);
  if (!command) return {{}, ERR_AMBIGUOUS_BACKSLASH};
  // Without "<$file>" the text comes back unchanged, so found needs no check.
  return {escape_placeholder(*command, COMPILER_TOKENS[1]).text, std::nullopt};
}

// Escapes nothing inside command, which must already have been through a rewrite.
std::string quote_value(std::string_view command) {
  std::string value;
  value.reserve(command.size() + 2);
  value.push_back('"');
  value.append(command);
  value.push_back('"');
  return value;
}

}  // namespace updater
