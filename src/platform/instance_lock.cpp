#include "platform/instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/paths.h"
#include "platform/files.h"

namespace cx {
namespace {

// Open-file-description locks: like flock they belong to the open file, not
// the process, so two opens in one process exclude each other too; unlike
// flock they can be queried (F_OFD_GETLK) without being taken, which lets
// a tool ask whether a client runs without ever making one fail to start.
struct flock whole_file(short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 0;
  return l;
}

std::string lock_path(std::u16string_view settings_dir) {
  return native_path(path_join(settings_dir, kInstanceLockFileName));
}

}  // namespace

InstanceLock::~InstanceLock() { release(); }

int InstanceLock::acquire(std::u16string_view settings_dir) {
  release();
  const int fd = ::open(lock_path(settings_dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  struct flock l = whole_file(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &l) != 0) {
    const int e = errno == EACCES || errno == EAGAIN ? EWOULDBLOCK : errno;
    ::close(fd);
    return e;
  }
  fd_ = fd;
  return 0;
}

void InstanceLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool instance_lock_held(std::u16string_view settings_dir) {
  const int fd = ::open(lock_path(settings_dir).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A read lock is enough to ask: it conflicts only with a writer's lock.
  struct flock l = whole_file(F_RDLCK);
  const bool held = ::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

}  // namespace cx
