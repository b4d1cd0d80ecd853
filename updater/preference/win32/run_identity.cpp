#include "run_identity.h"

#include <limits>

#include "file_io.h"

namespace updater::win32 {

namespace {

// The digits of the largest 32-bit number, 4294967295, and of a 64-bit
// number in hex.
constexpr std::size_t MAX_DECIMAL32_DIGITS = 10;
constexpr std::size_t HEX64_DIGITS = 16;
// A MachineGuid is 36 characters; room for a few more and the terminating
// zero.
constexpr DWORD MACHINE_ID_ROOM = 64;

// The value of c as a digit of base (10, or 16 in lower case); -1 when it is
// none.
int digit_value(char c, unsigned base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the digits of base at the start of text, at most max_digits of them,
// into value; the number of digits read.
std::size_t parse_digits(std::string_view text, unsigned base, std::size_t max_digits, std::uint64_t& value) {
  value = 0;
  std::size_t used = 0;
  for (; used < text.size() && used < max_digits; ++used) {
    const int digit = digit_value(text[used], base);
    if (digit < 0) break;
    value = value * base + static_cast<unsigned>(digit);
  }
  return used;
}

}  // namespace

const std::string& machine_id() {
  static const std::string id = [] {
    char text[MACHINE_ID_ROOM];
    DWORD size = sizeof text;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid", RRF_RT_REG_SZ,
                     nullptr, text, &size) != ERROR_SUCCESS ||
        size == 0)
      return std::string();
    return std::string(text, size - 1);
  }();
  return id;
}

std::uint64_t process_start(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return to_u64(created);
}

bool still_running(DWORD pid, std::uint64_t start) {
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
  const std::uint64_t its_start = process_start(process.get());
  if (its_start != 0 && its_start != start) return false;
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::string hex16(std::uint64_t value) {
  std::string out(HEX64_DIGITS, '0');
  for (std::size_t i = HEX64_DIGITS; i-- > 0; value >>= 4) out[i] = "0123456789abcdef"[value & 15];
  return out;
}

bool parse_decimal32(std::string_view& text, DWORD& value) {
  std::uint64_t read = 0;
  const std::size_t used = parse_digits(text, 10, MAX_DECIMAL32_DIGITS, read);
  if (used == 0 || read > std::numeric_limits<DWORD>::max()) return false;
  value = static_cast<DWORD>(read);
  text.remove_prefix(used);
  return true;
}

bool parse_hex16(std::string_view& text, std::uint64_t& value) {
  std::uint64_t read = 0;
  if (parse_digits(text, 16, HEX64_DIGITS, read) != HEX64_DIGITS) return false;
  value = read;
  text.remove_prefix(HEX64_DIGITS);
  return true;
}

}  // namespace updater::win32
