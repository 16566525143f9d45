#include "VesprelEditor.h"
#include "plugin/VesprelProcessor.h"

namespace
{
juce::AudioProcessorEditor* makeEditor (vesprel::VesprelProcessor& processor)
{
    return new vesprel::VesprelEditor (processor);
}
} // namespace

// The entry point every plug-in wrapper calls. It lives with the editor so that the processor's
// own library never depends on the window and the page.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vesprel::VesprelProcessor (makeEditor);
}
