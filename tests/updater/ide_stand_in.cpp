// ide_stand_in: stands in for a running FBIde in the tests. The tests place
// a copy of it as fbide (Linux) or FBIde.exe (Windows, under Wine) in the
// folder above the IDE folder that holds a preference file. It writes its
// process id ("process 1234", the id the system's process list shows: under
// Wine the Windows one) and "waiting", each on a line, once it runs, then only
// waits, until its standard input ends or it is ended.
#include <unistd.h>

#include <cstdio>

int main() {
  std::printf("process %ld\n", static_cast<long>(getpid()));
  std::puts("waiting");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
