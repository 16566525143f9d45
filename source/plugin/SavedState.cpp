#include "SavedState.h"

#include "files/CheckedJson.h"

#include <algorithm>
#include <cmath>

namespace vesprel::savedState
{

namespace
{
constexpr juce::uint32 envelopeMagic = 0x21324356; // "VC2!", the framework's binary XML envelope

/** A saved state nests two deep; anything deeper is refused before the parser sees it. */
constexpr int deepestNesting = 64;

/** Whether elements nest deeper than limit. The framework's parser recurses once per level,
    so a corrupt or hostile state nested a few hundred thousand deep would overflow the
    calling thread's stack. Counts tags only, which is exact for the framework's own output
    (it escapes '<' inside attribute values). */
bool nestsDeeperThan (const juce::String& text, int limit) noexcept
{
    int depth = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '<')
        {
            const auto next = p[1];
            if (next == '/')
                --depth;
            else if (next != '?' && next != '!' && ++depth > limit)
                return true;
        }
        else if (c == '/' && p[1] == '>')
        {
            --depth;
        }
    }
    return false;
}

/** Whether a processing instruction ("<?…") follows the leading XML declaration. The framework's
    parser never returns from an element whose content has one followed by text
    ("<A><?p?>x</A>"); a saved state has none, as the framework writes the declaration alone and
    escapes '<' everywhere else. */
bool hasInstructionAfterDeclaration (const juce::String& text)
{
    auto rest = text.trimStart();
    if (rest.startsWith ("<?"))
        rest = rest.fromFirstOccurrenceOf ("?>", false, false);
    return rest.contains ("<?");
}
}

std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes, juce::StringRef rootTag)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != envelopeMagic)
        return {};

    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (storedLength <= 0)
        return {};

    // The framework's XML parser steps over malformed UTF-8 by its lead bytes alone and can read
    // past the end of the text; a saved state is always valid UTF-8, so anything else is refused.
    // The text is read up to its first zero byte, as the framework reads it.
    const int textLength = juce::jmin (storedLength, sizeInBytes - 8);
    const auto* textStart = bytes + 8;
    if (! isWellFormedUtf8 (textStart, (size_t) (std::find (textStart, textStart + textLength, '\0') - textStart)))
        return {};

    const auto text = juce::String::fromUTF8 (bytes + 8, textLength);

    // The framework's parser accepts a document cut off inside the root's attributes, which would
    // restore a fragment; a whole document ends with a tag. A saved state never has a document
    // type declaration, whose entities the parser would go on to expand.
    if (! text.trimEnd().endsWithChar ('>') || nestsDeeperThan (text, deepestNesting)
        || text.containsIgnoreCase ("<!DOCTYPE") || hasInstructionAfterDeclaration (text))
        return {};

    auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->hasTagName (rootTag))
        return {};
    return xml;
}

void repair (juce::XmlElement& state, const std::function<std::optional<double> (const juce::String& id)>& defaultFor)
{
    state.removeAttribute ("stateVersion");
    state.removeAttribute ("pluginVersion");

    for (auto* child : state.getChildWithTagNameIterator ("PARAM"))
    {
        if (std::isfinite (child->getDoubleAttribute ("value")))
            continue;

        if (const auto value = defaultFor (child->getStringAttribute ("id")))
            child->setAttribute ("value", *value);
        else
            child->removeAttribute ("value");
    }
}

} // namespace vesprel::savedState
