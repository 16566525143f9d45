#include "CheckedJson.h"

#include <cstring>
#include <limits>

namespace vesprel
{

bool isWellFormedUtf8 (const void* data, size_t size) noexcept
{
    const auto* b = static_cast<const juce::uint8*> (data);
    for (size_t i = 0; i < size;)
    {
        const auto lead = b[i];
        size_t extra = 0;
        juce::uint32 code = 0, lowest = 0;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        else if (lead >= 0xC2 && lead <= 0xDF)
        {
            extra = 1;
            code = lead & 0x1Fu;
            lowest = 0x80;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            extra = 2;
            code = lead & 0x0Fu;
            lowest = 0x800;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            extra = 3;
            code = lead & 0x07u;
            lowest = 0x10000;
        }
        else
            return false;

        if (extra >= size - i)
            return false;
        for (size_t k = 1; k <= extra; ++k)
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

bool jsonNestsDeeperThan (const void* data, size_t size, int limit) noexcept
{
    // The framework's parser also takes strings in single quotes: a double quote inside one must
    // not hide the brackets that follow it.
    const auto* c = static_cast<const char*> (data);
    int depth = 0;
    char quote = 0;
    for (size_t i = 0; i < size; ++i)
    {
        if (quote != 0)
        {
            if (c[i] == '\\')
                ++i; // whatever is escaped, a quote included, stays inside the string
            else if (c[i] == quote)
                quote = 0;
        }
        else if (c[i] == '"' || c[i] == '\'')
        {
            quote = c[i];
        }
        else if (c[i] == '[' || c[i] == '{')
        {
            if (++depth > limit)
                return true;
        }
        else if ((c[i] == ']' || c[i] == '}') && depth > 0)
        {
            --depth; // stray closers never buy depth for later openers
        }
    }
    return false;
}

juce::var parseCheckedJson (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
    {
        bytes += 3;
        size -= 3;
    }

    // A NUL would end the text early for the framework's strings: what follows it would go unread.
    if (size == 0 || size > (size_t) std::numeric_limits<int>::max() || std::memchr (bytes, 0, size) != nullptr
        || ! isWellFormedUtf8 (bytes, size) || jsonNestsDeeperThan (bytes, size, maxJsonNesting))
        return {};

    return juce::JSON::parse (juce::String::fromUTF8 (bytes, (int) size));
}

juce::var parseCheckedJson (const juce::MemoryBlock& bytes)
{
    return parseCheckedJson (bytes.getData(), bytes.getSize());
}

} // namespace vesprel
