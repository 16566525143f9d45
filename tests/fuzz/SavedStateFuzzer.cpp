// libFuzzer harness of the saved-state reader alone: no processor, no message loop, only the
// framework's core, so it runs many times faster than the processor's harness. Whatever the
// bytes, a state that is read has the expected root, and after the repairs no PARAM holds a value
// that is not a finite number and the version attributes are gone. Built only with VESPREL_STATE_FUZZER (see
// tests/CMakeLists.txt).
#include "plugin/SavedState.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const int n = (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max() - 16);

    // An odd first byte: the rest is the XML text, given a correct envelope, so that the fuzzer
    // reaches the text checks and the parser without first having to find the envelope.
    juce::MemoryBlock block;
    if (n > 0 && (data[0] & 1) != 0)
    {
        block.append ("VC2!", 4);
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (n - 1));
        block.append (&length, 4);
        block.append (data + 1, (size_t) n - 1);
        block.append ("", 1);
    }
    else
    {
        block.append (data, (size_t) n);
    }

    auto state = vesprel::savedState::read (block.getData(), (int) block.getSize(), "VESPREL");
    if (state == nullptr)
        return 0;

    if (! state->hasTagName ("VESPREL"))
    {
        std::fprintf (stderr, "saved-state fuzzer: read a state with the root %s\n", state->getTagName().toRawUTF8());
        std::abort();
    }

    vesprel::savedState::repair (*state,
                                 [] (const juce::String& id) -> std::optional<double>
                                 {
        if (id == "mix")
            return 0.5;
        return std::nullopt;
    });
    for (auto* child : state->getChildWithTagNameIterator ("PARAM"))
    {
        if (child->hasAttribute ("value") && ! std::isfinite (child->getDoubleAttribute ("value")))
        {
            std::fprintf (stderr, "saved-state fuzzer: a non-finite value survived the repairs\n");
            std::abort();
        }
    }
    if (state->hasAttribute ("stateVersion") || state->hasAttribute ("pluginVersion"))
    {
        std::fprintf (stderr, "saved-state fuzzer: the version attributes survived the repairs\n");
        std::abort();
    }
    return 0;
}
