// common/: the letter case of ASCII names, the owned descriptor, and the
// write loop through its seam (pieces continued across short writes, the
// errno a failure leaves) and on a real pipe whose reader is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ascii_case.h"
#include "unique_fd.h"
#include "write_all.h"

namespace common {
namespace {

TEST(AsciiCase, OnlyTheLettersAToZFold) {
  static_assert(ascii_lower('A') == 'a' && ascii_lower('Z') == 'z' && ascii_lower('a') == 'a');
  static_assert(ascii_lower('@') == '@' && ascii_lower('[') == '[');
  EXPECT_TRUE(equal_ignoring_ascii_case("/NoPause", "/nopause"));
  EXPECT_FALSE(equal_ignoring_ascii_case("/nopause", "/nopaus"));
  // Bytes outside ASCII stay as they are, whatever the locale: Latin-1 "É"
  // and "é" differ.
  EXPECT_FALSE(equal_ignoring_ascii_case("\xC9", "\xE9"));
  EXPECT_FALSE(equal_ignoring_ascii_case("@", "`"));  // 0x40 and 0x60, one bit apart like A and a
}

TEST(UniqueFd, ClosesOnceAndGivesUpOnRelease) {
  int raw = -1;
  {
    const posix::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    raw = fd.get();
    posix::UniqueFd moved(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    posix::UniqueFd taken = std::move(moved);
    EXPECT_FALSE(moved);
    EXPECT_TRUE(taken);
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "not closed";
  posix::UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int released = kept.release();
  EXPECT_FALSE(kept);
  EXPECT_NE(::fcntl(released, F_GETFD), -1) << "closed although released";
  ::close(released);
}

// A move into an owner that holds a descriptor closes that one at once: it
// is neither kept open until the moved-from object goes nor handed to it.
TEST(UniqueFd, MoveAssignmentClosesTheDescriptorItReplaces) {
  posix::UniqueFd owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(owner);
  const int replaced = owner.get();
  posix::UniqueFd source(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int moved = source.get();
  owner = std::move(source);
  EXPECT_EQ(owner.get(), moved);
  EXPECT_FALSE(source) << "the moved-from owner was handed descriptor " << source.get();
  EXPECT_EQ(::fcntl(replaced, F_GETFD), -1) << "the replaced descriptor is still open";
  // A move of an owner into itself keeps its descriptor open.
  posix::UniqueFd& same = owner;
  owner = std::move(same);
  EXPECT_EQ(owner.get(), moved);
  EXPECT_NE(::fcntl(moved, F_GETFD), -1) << "closed by a move into itself";
}

// What the fake write does on each call: a positive number writes that many
// bytes (at most what is asked), a negative one fails with that errno.
std::vector<int> script;
std::string written;
std::size_t calls = 0;

ssize_t fake_write(int, const void* data, std::size_t size) {
  const int step = calls < script.size() ? script[calls] : 1 << 20;
  ++calls;
  if (step < 0) {
    errno = -step;
    return -1;
  }
  const std::size_t n = static_cast<std::size_t>(step) < size ? static_cast<std::size_t>(step) : size;
  written.append(static_cast<const char*>(data), n);
  return static_cast<ssize_t>(n);
}

TEST(WriteAll, PiecesGoOnWhereAShortWriteStoppedAndAFailureLeavesItsErrno) {
  const struct {
    const char* name;
    std::vector<int> script;
    bool all_out;
    std::string written;
    int error;  // errno after a failure
  } cases[] = {
      {"whole pieces", {}, true, "abcdef", 0},
      {"short writes across the pieces", {1, 2, 1, 2}, true, "abcdef", 0},
      {"interrupted, then a would-block", {-EINTR, 3, -EAGAIN, 3}, true, "abcdef", 0},
      {"full disk in the second piece", {3, 1, -ENOSPC}, false, "abcd", ENOSPC},
      {"nothing taken counts as EIO", {2, 0}, false, "ab", EIO},
  };
  // A descriptor that can always take more, for the wait after EAGAIN.
  const posix::UniqueFd fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script = c.script;
    written.clear();
    calls = 0;
    errno = 0;
    const bool all_out = posix::write_all(fd.get(), {"abc", "", "def"}, &fake_write);
    const int error = errno;
    EXPECT_EQ(all_out, c.all_out);
    EXPECT_EQ(written, c.written);
    if (!c.all_out) {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(WriteAll, PipeWithoutReaderFailsWithEpipe) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const posix::UniqueFd write_end(ends[1]);
  { const posix::UniqueFd read_end(ends[0]); }  // the reader goes
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  errno = 0;
  const bool all_out = posix::write_all(write_end.get(), "bytes");
  const int error = errno;
  EXPECT_FALSE(all_out);
  EXPECT_EQ(error, EPIPE);
  ::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace common
