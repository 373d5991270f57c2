// Audio sync: how one decoded block is placed against the clock of its sync source. A pure
// decision, so that the audio path only carries it out.
#pragma once

#include <cstdint>

namespace talvoro {

// Blocks within this many output samples of the clock are left as they are.
inline constexpr double kAudioSyncToleranceSamples = 50.0;

struct AudioSyncInput {
    double syncTimeSeconds = 0.0; // the sync source's time, from the start of the output
    int64_t syncPts = 0;          // output samples written so far (encoder time base)
    int64_t pendingSamples = 0;   // output samples on their way to the encoder (FIFO, resampler)
    int inputRateHz = 0;
    int outputRateHz = 0;
    int blockSamples = 0; // input samples of the block
    int syncMethod = 0;   // "async": 0 follows the clock, 1 cuts and pads, above 1 also stretches
    double driftThresholdSeconds = 0.1;
    bool isAtStart = true; // nothing of the source written to this output yet
};

enum class AudioSyncAction {
    Keep,        // write the block as it is
    Drop,        // drop `inputSamples` samples from the block's start (all: drop the block)
    Pad,         // write `inputSamples` samples of silence before the block
    Compensate,  // stretch or squeeze by `compensation` samples through the resampler
    FollowClock, // no sync method: the output's position moves on to `syncPts`
};

struct AudioSyncDecision {
    AudioSyncAction action = AudioSyncAction::Keep;
    int64_t inputSamples = 0;
    int compensation = 0;
    double deltaSamples = 0.0; // how far the output is behind the clock, output samples
    int64_t syncPts = 0;       // FollowClock: the new position

    bool operator==(const AudioSyncDecision&) const = default;
};

AudioSyncDecision DecideAudioSync(const AudioSyncInput& input);

} // namespace talvoro
