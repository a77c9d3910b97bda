// The About box's chime: the samples it is made of, and clicking the icon
// where there is no audio output.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ui/about_chime.h"
#include "ui/sound_player.h"
#include "ui/tray_about_box.h"

namespace cx {
namespace {

double rms(const std::vector<int16_t>& s, size_t channel, size_t from, size_t to) {
  double sum = 0;
  for (size_t f = from; f < to; ++f) sum += double(s[2 * f + channel]) * s[2 * f + channel];
  return std::sqrt(sum / double(to - from));
}

// Sign changes of one channel in a stretch: twice the tone's frequency
// times its length for a clean tone.
int crossings(const std::vector<int16_t>& s, size_t channel, size_t from, size_t to) {
  int n = 0;
  for (size_t f = from + 1; f < to; ++f) {
    if ((s[2 * (f - 1) + channel] < 0) != (s[2 * f + channel] < 0)) ++n;
  }
  return n;
}

TEST(AboutChime, FormatLengthAndLevel) {
  const PcmSound c = synthesize_about_chime();
  EXPECT_EQ(c.sample_rate, 44100);
  EXPECT_EQ(c.channels, 2);
  ASSERT_EQ(c.samples.size() % 2, 0u);
  const double seconds = double(c.frames()) / c.sample_rate;
  EXPECT_GE(seconds, 1.0);
  EXPECT_LE(seconds, 2.0);
  // Loud enough to hear on both sides, never at full scale.
  int peak = 0;
  for (int16_t v : c.samples) peak = std::max(peak, std::abs(int(v)));
  EXPECT_EQ(peak, kChimePeak);
  EXPECT_LT(peak, 32767);
  for (size_t ch : {0u, 1u}) EXPECT_GT(rms(c.samples, ch, 0, c.frames() / 2), 2000.0) << ch;
  // Soft at both ends: no click when it starts or stops.
  for (size_t ch : {0u, 1u}) {
    EXPECT_LT(std::abs(int(c.samples[ch])), 200) << ch;
    EXPECT_LT(std::abs(int(c.samples[c.samples.size() - 2 + ch])), 200) << ch;
  }
  // It rings out: the last tenth is much quieter than the first half.
  EXPECT_LT(rms(c.samples, 0, c.frames() * 9 / 10, c.frames()), rms(c.samples, 0, 0, c.frames() / 2) / 8);
  // No jumps between neighbouring samples that a sine of these notes
  // could not make (a sign of wrapped or clipped values).
  int biggest_step = 0;
  for (size_t i = 2; i < c.samples.size(); ++i) {
    biggest_step = std::max(biggest_step, std::abs(int(c.samples[i]) - int(c.samples[i - 2])));
  }
  EXPECT_LT(biggest_step, kChimePeak / 2);
  EXPECT_EQ(synthesize_about_chime().samples, c.samples) << "the same sound every time";
}

TEST(AboutChime, FirstNoteIsItsTone) {
  // Before the second note comes in (at 120 ms) only the first sounds:
  // about 1046.5 Hz, counted by its sign changes over 20..110 ms.
  const PcmSound c = synthesize_about_chime();
  const size_t from = 44100 * 20 / 1000, to = 44100 * 110 / 1000;
  const double hz = crossings(c.samples, 0, from, to) / 2.0 / (double(to - from) / 44100);
  EXPECT_NEAR(hz, 1046.5, 20);
  // Later notes are higher: the stretch after the last one starts crosses more often.
  const size_t late = 44100 * 400 / 1000;
  EXPECT_GT(crossings(c.samples, 1, late, late + (to - from)), crossings(c.samples, 1, from, to));
}

TEST(AboutBoxSound, ClickingTheIconWithoutAudioOutputDoesNotFail) {
  // No sound server is reachable: whatever the machine has, the test
  // process sees no default output.
  qputenv("PULSE_SERVER", "unix:/nonexistent/pulse");
  AboutBox box;
  box.show();
  QSignalSpy clicks(box.canvas(), &AboutCanvas::icon_clicked);
  QTest::mouseClick(box.canvas(), Qt::LeftButton, {}, AboutCanvas::icon_rect().center());
  QTest::mouseClick(box.canvas(), Qt::LeftButton, {}, AboutCanvas::icon_rect().center());
  QTest::mouseClick(box.canvas(), Qt::LeftButton, {}, QPoint(200, 150));  // not the icon
  QTest::mouseClick(box.canvas(), Qt::RightButton, {}, AboutCanvas::icon_rect().center());
  EXPECT_EQ(clicks.count(), 2);
  EXPECT_FALSE(box.chime_playing());
  box.reject();
  EXPECT_FALSE(box.isVisible());
  EXPECT_FALSE(box.chime_playing());
  SoundPlayer player;
  EXPECT_FALSE(player.play(PcmSound{})) << "nothing to play";
}

}  // namespace
}  // namespace cx
