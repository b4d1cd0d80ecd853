// The look for a running FBIde left out: find_running_ide finds nothing, at no
// cost. Linked into tarnwick_bench_nolook in place of the platform's look, so
// that the benchmarks can tell what the rest of a run costs from what the
// look costs; never part of a program that is shipped.
#include "ide_process.h"

namespace updater {

std::optional<RunningIde> find_running_ide(const std::string&) { return std::nullopt; }

}  // namespace updater
