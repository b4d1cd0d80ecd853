// What names a run in the files it leaves beside the preference file (its
// copies, copies.h; its folder lock, locks.h), so that a later run can tell a
// file of a run that has ended from one of a run still going: the machine's
// id, the process's id and start time, the numbers as they are written in
// those names, and a hash that marks them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace updater::win32 {

// The machine's own id, its MachineGuid (unique to each installation of
// Windows, and to each Wine prefix); empty where it has none. Process ids
// and start times say something only on the machine they come from.
const std::string& machine_id();

// The creation time of a process as a FILETIME's 64 bits; 0 when it cannot
// be had.
std::uint64_t process_start(HANDLE process);

// True unless the process pid that started at start has surely ended: no
// process has its id, the one that has it started at another time, or it
// has ended but is still known. A process this one may not look at counts as
// running.
bool still_running(DWORD pid, std::uint64_t start);

// value as 16 hex digits, lower case.
std::string hex16(std::uint64_t value);

// Reads, from the start of text, a decimal number of at most 10 digits that
// fits in 32 bits, or exactly 16 hex digits in lower case, and removes it
// from text; false, text unchanged, when it starts with neither.
bool parse_decimal32(std::string_view& text, DWORD& value);
bool parse_hex16(std::string_view& text, std::uint64_t& value);

}  // namespace updater::win32
