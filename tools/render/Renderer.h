#pragma once

#include "RenderOptions.h"

#include <atomic>
#include <functional>

namespace vesprel::render
{

/** The automatic tail: the output goes on after the input until it has stayed below
    autoTailQuietDb for autoTailQuietSeconds, and never beyond autoTailMaxSeconds. */
inline constexpr double autoTailQuietDb = -90.0;
inline constexpr double autoTailQuietSeconds = 1.0;
inline constexpr double autoTailMaxSeconds = 60.0;

/** One rendered file. */
struct RenderResult
{
    bool ok = false;
    juce::String error;
    juce::int64 framesWritten = 0;
    juce::int64 inputFrames = 0;
    int latencySamples = 0;
    double sampleRate = 0.0;
    int channels = 0;
};

/** How far a render is: an estimate of the fraction done (the automatic tail's length is known
    only at its end) and the seconds of audio processed so far. Called on the rendering thread. */
using Progress = std::function<void (double fraction, double audioSeconds)>;

/** Renders job.input through a VesprelProcessor of its own with these settings (from
    resolveSettings) into job.output. The output is written to a temporary file beside it and moved
    into place only when complete, so a failed or interrupted render never leaves a half-written
    file. tailSeconds: none for the automatic tail. When stop becomes true the render ends as a
    failure, with nothing written. Safe to call on several threads at once. */
RenderResult renderJob (const RenderJob& job, const std::vector<ParameterSetting>& settings,
                        std::optional<double> tailSeconds, int blockSize, const Progress& progress = {},
                        const std::atomic<bool>* stop = nullptr);

} // namespace vesprel::render
