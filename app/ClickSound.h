// Plays a short WAV file without blocking the window: the samples are queued on an SDL audio
// device of its own, which is closed once they have played (or when the next click starts).
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

namespace talvoro {

class ClickSound : public QObject {
    Q_OBJECT
public:
    explicit ClickSound(QObject* parent = nullptr);
    ~ClickSound() override;

    // Starts playing `wavFile` and returns at once. False (and silence) when the file is missing
    // or unreadable or no audio output can be opened.
    bool Play(const QString& wavFile);
    bool IsPlaying() const { return device_ != 0; }

private:
    void Close();

    uint32_t device_ = 0;
    bool isAudioStarted_ = false;
    QTimer closeTimer_;
};

// "sounds/cam.wav" of the program's data folder (DataFiles.h); empty when it is not there.
QString ClickSoundFile();

} // namespace talvoro
