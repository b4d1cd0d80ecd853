// FNV-1a, 64 bits: a hash of bytes that is the same on every platform and in
// every build, for names that must come out alike wherever they are made.
#pragma once

#include <cstdint>
#include <string_view>

namespace common {

inline constexpr std::uint64_t FNV1A_OFFSET_BASIS = 0xcbf29ce484222325u;
inline constexpr std::uint64_t FNV1A_PRIME = 0x100000001b3u;

// The hash of bytes, continuing from hash (the hash of the bytes before them).
constexpr std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = FNV1A_OFFSET_BASIS) {
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * FNV1A_PRIME;
  return hash;
}

}  // namespace common
