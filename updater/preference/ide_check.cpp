#include "ide_check.h"

#include <string>

namespace updater {

IdeVerdict ide_edit_verdict(std::string_view file, const IniEdit& edit, std::string_view section,
                            std::string_view key, std::string_view value) {
  return ide_edit_verdict(file, ide_file_facts(file), edit, section, key, value);
}

IdeVerdict ide_edit_verdict(std::string_view file, const IdeFileFacts& facts, const IniEdit& edit,
                            std::string_view section, std::string_view key, std::string_view value) {
  const std::optional<std::string> text = platform_text(value);
  const std::string stored = stored_bytes(file, value);
  return ide_verdict(file, facts, edit, section, key, stored,
                     text ? std::optional<std::string_view>(*text) : std::nullopt);
}

}  // namespace updater
