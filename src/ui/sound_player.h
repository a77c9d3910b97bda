// Plays a sound of plain samples on the default audio output. Where there
// is no output (no sound server, a machine without audio, a build without
// Qt Multimedia), playing does nothing and says so by its result.
//
// Threads: GUI thread; the audio output pulls the samples on its own.
#pragma once

#include <QObject>
#include <memory>

#include "ui/about_chime.h"

namespace cx {

class SoundPlayer : public QObject {
  Q_OBJECT
 public:
  explicit SoundPlayer(QObject* parent = nullptr);
  ~SoundPlayer() override;

  // Starts `sound` from its beginning, cutting off what was playing. False
  // when there is no audio output to play it on.
  bool play(const PcmSound& sound);
  void stop();
  bool playing() const;

 private:
  struct Output;
  std::unique_ptr<Output> output_;
};

}  // namespace cx
