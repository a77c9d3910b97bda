/*
 * Plays 16-bit PCM sounds on the default audio output through a Qt Multimedia sink, or does
 * nothing in builds without audio. Output keeps the sample bytes, the QBuffer reading them and the
 * sink together, so the data lives as long as the sink reads it. play stops the previous sound
 * first, and the destructor stops playback.
 */
#include "ui/sound_player.h"

#ifdef CORVEXIA_HAVE_AUDIO
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#endif

namespace cx {

#ifdef CORVEXIA_HAVE_AUDIO
struct SoundPlayer::Output {
  QByteArray bytes;
  QBuffer buffer;
  std::unique_ptr<QAudioSink> sink;
};
#else
struct SoundPlayer::Output {};
#endif

SoundPlayer::SoundPlayer(QObject* parent) : QObject(parent), output_(std::make_unique<Output>()) {}

SoundPlayer::~SoundPlayer() { stop(); }

#ifdef CORVEXIA_HAVE_AUDIO

bool SoundPlayer::play(const PcmSound& sound) {
  // Stopping first closes the buffer, so it can be given new data and reopened.
  stop();
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull() || sound.samples.empty()) return false;
  QAudioFormat format;
  format.setSampleRate(sound.sample_rate);
  format.setChannelCount(sound.channels);
  format.setSampleFormat(QAudioFormat::Int16);
  // A sample rate or channel count the device rejects gives false; nothing is converted.
  if (!device.isFormatSupported(format)) return false;
  // A sink is made per format and device; the same sound again reuses it.
  if (!output_->sink || output_->sink->format() != format) {
    output_->sink = std::make_unique<QAudioSink>(device, format);
  }
  // The samples are copied into `bytes`, so the buffer reads data owned here and not the caller's
  // sound.
  output_->bytes = QByteArray(reinterpret_cast<const char*>(sound.samples.data()),
                              static_cast<qsizetype>(sound.samples.size() * sizeof(int16_t)));
  output_->buffer.setData(output_->bytes);
  output_->buffer.open(QIODevice::ReadOnly);
  output_->sink->start(&output_->buffer);
  // False when the sink reports an error right after starting.
  return output_->sink->error() == QAudio::NoError;
}

void SoundPlayer::stop() {
  if (output_->sink) output_->sink->stop();
  if (output_->buffer.isOpen()) output_->buffer.close();
}

bool SoundPlayer::playing() const {
  return output_->sink && output_->sink->state() == QAudio::ActiveState;
}

#else

// Without audio support play reports failure and the other calls do nothing.
bool SoundPlayer::play(const PcmSound&) { return false; }
void SoundPlayer::stop() {}
bool SoundPlayer::playing() const { return false; }

#endif

}  // namespace cx
