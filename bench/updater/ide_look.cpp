// The look for a running FBIde, as the updater's run makes it before its
// first write, made COUNT times:
//
//   ide_look FILE COUNT
//
// Exits with 0 when no FBIde of FILE was found, 1 when one was, 2 on a wrong
// command line. ide_look FILE 0 starts and exits like the others and is the
// reference for the cost of a look.
#include <cstdlib>
#include <string>

#include "ide_process.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string file = argv[1];
  bool found = false;
  for (long i = std::strtol(argv[2], nullptr, 10); i > 0; --i)
    found = updater::find_running_ide(file).has_value() || found;
  return found ? 1 : 0;
}
