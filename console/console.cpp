// The process's one console (core.h), on the backend this build is for.
#include "core.h"
#include "platform.h"

namespace console {

Console& process_console() {
  // Never destroyed: the close handler and the exit-time clean-up may reach it
  // while static objects are being torn down.
  static Console* const instance = new Console(platform_backend());
  return *instance;
}

}  // namespace console
