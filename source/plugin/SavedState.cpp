#include "SavedState.h"

#include <cmath>

namespace vesprel::savedState
{

namespace
{
    constexpr juce::uint32 envelopeMagic = 0x21324356; // "VC2!", the framework's binary XML envelope

    /** A saved state nests two deep; anything deeper is refused before the parser sees it. */
    constexpr int deepestNesting = 64;

    /** Whether bytes, up to the first zero byte, are well-formed UTF-8 (continuation bytes in
        place, no overlong forms, no surrogates, nothing above U+10FFFF). The framework's own
        check accepts any byte where a continuation byte belongs. */
    bool isWellFormedUtf8 (const char* bytes, int size) noexcept
    {
        const auto* b = reinterpret_cast<const juce::uint8*> (bytes);
        for (int i = 0; i < size && b[i] != 0;)
        {
            const auto lead = b[i];
            int extra = 0;
            juce::uint32 code = 0, lowest = 0;
            if (lead < 0x80)      { ++i; continue; }
            else if (lead >= 0xC2 && lead <= 0xDF) { extra = 1; code = lead & 0x1Fu; lowest = 0x80; }
            else if (lead >= 0xE0 && lead <= 0xEF) { extra = 2; code = lead & 0x0Fu; lowest = 0x800; }
            else if (lead >= 0xF0 && lead <= 0xF4) { extra = 3; code = lead & 0x07u; lowest = 0x10000; }
            else return false;

            if (i + extra >= size)
                return false;
            for (int k = 1; k <= extra; ++k)
            {
                if ((b[i + k] & 0xC0) != 0x80)
                    return false;
                code = (code << 6) | (b[i + k] & 0x3Fu);
            }
            if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return false;
            i += extra + 1;
        }
        return true;
    }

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
    const int textLength = juce::jmin (storedLength, sizeInBytes - 8);
    if (! isWellFormedUtf8 (bytes + 8, textLength))
        return {};

    const auto text = juce::String::fromUTF8 (bytes + 8, textLength);

    // The framework's parser accepts a document cut off inside the root's attributes, which would
    // restore a fragment; a whole document ends with a tag. A saved state never has a document
    // type declaration, whose entities the parser would go on to expand.
    if (! text.trimEnd().endsWithChar ('>') || nestsDeeperThan (text, deepestNesting)
        || text.containsIgnoreCase ("<!DOCTYPE"))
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
