#include "ui/about_chime.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace cx {
namespace {

struct Note {
  double start_s;
  double hz;
  double pan;  // 0 left .. 1 right
};

// C major from C6 upwards, walking from left to right.
constexpr std::array<Note, 4> kNotes{{
    {0.00, 1046.50, 0.30},
    {0.12, 1318.51, 0.43},
    {0.24, 1567.98, 0.57},
    {0.36, 2093.00, 0.70},
}};
constexpr double kAttackS = 0.006;   // soft start: no click
constexpr double kDecayS = 0.28;     // time constant of each note's fade
constexpr double kOvertone = 0.25;   // the octave above, for a bell-like colour
constexpr double kTailS = 0.08;      // the whole sound fades to silence at the end

}  // namespace

PcmSound synthesize_about_chime() {
  const size_t frames = kChimeFrames;
  std::vector<double> left(frames, 0.0), right(frames, 0.0);
  const double rate = kChimeSampleRate;
  for (const Note& n : kNotes) {
    const auto first = static_cast<size_t>(n.start_s * rate);
    // Equal-power panning.
    const double gain_l = std::cos(n.pan * std::numbers::pi / 2);
    const double gain_r = std::sin(n.pan * std::numbers::pi / 2);
    for (size_t i = first; i < frames; ++i) {
      const double t = static_cast<double>(i - first) / rate;
      const double envelope = std::min(1.0, t / kAttackS) * std::exp(-t / kDecayS);
      const double phase = 2 * std::numbers::pi * n.hz * t;
      const double v = envelope * (std::sin(phase) + kOvertone * std::sin(2 * phase) * std::exp(-t / 0.1));
      left[i] += gain_l * v;
      right[i] += gain_r * v;
    }
  }
  const auto tail = static_cast<size_t>(kTailS * rate);
  double peak = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double fade = i + tail >= frames ? static_cast<double>(frames - 1 - i) / static_cast<double>(tail) : 1.0;
    left[i] *= fade;
    right[i] *= fade;
    peak = std::max({peak, std::abs(left[i]), std::abs(right[i])});
  }
  PcmSound out;
  out.samples.resize(frames * kChimeChannels);
  const double scale = peak > 0 ? kChimePeak / peak : 0;
  for (size_t i = 0; i < frames; ++i) {
    out.samples[2 * i] = static_cast<int16_t>(std::lround(left[i] * scale));
    out.samples[2 * i + 1] = static_cast<int16_t>(std::lround(right[i] * scale));
  }
  return out;
}

}  // namespace cx
