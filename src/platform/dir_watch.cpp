/*
 * Wraps one non-blocking inotify descriptor watching a single folder; fired drains every queued
 * event and reports whether there were any.
 */
#include "platform/dir_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include "platform/files.h"

namespace cx {

DirWatch::~DirWatch() { close(); }

void DirWatch::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  dir_.clear();
}

bool DirWatch::watch(const std::u16string& dir) {
  close();
  if (dir.empty()) return true;
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  // IN_ONLYDIR makes the watch fail when the path is not a folder.
  const uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;
  if (::inotify_add_watch(fd_, native_path(dir).c_str(), mask) < 0) {
    close();
    return false;
  }
  dir_ = dir;
  return true;
}

bool DirWatch::fired() {
  if (fd_ < 0) return false;
  bool any = false;
  // Reads end with -1 once the non-blocking queue is empty; any positive read means events were
  // queued.
  alignas(inotify_event) char buffer[4096];
  while (::read(fd_, buffer, sizeof buffer) > 0) any = true;
  return any;
}

}  // namespace cx
