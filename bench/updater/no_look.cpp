// The look for a running FBIde left out: ide_is_running finds nothing, at no
// cost. Linked into tarnwick_bench_nolook in place of the platform's look, so
// that the benchmarks can tell what the rest of a run costs from what the
// look costs; never part of a program that is shipped.
#include "ide_process.h"

namespace updater {

bool ide_is_running(const std::string&) { return false; }

}  // namespace updater
