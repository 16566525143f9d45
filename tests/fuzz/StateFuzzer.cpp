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

/** One processor for the whole run, never destroyed: libFuzzer leaves through exit(), and the
    framework's own shutdown must not race the static destructors. */
vesprel::VesprelProcessor& processor()
{
    static auto* instance = []
    {
        new juce::ScopedJuceInitialiser_GUI();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        auto* p = new vesprel::VesprelProcessor();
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
    const int n = (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max() - 16);

    // An odd first byte: the rest is the XML text, given a correct envelope, so that a fuzzer
    // without coverage of the framework still reaches the parser and the restore rules.
    if (n > 0 && (data[0] & 1) != 0)
    {
        juce::MemoryBlock block;
        block.append ("VC2!", 4);
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (n - 1));
        block.append (&length, 4);
        block.append (data + 1, (size_t) n - 1);
        block.append ("", 1);
        p.setStateInformation (block.getData(), (int) block.getSize());
    }
    else
    {
        p.setStateInformation (data, n);
    }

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
