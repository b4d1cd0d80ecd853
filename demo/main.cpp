// slidedemo: slides a short message along the cursor's row, sounds a tone and
// waits for a key. Takes no arguments (any given are ignored), reads no file,
// and always ends with exit status 0.
#include <cstdlib>

#include "core.h"
#include "slide.h"

int main() {
  demo::run_slide(console::process_console());
  std::exit(0);
}
