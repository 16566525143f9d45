#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

namespace vesprel::savedState
{

/** The document inside the framework's binary envelope ("VC2!", a little-endian length, the
    UTF-8 text), or nullptr when the bytes are not a whole, well-formed saved state with the root
    tag rootTag. A stored length larger than the data reads what is there. Needs nothing but the
    framework's core, so it can be exercised without a processor or a message loop. Any thread. */
std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes, juce::StringRef rootTag);

/** The repairs a read state gets before it reaches the parameter tree: the version attributes
    are dropped, and a PARAM whose value is not a finite number takes defaultFor (id), or loses
    its value when defaultFor has none (an id this version does not know). */
void repair (juce::XmlElement& state, const std::function<std::optional<double> (const juce::String& id)>& defaultFor);

} // namespace vesprel::savedState
