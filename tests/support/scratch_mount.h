// A small file system of a chosen kind, mounted for one test on a folder of
// its own and unmounted (lazily) at the end: a tmpfs of a given size, a
// ramfs, or an ext2 image on a loop device. Each kind lacks or limits
// something the others have, as users' disks do:
// - tmpfs of a size: a disk that fills up;
// - ramfs: no fallocate, and a file system whose times the preference write
//   does not know to be this kernel's own (as a network file system's);
// - ext2 made with 128-byte inodes: no fallocate, a disk that fills up, and
//   file times in whole seconds (no nanoseconds), as FAT or old disks.
// Mounting takes a privilege (root): where the machine cannot, mount() says
// why, for the test to be skipped by name.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "child_process.h"

namespace test_support {

class ScratchMount {
 public:
  enum class Kind { tmpfs, ramfs, ext2 };

  // Mounts a file system of kind on the folder at (which must exist), of
  // about kib KiB where the kind has a size; an ext2 image is made in the
  // file image first. nullopt, with why_not said, where it cannot.
  static std::optional<ScratchMount> mount(Kind kind, const std::filesystem::path& at, std::size_t kib,
                                           std::string& why_not, const std::filesystem::path& image = {}) {
    if (kind == Kind::ext2) {
      if (!made_ext2(image, kib, why_not)) return std::nullopt;
      const Captured mounted = run_captured({"mount", "-o", "loop", image.string(), at.string()});
      if (mounted.wait_status != 0) {
        why_not = "mounting an ext2 image on a loop device is not possible here: " + mounted.err;
        return std::nullopt;
      }
      return ScratchMount(at);
    }
    const std::string options = kind == Kind::tmpfs ? "size=" + std::to_string(kib) + "k" : "";
    const char* type = kind == Kind::tmpfs ? "tmpfs" : "ramfs";
    if (::mount(type, at.c_str(), type, 0, options.c_str()) != 0) {
      why_not = std::string("mounting a ") + type + " is not permitted here: " + std::strerror(errno);
      return std::nullopt;
    }
    return ScratchMount(at);
  }

  ScratchMount(ScratchMount&& other) noexcept : at_(std::exchange(other.at_, {})) {}
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  ScratchMount& operator=(ScratchMount&& other) noexcept {
    unmount();
    at_ = std::exchange(other.at_, {});
    return *this;
  }
  ~ScratchMount() { unmount(); }

  const std::filesystem::path& path() const { return at_; }

 private:
  explicit ScratchMount(std::filesystem::path at) : at_(std::move(at)) {}

  void unmount() {
    // A loop device mounted so is freed with its last use.
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    at_.clear();
  }

  static bool made_ext2(const std::filesystem::path& image, std::size_t kib, std::string& why_not) {
    const Captured created = run_captured({"truncate", "-s", std::to_string(kib) + "K", image.string()});
    const Captured made =
        created.wait_status == 0
            ? run_captured({"mkfs.ext2", "-q", "-F", "-b", "1024", "-I", "128", image.string()})
            : created;
    if (made.wait_status != 0) {
      why_not = "no ext2 image made (e2fsprogs' mkfs.ext2): " + made.err;
      return false;
    }
    return true;
  }

  std::filesystem::path at_;
};

}  // namespace test_support
