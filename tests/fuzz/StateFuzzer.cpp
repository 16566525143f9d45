// libFuzzer harness for the saved state: any bytes given to setStateInformation must leave every
// parameter finite and inside its range, the controller map inside -1…127, and the processor able
// to process audio into finite samples. Built only with VESPREL_STATE_FUZZER (see tests/CMakeLists.txt).
#include "plugin/VesprelProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
void fail (const char* what, const juce::String& detail)
{
    std::fprintf (stderr, "state fuzzer: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

vesprel::VesprelProcessor& processor()
{
    static juce::ScopedJuceInitialiser_GUI juceInit;
    static auto instance = []
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        auto p = std::make_unique<vesprel::VesprelProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        p->prepareToPlay (48000.0, 128);
        return p;
    }();
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = processor();
    p.setStateInformation (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));

    for (auto* id : vesprel::allParameterIds)
    {
        auto* param = p.getParameterTree().getParameter (id);
        const float v = p.getParameterTree().getRawParameterValue (id)->load();
        const auto range = param->getNormalisableRange();
        if (! std::isfinite (v) || v < range.start || v > range.end)
            fail ("parameter out of range:", juce::String (id) + " = " + juce::String (v));
    }
    for (int slot = 0; slot < vesprel::MidiLearn::numSlots; ++slot)
    {
        const int cc = p.getMidiLearn().getController (slot);
        if (cc < -1 || cc > 127)
            fail ("controller out of range:", juce::String (cc));
    }

    juce::AudioBuffer<float> audio (2, 128);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, std::sin (0.05f * (float) (i + 7 * ch)));
    juce::MidiBuffer midi;
    p.processBlock (audio, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (ch, i)))
                fail ("non-finite output after restoring a state", {});
    return 0;
}
