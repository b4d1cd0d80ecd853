// The backend of the platform this build is for, defined by exactly one of
// posix/backend.cpp and win32/console_backend.cpp (chosen by the build).
#pragma once

#include "backend.h"

namespace console {

// The process's one platform backend, created on first use and never
// destroyed (the exit-time clean-up it registers may still need it).
Backend& platform_backend();

}  // namespace console
