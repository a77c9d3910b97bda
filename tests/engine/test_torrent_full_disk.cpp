// A torrent that cannot fit on its disk: with pre-allocation the start
// itself fails with the system's text, before any download.
#include "engine/torrent_manager.h"
#include "platform/errors.h"
#include "storage/tmpfs_mount.h"
#include "torrent_fixture.h"

namespace cx {
namespace {

constexpr uint32_t kPiece = 16384;

class TorrentFullDisk : public testing_support::TorrentFixture {
 protected:
  // Mounted before the disk threads start: a thread sees the mounts of the
  // namespace it was started in.
  void SetUp() override {
    tmpfs_ = std::make_unique<test::SmallTmpfs>(128 * 1024);
    TorrentFixture::SetUp();
  }
  std::unique_ptr<test::SmallTmpfs> tmpfs_;
};

TEST_F(TorrentFullDisk, PreallocationStopsTheStartWhenTheDataCannotFit) {
  if (!tmpfs_->ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const test::SmallTmpfs& tmpfs = *tmpfs_;
  TorrentDefaults d;
  d.prealloc_space = true;
  manager_.apply_defaults(d);
  Metainfo m = make_data("big", {{"a.bin", 8 * kPiece}, {"b.bin", 8 * kPiece}}, kPiece, false);
  auto owned = std::make_unique<Torrent>(std::move(m), decode_utf8(tmpfs.path()), d, clock_.unix_seconds());
  Torrent& t = manager_.add(std::move(owned), false);
  manager_.force_start(t);
  ASSERT_TRUE(pump([&] { return t.has(state::kError); }));
  EXPECT_FALSE(t.has(state::kRunning));
  EXPECT_EQ(t.error_message, error_text(kErrorDiskFull));
  EXPECT_EQ(t.have_count(), 0u);
  ASSERT_TRUE(pump([&] { return t.layout().outstanding_jobs.load() == 0; }));
}

}  // namespace
}  // namespace cx
