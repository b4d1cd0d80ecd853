/*
 * Turns a command argument into its stored form by string work alone: the two rewriters escape
 * placeholders through escape_placeholder and return either text or an error, and quote_value adds
 * the outer quotes as a separate step.
 */
#include "commands.h"

namespace updater {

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
  std::string command(argument);
  for (const auto token : COMPILER_TOKENS) {
    // The second round searches the first round's result, so both escapes add up: <$fbc> <$file>
    // becomes \"<$fbc>\" \"<$file>\".
    auto escaped = escape_placeholder(command, token);
    if (!escaped.found) return {{}, ERR_INVALID_COMPILER_CMD};
    command = std::move(escaped.text);
  }
  return {std::move(command), std::nullopt};
}

Rewritten rewrite_run_command(std::string_view argument) {
  // found is ignored here: without the file placeholder, text is simply the argument unchanged.
  auto escaped = escape_placeholder(argument, COMPILER_TOKENS[1]);
  if (escaped.text.find(RUN_PARAM_TOKEN) == std::string::npos) return {{}, ERR_INVALID_RUN_CMD};
  return {std::move(escaped.text), std::nullopt};
}

std::string quote_value(std::string_view command) {
  std::string value;
  value.reserve(command.size() + 2);
  value.push_back('"');
  value.append(command);
  value.push_back('"');
  return value;
}

}  // namespace updater
