// What the simulated encoder was asked, as its frames record it: the
// commands the tests look for, the cards it was asked to write, and a wait
// for the service looking for the next card of a request for several.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "EncoderSimulator.h"

inline constexpr uint8_t WriteCommand = 0xEC;
inline constexpr uint8_t ReadWithSerialCommand = 0x53;

inline bool IsCommand(const std::vector<uint8_t> &frame, uint8_t command)
{
    return frame.size() > 2 && frame[2] == command;
}

// Waits, frame by frame, until the encoder is looked at for another card
// after a card was written on it.
inline bool LooksForTheNextCard(const en24sim::EncoderSimulator &encoder)
{
    for (size_t seen = 1; encoder.WaitForFrames(seen, std::chrono::seconds(30)); ++seen) {
        const auto frames = encoder.Frames();
        const auto write = std::find_if(frames.begin(), frames.end(), [](const auto &frame) {
            return IsCommand(frame, WriteCommand);
        });
        if (std::any_of(write, frames.end(),
                        [](const auto &frame) { return IsCommand(frame, ReadWithSerialCommand); }))
            return true;
    }
    return false;
}

// How many cards the encoder was asked to write.
inline size_t WritesOn(const en24sim::EncoderSimulator &encoder)
{
    const auto frames = encoder.Frames();
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [](const auto &frame) {
        return IsCommand(frame, WriteCommand);
    }));
}
