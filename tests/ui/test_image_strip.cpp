// Image strips and the status icon each torrent shows.
#include "ui/image_strip.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "ui_rows.h"

namespace cx {
namespace {

using test::row;

// A 40-pixel-wide strip cut at 16 gives two images, 0–15 and 16–31. The 8 pixels left over are
// dropped. Magenta becomes transparent: pixel (17, 3) of the strip is (1, 3) of the second image,
// while its neighbour keeps the fill colour.
TEST(ImageStrip, FileIsCutIntoImagesWithMagentaTransparent) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // RGB32 has no alpha, so any transparency must come from the magenta key.
  QImage strip(40, 16, QImage::Format_RGB32);
  strip.fill(qRgb(10, 20, 30));
  strip.setPixel(17, 3, qRgb(255, 0, 255));  // second image, (1, 3)
  const QString file = dir.filePath(QStringLiteral("tstatus.bmp"));
  ASSERT_TRUE(strip.save(file, "BMP"));

  const std::vector<QPixmap> images = load_image_strip(file, 16);
  ASSERT_EQ(images.size(), 2u);  // the 8 pixels left over make no image
  const QImage second = images[1].toImage();
  EXPECT_EQ(second.size(), QSize(16, 16));
  EXPECT_EQ(qAlpha(second.pixel(1, 3)), 0);
  EXPECT_EQ(second.pixel(2, 3), qRgb(10, 20, 30));

  // A missing file, a width larger than the strip and a width of 0 each give no images.
  EXPECT_TRUE(load_image_strip(dir.filePath(QStringLiteral("missing.bmp")), 16).empty());
  EXPECT_TRUE(load_image_strip(file, 41).empty());
  EXPECT_TRUE(load_image_strip(file, 0).empty());
  // The built-in set holds one icon per status.
  EXPECT_EQ(builtin_status_icons().size(), static_cast<size_t>(kStatusIconCount));
}

// The icon depends on state and, for some states, on completeness. Error always gives 6. Checking
// and queued checking give 2. Paused gives 3, downloading 0 and seeding 1. Queued gives 8 or 9 by
// completeness. Finished gives 7. Stopped gives 7 when complete and 2 when not.
TEST(ImageStrip, StatusIconFollowsTheState) {
  struct Case {
    TorrentState state;
    bool complete;
    int icon;
  };
  const Case cases[] = {
      {TorrentState::kError, true, 6},       {TorrentState::kChecking, false, 2},
      {TorrentState::kQueuedCheck, true, 2}, {TorrentState::kPaused, true, 3},
      {TorrentState::kDownloading, false, 0}, {TorrentState::kSeeding, true, 1},
      {TorrentState::kQueued, false, 8},     {TorrentState::kQueued, true, 9},
      {TorrentState::kFinished, true, 7},    {TorrentState::kStopped, true, 7},
      {TorrentState::kStopped, false, 2},
  };
  for (const Case& c : cases) {
    TorrentRow r = row(1, u"x", c.state);
    r.complete = c.complete;
    // Progress is kept consistent with complete: 1000 or 500 permille.
    r.progress_permille = c.complete ? 1000 : 500;
    EXPECT_EQ(status_icon_index(r), c.icon) << static_cast<int>(c.state) << " " << c.complete;
  }
}

}  // namespace
}  // namespace cx
