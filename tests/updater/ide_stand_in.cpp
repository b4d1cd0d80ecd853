// ide_stand_in: stands in for a running FBIde in the tests. The tests place
// a copy of it as fbide (Linux) or FBIde.exe (Windows, under Wine) in the
// folder above the IDE folder that holds a preference file. It writes
// "waiting" and a line end once it runs, then only waits, until its standard
// input ends or it is ended.
#include <cstdio>

int main() {
  std::puts("waiting");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
