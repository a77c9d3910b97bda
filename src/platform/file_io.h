// Positioned reads and writes on one open file, for data files that stay
// open across many operations. Every call returns 0 or an error number of
// the program (platform/errors.h); nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cx {

enum class FileAccess {
  kRead,             // an existing file, read only
  kReadWrite,        // an existing file
  kReadWriteCreate,  // created when missing
};

class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Closes whatever was open first.
  int open(std::u16string_view path, FileAccess access);
  bool is_open() const { return fd_ >= 0; }
  // Takes an open descriptor over (for the platform's other ways to open).
  void adopt(int fd) {
    close();
    fd_ = fd;
  }
  // A late write error can surface here, so writers look at the result.
  int close();

  // Up to `length` bytes; `done` tells how many, fewer only at the end of
  // the file.
  int read_at(void* data, size_t length, uint64_t offset, size_t& done);
  int write_at(const void* data, size_t length, uint64_t offset, size_t& done);
  // All of it or an error: a short read gives kErrorNotFound, a short write
  // kErrorDiskFull.
  int read_exact(void* data, size_t length, uint64_t offset);
  int write_exact(const void* data, size_t length, uint64_t offset);

  int size(uint64_t& out) const;
  // Extends (with a hole where the file system allows) or cuts the file.
  int set_size(uint64_t length);
  // Reserves blocks for the range so later writes cannot run out of space;
  // kErrorNotSupported where the file system cannot.
  int allocate(uint64_t offset, uint64_t length);
  int sync();

 private:
  int fd_ = -1;
};

// Raises the soft limit on open files to the hard limit, since the disk
// thread keeps many data files open. Returns the soft limit in force after.
uint64_t raise_open_file_limit();

}  // namespace cx
