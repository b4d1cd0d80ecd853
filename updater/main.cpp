// tarnwick, the FBIde settings updater: stores a new compile command and,
// optionally, a new run command in the IDE's preference file.
//
//   tarnwick "new_fbc_cmd" ["new_run_cmd"] [/nopause]
//
// The preference file is the path FBIDEINI fixed when the program was built;
// the run reads and writes the copy of it that the IDE reads (on Windows, a
// redirected copy in the user's VirtualStore when there is one).
// The arguments are taken as the platform's start-up code hands them over;
// the program expands nothing itself. The exit status is always 0.
#include <cstdlib>

#include "core.h"
#include "fbideini.h"
#include "ide_file.h"
#include "preference_file.h"
#include "run.h"

int main(int argc, char** argv) {
  {
    updater::PreferenceFile prefs(updater::file_ide_reads(FBIDEINI));
    updater::run(updater::Arguments(argv, static_cast<std::size_t>(argc)), FBIDEINI, prefs,
                 console::process_console());
  }
  std::exit(0);
}
