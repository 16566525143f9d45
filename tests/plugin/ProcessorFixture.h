#pragma once

#include "plugin/VesprelProcessor.h"

#include <gtest/gtest.h>

namespace vesprel::test
{

/** JUCE's message manager lives for the whole test run (see JuceTestEnvironment.cpp, a gtest
    global environment, so it is torn down before static destruction). Tests that need it call
    this to say so. */
inline void juceEnvironment()
{
    jassert (juce::MessageManager::getInstanceWithoutCreating() != nullptr);
}

/** A processor built as a plug-in wrapper builds it (so the "Init" preset is applied). */
inline std::unique_ptr<VesprelProcessor>
makeProcessorInWrapper (juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_VST3)
{
    juceEnvironment();
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto p = std::make_unique<VesprelProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

/** A processor in a wrapper whose engine has the same decoherence phase as `other`'s: instances
    stagger their decoherence stages' level-2 work by their index modulo 4, and differently
    staggered instances agree only to float rounding. For tests that compare two instances bit
    for bit. */
inline std::unique_ptr<VesprelProcessor> makeProcessorLike (const VesprelProcessor& other)
{
    auto p = makeProcessorInWrapper();
    while (p->getEngine().instanceIndex() % 4 != other.getEngine().instanceIndex() % 4)
        p = makeProcessorInWrapper();
    return p;
}

inline void setParameter (VesprelProcessor& p, const char* id, float valueInOwnUnits)
{
    auto* param = p.getParameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (valueInOwnUnits));
}

inline float parameterValue (VesprelProcessor& p, const char* id)
{
    return p.getParameterTree().getRawParameterValue (id)->load();
}

} // namespace vesprel::test
