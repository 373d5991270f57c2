/*
 * Plays a WAV by loading it with SDL, queueing all its samples on a newly opened audio device and
 * unpausing it, then arms a single-shot timer sized to the clip to close the device later. Play
 * and Close share the device id and a flag for the one use of SDL's audio subsystem this object
 * holds. Close releases both, and runs before each new play, on every failure and from the
 * destructor.
 */
#include "ClickSound.h"

#include <QFile>
#include <QFileInfo>

#include <SDL.h>

#include "DataFiles.h"

namespace talvoro {

ClickSound::ClickSound(QObject* parent) : QObject(parent) {
    closeTimer_.setSingleShot(true);
    connect(&closeTimer_, &QTimer::timeout, this, &ClickSound::Close);
}

ClickSound::~ClickSound() {
    Close();
}

bool ClickSound::Play(const QString& wavFile) {
    // Cutting off a click still sounding releases its device and subsystem use before new ones are
    // taken.
    Close();
    if (wavFile.isEmpty() || !QFileInfo(wavFile).isFile()) {
        return false;
    }
    // The player starts and stops SDL's audio too; the subsystem counts its users.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return false;
    }
    isAudioStarted_ = true;
    SDL_AudioSpec spec{};
    Uint8* samples = nullptr;
    Uint32 length = 0;
    const QByteArray path = QFile::encodeName(wavFile);
    if (SDL_LoadWAV(path.constData(), &spec, &samples, &length) == nullptr) {
        Close();
        return false;
    }
    device_ = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
    const bool isQueued = device_ != 0 && SDL_QueueAudio(device_, samples, length) == 0;
    SDL_FreeWAV(samples);
    if (!isQueued) {
        Close();
        return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    const int bytesPerSecond =
        spec.freq * spec.channels * static_cast<int>(SDL_AUDIO_BITSIZE(spec.format) / 8);
    // Example: 44100 Hz, two channels, 16 bits make 176400 bytes a second, so 88200 bytes of
    // samples play for 500 ms; a zero rate leaves only the slack.
    const int playMs = bytesPerSecond > 0 ? static_cast<int>(1000LL * length / bytesPerSecond) : 0;
    // Some slack for the device's own buffer before it is closed.
    closeTimer_.start(playMs + 250);
    return true;
}

void ClickSound::Close() {
    closeTimer_.stop();
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    if (isAudioStarted_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        isAudioStarted_ = false;
    }
}

QString ClickSoundFile() {
    return QFile::decodeName(FindDataFile(kClickSoundFile).c_str());
}

} // namespace talvoro
