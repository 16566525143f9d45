#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vesprel
{

/** A release number "major.minor.patch", compared part by part as integers. */
struct VersionNumber
{
    int major = 0;
    int minor = 0;
    int patch = 0;

    /** Largest value one part may hold; a larger number marks a malformed version. */
    static constexpr int maxPart = 1000000;

    /** Reads "1", "1.2" or "1.2.3", with surrounding white space and one leading "v" or "V"
        allowed; missing parts are 0. Anything else (a suffix, a fourth number, a trailing dot,
        letters, a part above maxPart) gives nothing. */
    static std::optional<VersionNumber> parse (const juce::String& text);

    friend bool operator<(const VersionNumber& a, const VersionNumber& b) noexcept
    {
        if (a.major != b.major)
            return a.major < b.major;
        if (a.minor != b.minor)
            return a.minor < b.minor;
        return a.patch < b.patch;
    }

    friend bool operator== (const VersionNumber& a, const VersionNumber& b) noexcept
    {
        return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
    }
};

} // namespace vesprel
