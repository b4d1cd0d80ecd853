// args_echo: writes its arguments 1, 2, ..., one a line, as the start-up code
// handed them over. Linked with tarnwick's wildcard setting, so the Linux
// tests can see what tarnwick.exe is given.
#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("%s\n", argv[i]);
  return 0;
}
