#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

extern char** environ;

namespace cx {
namespace {

std::mutex g_children_mutex;
std::vector<pid_t> g_children;  // guarded by g_children_mutex

}  // namespace

int spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return EINVAL;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) {
    if (a.find('\0') != std::string::npos) return EINVAL;
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) return e;
  int e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Sockets and files of the engine stay ours: a listening socket left in
  // a child would keep the port after the client ends.
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  if (e == 0) e = posix_spawnattr_init(&attr);
  if (e == 0) {
    // The child starts with default signal handling and its own process
    // group, so that a terminal's Ctrl-C meant for us does not reach it.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    e = posix_spawnp(&pid, args.front(), &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (e == 0) {
      std::lock_guard<std::mutex> hold(g_children_mutex);
      g_children.push_back(pid);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  reap_spawned();
  return e;
}

size_t reap_spawned() {
  std::lock_guard<std::mutex> hold(g_children_mutex);
  std::erase_if(g_children, [](pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
  return g_children.size();
}

}  // namespace cx
