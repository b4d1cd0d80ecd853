// System calls that the kernel refuses to a process, as another kernel or
// file system would: a seccomp filter makes each listed call fail with its
// error before the kernel runs it, in the process that installs the filter
// and in every program it starts afterwards (the filter stays across exec).
// The process keeps every other call as it was, so that the program takes
// the very path it takes where the call really fails:
// - LINK_BY_DESCRIPTOR_REFUSED: kernels before 6.10 (Debian 12's 6.1) refuse
//   linkat with AT_EMPTY_PATH, with ENOENT, to a caller without
//   CAP_DAC_READ_SEARCH, so every ordinary user's link of an unnamed file;
// - NO_FALLOCATE: a file system that cannot reserve room (ext2, ramfs, FUSE)
//   fails fallocate with EOPNOTSUPP;
// - NO_RENAME_NOREPLACE: a file system without RENAME_NOREPLACE (NFS, CIFS,
//   FUSE) fails renameat2 with that flag with EINVAL.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace test_support {

struct RefusedCall {
  long number;  // SYS_...
  // With flags_argument (counted from 0), the call is refused only when that
  // argument has one of flags set; -1: every such call.
  int flags_argument;
  std::uint32_t flags;
  int error;  // the errno the call fails with
};

inline constexpr RefusedCall LINK_BY_DESCRIPTOR_REFUSED{SYS_linkat, 4, AT_EMPTY_PATH, ENOENT};
inline constexpr RefusedCall NO_FALLOCATE{SYS_fallocate, -1, 0, EOPNOTSUPP};
inline constexpr RefusedCall NO_RENAME_NOREPLACE{SYS_renameat2, 4, RENAME_NOREPLACE, EINVAL};

// The filter's architecture: a call of another one (x32, i386 on x86_64) is
// let through unlooked at, since the numbers are this one's.
#if defined(__x86_64__)
inline constexpr std::uint32_t FILTERED_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr std::uint32_t FILTERED_ARCH = AUDIT_ARCH_AARCH64;
#else
inline constexpr std::uint32_t FILTERED_ARCH = 0;
#endif

// Installs the filter that refuses calls in this process. False, with errno
// set, when the kernel or this machine's architecture has no such filters
// (a test then says so and is skipped); the process is unchanged then.
inline bool refuse_calls(std::initializer_list<RefusedCall> calls) {
  if (FILTERED_ARCH == 0) {
    errno = ENOSYS;
    return false;
  }
  using Op = sock_filter;
  const auto load = [](std::uint32_t offset) { return Op BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset); };
  const auto ret = [](std::uint32_t value) { return Op BPF_STMT(BPF_RET | BPF_K, value); };
  const auto jump_eq = [](std::uint32_t k, std::uint8_t skip) {
    return Op BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, skip);
  };
  std::vector<Op> program{
      load(offsetof(seccomp_data, arch)), Op BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FILTERED_ARCH, 1, 0),
      ret(SECCOMP_RET_ALLOW),  // another architecture
  };
  for (const RefusedCall& call : calls) {
    const std::uint32_t refuse =
        SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(call.error) & SECCOMP_RET_DATA);
    program.push_back(load(offsetof(seccomp_data, nr)));
    if (call.flags_argument < 0) {
      program.push_back(jump_eq(static_cast<std::uint32_t>(call.number), 1));
      program.push_back(ret(refuse));
      continue;
    }
    // The argument's low 32 bits, where the flags are.
    const std::uint32_t low_word = offsetof(seccomp_data, args) + 8 * call.flags_argument +
                                   (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4);
    program.push_back(jump_eq(static_cast<std::uint32_t>(call.number), 3));
    program.push_back(load(low_word));
    program.push_back(Op BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, call.flags, 0, 1));
    program.push_back(ret(refuse));
  }
  program.push_back(ret(SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // No new privileges: what lets a process that is not root install a filter.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

}  // namespace test_support
