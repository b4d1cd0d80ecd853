// No redirection of a program's files on POSIX systems: the IDE reads the
// preference file itself.
#include "ide_file.h"

namespace updater {

std::string file_ide_reads(const std::string& ini_path) { return ini_path; }

}  // namespace updater
