/*
 * Wraps one POSIX descriptor as a move-only FileHandle whose reads and writes use pread and pwrite
 * at explicit offsets, so no shared file position is involved. Calls check that a descriptor is
 * open, reject ranges past the largest off_t, retry on EINTR and map errno through
 * error_from_errno. The exact variants build on read_at and write_at and turn short transfers into
 * errors.
 */
#include "platform/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/files.h"

namespace cx {
namespace {

static_assert(sizeof(off_t) == 8, "data files need 64-bit offsets");

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

int last_error() { return error_from_errno(errno); }

// Compares length with the room left instead of adding, so the sum cannot wrap: with offset
// kMaxOffset - 10, a length of 20 fails while 10 passes.
bool range_fits(uint64_t offset, uint64_t length) {
  return offset <= kMaxOffset && length <= kMaxOffset - offset;
}

}  // namespace

FileHandle::~FileHandle() { close(); }

// The moved-from handle is left at -1, so its destructor closes nothing.
FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int FileHandle::open(std::u16string_view path, FileAccess access) {
  close();
  int flags = O_CLOEXEC;
  switch (access) {
    case FileAccess::kRead:
      flags |= O_RDONLY;
      break;
    case FileAccess::kReadWrite:
      flags |= O_RDWR;
      break;
    case FileAccess::kReadWriteCreate:
      flags |= O_RDWR | O_CREAT;
      break;
  }
  const std::string native = native_path(path);
  int fd;
  do {
    // Mode 0666 applies only when O_CREAT creates the file, and the umask narrows it.
    fd = ::open(native.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  fd_ = fd;
  return kErrorNone;
}

int FileHandle::close() {
  if (fd_ < 0) return kErrorNone;
  int fd = fd_;
  // Cleared before the call, so a failed close never leaves a descriptor that a second close would
  // hit.
  fd_ = -1;
  // On Linux the descriptor is gone even when close reports EINTR, so it is
  // never retried.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return kErrorNone;
}

int FileHandle::read_at(void* data, size_t length, uint64_t offset, size_t& done) {
  done = 0;
  if (fd_ < 0) return kErrorInvalidHandle;
  if (!range_fits(offset, length)) return kErrorInvalidParameter;
  auto* p = static_cast<char*>(data);
  while (done < length) {
    ssize_t n = ::pread(fd_, p + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // 0 means end of file, so the loop stops with done short of length.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return kErrorNone;
}

int FileHandle::write_at(const void* data, size_t length, uint64_t offset, size_t& done) {
  done = 0;
  if (fd_ < 0) return kErrorInvalidHandle;
  if (!range_fits(offset, length)) return kErrorInvalidParameter;
  const auto* p = static_cast<const char*>(data);
  while (done < length) {
    ssize_t n = ::pwrite(fd_, p + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes that did go out are reported through `done`; the caller sees
      // the error.
      return last_error();
    }
    // A write of zero bytes stops the loop rather than retrying forever.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return kErrorNone;
}

int FileHandle::read_exact(void* data, size_t length, uint64_t offset) {
  size_t done = 0;
  if (int e = read_at(data, length, offset, done)) return e;
  return done == length ? kErrorNone : kErrorNotFound;
}

int FileHandle::write_exact(const void* data, size_t length, uint64_t offset) {
  size_t done = 0;
  if (int e = write_at(data, length, offset, done)) return e;
  return done == length ? kErrorNone : kErrorDiskFull;
}

int FileHandle::size(uint64_t& out) const {
  out = 0;
  if (fd_ < 0) return kErrorInvalidHandle;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return last_error();
  out = static_cast<uint64_t>(st.st_size);
  return kErrorNone;
}

int FileHandle::set_size(uint64_t length) {
  if (fd_ < 0) return kErrorInvalidHandle;
  // A length above the off_t maximum would turn negative in the cast.
  if (length > kMaxOffset) return kErrorFileTooLarge;
  int r;
  do {
    r = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  return r == 0 ? kErrorNone : last_error();
}

int FileHandle::allocate(uint64_t offset, uint64_t length) {
  if (fd_ < 0) return kErrorInvalidHandle;
  // fallocate refuses a zero length, so an empty range succeeds here without the call.
  if (length == 0) return kErrorNone;
  if (!range_fits(offset, length)) return kErrorFileTooLarge;
  int r;
  do {
    // Mode 0 also grows the file size when the range reaches past the end.
    r = ::fallocate(fd_, 0, static_cast<off_t>(offset), static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  if (r == 0) return kErrorNone;
  return errno == EOPNOTSUPP || errno == ENOSYS ? kErrorNotSupported : last_error();
}

int FileHandle::sync() {
  if (fd_ < 0) return kErrorInvalidHandle;
  // fdatasync flushes the data and the metadata needed to read it back.
  return ::fdatasync(fd_) == 0 ? kErrorNone : last_error();
}

uint64_t raise_open_file_limit() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  // Only raises the soft limit up to the hard one; when setrlimit fails, the old soft limit is
  // reported.
  if (lim.rlim_cur < lim.rlim_max) {
    struct rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  // RLIM_INFINITY maps to the largest uint64_t.
  return lim.rlim_cur == RLIM_INFINITY ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(lim.rlim_cur);
}

}  // namespace cx
