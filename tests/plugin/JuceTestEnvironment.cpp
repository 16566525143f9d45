#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
/** Starts JUCE (message manager, timers, async updates) before the first test and shuts it down
    after the last one, while the rest of the program is still intact. A function-local static
    would be destroyed at exit after other statics JUCE's shutdown still uses. */
class JuceTestEnvironment final : public testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

const auto* const environment = testing::AddGlobalTestEnvironment (new JuceTestEnvironment);
}
