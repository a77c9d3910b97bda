// The About box's chime: a short rising arpeggio of decaying sine tones,
// computed when it is wanted rather than shipped as a file. Plain samples,
// no Qt: the player in sound_player.* hands them to the audio device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cx {

inline constexpr int kChimeSampleRate = 44100;
inline constexpr int kChimeChannels = 2;
// About 1.4 s: four notes 120 ms apart, each ringing out.
inline constexpr int kChimeFrames = kChimeSampleRate * 7 / 5;
// The loudest sample, well below full scale, so that the sum of the notes
// never clips and the chime is not louder than the desktop's own sounds.
inline constexpr int kChimePeak = 22000;

// 16-bit signed samples, left and right interleaved.
struct PcmSound {
  int sample_rate = kChimeSampleRate;
  int channels = kChimeChannels;
  std::vector<int16_t> samples;
  std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

// The same samples on every call.
PcmSound synthesize_about_chime();

}  // namespace cx
