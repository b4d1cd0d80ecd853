// A file's bytes mapped read-only into memory, and the guard that lets
// another program cut the file under the mapping without ending this
// process.
//
// A read of a mapped page past the end of a file that another program has
// cut meanwhile (or whose disk fails) raises SIGBUS. While a MappedFile
// exists, SIGBUS has a handler of its own (the process's signals are listed
// in console/posix/terminal.h): a fault inside the mapping turns the whole
// mapping into zeros, so that the instruction, run again, reads a zero, and
// so does every later read of it (the scan under way ends over bytes that
// are no file at all), and the fault is noted: faulted() is true from then
// on, and nothing read from the mapping counts. Any other SIGBUS goes on to
// the handling there was before (the console's restoring of the terminal),
// which is back when the MappedFile goes. A system call handed the mapping's
// bytes (a write from them) raises no signal over a cut file: it fails with
// EFAULT.
//
// One mapping is guarded at a time, as the program has one thread: while one
// exists, another is not made (mapped() is false, and the caller copies the
// file instead).
#pragma once

#include <cstddef>
#include <string_view>

namespace updater::posix {

class MappedFile {
 public:
  // The first size bytes of fd. With populate, every page is set up at once
  // (for a read of the whole file) rather than one by one as first read.
  MappedFile(int fd, std::size_t size, bool populate);
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // False when the file could not be mapped (a file system without
  // mappings, no address space left, another mapping guarded).
  bool mapped() const { return mapped_; }
  std::string_view bytes() const { return {data_, size_}; }
  // The file was cut under the mapping: what was read from it is no file.
  bool faulted() const;

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace updater::posix
