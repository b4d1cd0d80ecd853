#include "found_keys.h"

#include <algorithm>

#include "ini_text.h"

namespace updater {

bool holds_found_keys(std::string_view file, std::span<const FoundKey> found) {
  return std::ranges::all_of(found,
                             [&](const FoundKey& k) { return !ini_read(file, k.first, k.second).empty(); });
}

}  // namespace updater
