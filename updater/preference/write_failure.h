// The cause of a write's failure as the write goes: the one channel a cause
// travels in, on both platforms. Each failed call or check is noted where it
// happens, by name, with its error (errno on POSIX systems, the Windows error
// code on Windows); the last one noted is the cause the write reports
// (preference_file.h's WriteError). A failure the write gets round (a
// replacement that gives way to a rewrite in place, say) is followed by the
// next step's own. Noting changes nothing else: neither errno nor the
// thread's last error.
#pragma once

#include <string_view>

#include "preference_file.h"

namespace updater {

class WriteFailure {
 public:
  // Notes call as failed with error; returns false, so that a step can end
  // with `return failure.note(...)`.
  bool note(std::string_view call, int error) {
    cause_ = WriteError{call, error};
    return false;
  }
  const WriteError& cause() const { return cause_; }

 private:
  WriteError cause_;
};

}  // namespace updater
