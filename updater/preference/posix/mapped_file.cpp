#include "mapped_file.h"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace updater::posix {
namespace {

// The mapping that SIGBUS may hit: its address range, and whether a fault
// took its pages away; the handling of SIGBUS it replaced.
struct GuardedMapping {
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::size_t> length{0};
  std::atomic<bool> faulted{false};
  struct sigaction previous {};
};
GuardedMapping guarded;

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// Inside the guarded mapping: its pages become zeros and the fault is noted.
// Elsewhere the handling there was before is put back: a fault happens again
// under it once this returns, a SIGBUS sent by another process is raised
// again (blocked here, it is delivered on return).
extern "C" void on_bus_error(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const std::uintptr_t start = guarded.start.load();
  const std::size_t length = guarded.length.load();
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const bool fault = info->si_code > 0;  // SI_USER, SI_QUEUE, SI_TKILL are 0 or less
  if (fault && start != 0 && at >= start && at - start < length &&
      ::mmap(reinterpret_cast<void*>(start), length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
             0) != MAP_FAILED) {
    guarded.faulted.store(true);
  } else {
    ::sigaction(SIGBUS, &guarded.previous, nullptr);
    if (!fault) ::raise(sig);
  }
  errno = saved_errno;
}

}  // namespace

MappedFile::MappedFile(int fd, std::size_t size, bool populate) {
  if (size == 0) {
    mapped_ = true;
    return;
  }
  if (guarded.start.load() != 0) return;  // another one is guarded: copy instead
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | (populate ? MAP_POPULATE : 0), fd, 0);
  if (at == MAP_FAILED) return;
  struct sigaction handler {};
  handler.sa_sigaction = &on_bus_error;
  handler.sa_flags = SA_SIGINFO;
  sigemptyset(&handler.sa_mask);
  // The range is set before the handler goes in: no fault can come before
  // the mapping is read, and a signal sent meanwhile finds the range.
  guarded.faulted.store(false);
  guarded.length.store(size);
  guarded.start.store(reinterpret_cast<std::uintptr_t>(at));
  if (::sigaction(SIGBUS, &handler, &guarded.previous) != 0) {
    guarded.start.store(0);
    ::munmap(at, size);
    return;
  }
  data_ = static_cast<const char*>(at);
  size_ = size;
  mapped_ = true;
}

MappedFile::~MappedFile() {
  if (data_ == nullptr) return;
  guarded.start.store(0);
  ::sigaction(SIGBUS, &guarded.previous, nullptr);
  ::munmap(const_cast<char*>(data_), size_);
}

bool MappedFile::faulted() const { return data_ != nullptr && guarded.faulted.load(); }

}  // namespace updater::posix
