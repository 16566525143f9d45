#pragma once

#include "RenderOptions.h"

#include <functional>

namespace vesprel::render
{

/** Renders a file through a VesprelProcessor without a host. */
struct RenderResult
{
    bool ok = false;
    juce::String error;
    juce::int64 framesWritten = 0;
    int latencySamples = 0;
    double sampleRate = 0.0;
    int channels = 0;
};

using Progress = std::function<void (double fraction)>;

/** The output is written to a temporary file beside OUTPUT and moved into place only when
    complete, so a failed or interrupted render never leaves a half-written file. */
RenderResult renderFile (const RenderOptions& options, const juce::var& userPresets, const Progress& progress = {});

} // namespace vesprel::render
