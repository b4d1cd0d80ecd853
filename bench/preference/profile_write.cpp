// The Windows build's floor: the two profile writes alone, as tarnwick makes
// them (the same section, keys and values, byte for byte), on
// prefs_win32.ini in the working folder. Built by run.sh with mingw-w64 and
// run under Wine.
#include <windows.h>

int main() {
  const char* file = ".\\prefs_win32.ini";
  const bool ok =
      WritePrivateProfileStringA("compiler", "command", "\"\\\"<$fbc>\\\" -w all \\\"<$file>\\\"\"", file) &&
      WritePrivateProfileStringA("compiler", "runprototype", "\"\\\"<$file>\\\" <$param>\"", file);
  return ok ? 0 : 1;
}
