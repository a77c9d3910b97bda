// The local channel's socket file and the output-file writer of the
// automation channel.
#include "platform/local_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <future>

#include "foundation/text_encoding.h"
#include "platform/files.h"
#include "platform/instance_lock.h"

namespace cx {
namespace {

class ChannelDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cx-chan-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(ChannelDir, OneServerPerPathAndStaleSocketsAreReplaced) {
  const std::string path = dir_ + "/c.sock";
  auto bound = [](uint32_t) { return 16u; };
  {
    LocalChannelServer a;
    ASSERT_EQ(a.open(path, bound), 0);
    LocalChannelServer b;
    EXPECT_EQ(b.open(path, bound), EADDRINUSE);
    EXPECT_TRUE(std::filesystem::exists(path));  // still a's
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  // A socket left behind by a killed process answers nobody.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  LocalChannelServer c;
  EXPECT_EQ(c.open(path, bound), 0);
  c.close();

  // Anything but a socket at the path is never replaced.
  ASSERT_TRUE(write_whole_file(decode_utf8(path), "mine"));
  EXPECT_EQ(c.open(path, bound), EEXIST);
  EXPECT_EQ(read_whole_file(decode_utf8(path)), "mine");
}

// Settings folders of every length get a socket that a sender finds, with
// or without a runtime folder: a folder whose own path leaves no room for
// the socket's name used to get none, and then nothing kept a second client
// from starting on it.
TEST_F(ChannelDir, EverySettingsFolderGetsAReachableSocket) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = runtime ? runtime : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  for (size_t length : {20u, 94u, 107u, 300u}) {
    std::string folder = dir_;
    while (folder.size() + 1 < length) folder += "/" + std::string(std::min<size_t>(length - folder.size() - 1, 60), 'd');
    if (folder == dir_) folder += "/d";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    const std::string path = local_channel_path(decode_utf8(folder));
    SCOPED_TRACE(path);
    ASSERT_FALSE(path.empty()) << length;
    EXPECT_LT(path.size(), sizeof(sockaddr_un{}.sun_path));
    EXPECT_EQ(local_channel_path(decode_utf8(folder + "/")), path);  // the same folder, the same name
    LocalChannelServer server;
    ASSERT_EQ(server.open(path, [](uint32_t) { return 16u; }), 0);
    const std::vector<uint8_t> payload = {1, 2, 3};
    auto sent = std::async(std::launch::async, [&] { return send_local_message(path, 7, payload, 3000); });
    while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      server.serve(50, [](const LocalMessage& m) { return std::optional<int32_t>(static_cast<int32_t>(m.payload.size())); });
    }
    EXPECT_EQ(sent.get().result, 3);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::filesystem::remove_all(folder);
  }
  if (runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
}

TEST_F(ChannelDir, TheInstanceLockAdmitsOneHolderAndIsSeenWithoutBeingTaken) {
  const std::u16string folder = decode_utf8(dir_);
  EXPECT_FALSE(instance_lock_held(folder));
  {
    InstanceLock first;
    ASSERT_EQ(first.acquire(folder), 0);
    InstanceLock second;
    EXPECT_EQ(second.acquire(folder), EWOULDBLOCK);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(instance_lock_held(folder));
    EXPECT_EQ(second.acquire(folder), EWOULDBLOCK);  // asking did not take it either
  }
  EXPECT_FALSE(instance_lock_held(folder));
  InstanceLock again;
  EXPECT_EQ(again.acquire(folder), 0);
  // A folder that is not there: the rule cannot be checked, and says so.
  InstanceLock nowhere;
  EXPECT_EQ(nowhere.acquire(decode_utf8(dir_ + "/missing")), ENOENT);
}

TEST_F(ChannelDir, MessagesAreBoundedBeforeTheyAreRead) {
  const std::string path = dir_ + "/c.sock";
  LocalChannelServer server;
  ASSERT_EQ(server.open(path, [](uint32_t tag) { return tag == 1 ? 8u : 0u; }), 0);
  std::vector<uint32_t> seen;
  auto exchange = [&](uint32_t tag, std::vector<uint8_t> payload) {
    auto f = std::async(std::launch::async, [=] { return send_local_message(path, tag, payload, 2000); });
    while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      server.serve(20, [&](const LocalMessage& m) -> std::optional<int32_t> {
        seen.push_back(static_cast<uint32_t>(m.payload.size()));
        return static_cast<int32_t>(m.payload.size()) * -1;
      });
    }
    return f.get();
  };
  EXPECT_EQ(exchange(1, std::vector<uint8_t>(8)).result, -8);
  EXPECT_EQ(exchange(1, {}).result, 0);
  const SendResult too_long = exchange(1, std::vector<uint8_t>(9));
  EXPECT_FALSE(too_long.result);
  EXPECT_EQ(too_long.error, SendError::kRefused);
  EXPECT_FALSE(exchange(2, {}).result);  // a tag nobody takes
  EXPECT_EQ(seen, (std::vector<uint32_t>{8, 0}));

  server.close();
  EXPECT_EQ(send_local_message(path, 1, {}, 500).error, SendError::kNoServer);
}

TEST_F(ChannelDir, SendersOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  const std::string path = dir_ + "/c.sock";
  LocalChannelServer server;
  ASSERT_EQ(server.open(path, [](uint32_t) { return 8u; }), 0);
  // Past the file mode, so that the credentials check is what refuses.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const SendResult r = send_local_message(path, 1, {}, 2000);
    ::_exit(r.result ? 1 : r.error == SendError::kRefused ? 0 : 2);
  }
  int handled = 0;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    server.serve(20, [&](const LocalMessage&) -> std::optional<int32_t> {
      ++handled;
      return 0;
    });
  }
  ASSERT_TRUE(WIFEXITED(status));
  // Root of a user namespace cannot become a user it has not mapped.
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot switch to another user here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(handled, 0);
}

TEST_F(ChannelDir, OutputFilesMustExistBeOursAndNotBeLinks) {
  const std::u16string file = decode_utf8(dir_ + "/out");
  ASSERT_TRUE(write_whole_file(file, "0123456789"));
  EXPECT_TRUE(write_existing_own_file(file, "abc"));
  EXPECT_EQ(read_whole_file(file), "abc3456789");  // written from the start, not truncated

  EXPECT_FALSE(write_existing_own_file(decode_utf8(dir_ + "/missing"), "x"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
  ASSERT_EQ(::symlink((dir_ + "/out").c_str(), (dir_ + "/link").c_str()), 0);
  EXPECT_FALSE(write_existing_own_file(decode_utf8(dir_ + "/link"), "x"));
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(write_existing_own_file(decode_utf8(dir_ + "/fifo"), "x"));  // and does not block
  EXPECT_FALSE(write_existing_own_file(decode_utf8(dir_), "x"));
}

}  // namespace
}  // namespace cx
