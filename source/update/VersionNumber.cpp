#include "VersionNumber.h"

namespace vesprel
{

namespace
{
bool isAsciiDigit (juce::juce_wchar c) noexcept
{
    return c >= '0' && c <= '9';
}

/** Reads one run of decimal digits at p; fails on no digit or a value above maxPart.
    The value is bounded while it is read, so a long run of digits cannot overflow. */
std::optional<int> readPart (juce::String::CharPointerType& p)
{
    if (! isAsciiDigit (*p))
        return std::nullopt;

    int value = 0;

    while (isAsciiDigit (*p))
    {
        value = value * 10 + static_cast<int> (*p - '0');

        if (value > VersionNumber::maxPart)
            return std::nullopt;

        ++p;
    }

    return value;
}
} // namespace

std::optional<VersionNumber> VersionNumber::parse (const juce::String& text)
{
    auto trimmed = text.trim();

    if (trimmed.startsWithChar ('v') || trimmed.startsWithChar ('V'))
        trimmed = trimmed.substring (1);

    auto p = trimmed.getCharPointer();
    int parts[3] = { 0, 0, 0 };

    for (int i = 0; i < 3; ++i)
    {
        const auto part = readPart (p);

        if (! part)
            return std::nullopt;

        parts[i] = *part;

        if (p.isEmpty())
            return VersionNumber { parts[0], parts[1], parts[2] };

        // Only a dot may follow a number, and only while there is a part left to read.
        if (*p != '.' || i == 2)
            return std::nullopt;

        ++p;
    }

    return std::nullopt;
}

} // namespace vesprel
