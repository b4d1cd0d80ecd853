// The write loop (io.h), through its seam: short, interrupted, blocked
// and failed transfers.
#include "io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace console::posix {
namespace {

// What the fake write does on each call: a positive number writes that many
// bytes (at most what is asked), a negative one fails with that errno.
std::vector<int> script;
std::string written;
int calls = 0;

ssize_t fake_write(int, const void* data, size_t size) {
  const int step = calls < static_cast<int>(script.size()) ? script[calls] : 1 << 20;
  ++calls;
  if (step < 0) {
    errno = -step;
    return -1;
  }
  const size_t n = static_cast<size_t>(step) < size ? static_cast<size_t>(step) : size;
  written.append(static_cast<const char*>(data), n);
  return static_cast<ssize_t>(n);
}

struct Case {
  const char* name;
  std::vector<int> script;
  bool all_out;
  std::string written;
};

class WriteAll : public ::testing::TestWithParam<Case> {};

TEST_P(WriteAll, FollowsTheTransfers) {
  script = GetParam().script;
  written.clear();
  calls = 0;
  // A descriptor that can always take more, for the wait after EAGAIN.
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(write_all(fd, "abcdef", &fake_write), GetParam().all_out);
  close(fd);
  EXPECT_EQ(written, GetParam().written);
}

const Case CASES[] = {
    {"whole", {6}, true, "abcdef"},
    {"partial_transfers_continued", {2, 1, 3}, true, "abcdef"},
    {"interrupted_retried", {-EINTR, 4, -EINTR, 2}, true, "abcdef"},
    {"would_block_retried", {3, -EAGAIN, 3}, true, "abcdef"},
    {"failure_drops_the_rest", {2, -EIO, 4}, false, "ab"},
    {"closed_pipe_drops_the_rest", {-EPIPE}, false, ""},
    {"nothing_written_counts_as_failed", {0}, false, ""},
};

INSTANTIATE_TEST_SUITE_P(PosixIo, WriteAll, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace console::posix
