/*
 * Checks that resolveRedirect turns a Location header into an absolute address, resolved against
 * the address that answered.
 */
#include "update/DocumentFetch.h"

#include <gtest/gtest.h>

namespace vesprel
{
namespace
{

TEST (UpdateRedirect, LocationsResolveAgainstTheAnsweringAddress)
{
    // Absolute locations keep their own scheme. A "//" location borrows the answering scheme, and
    // a "/" location keeps host and port. A bare name replaces the last path segment and drops the
    // query. Surrounding spaces and CR are trimmed.
    const struct
    {
        const char* from;
        const char* location;
        const char* expected;
    } cases[] = {
        { "https://a.test/x/y.json", "https://b.test/z.json", "https://b.test/z.json" },
        { "https://a.test/x/y.json", "HTTP://b.test/z.json", "HTTP://b.test/z.json" },
        { "https://a.test/x/y.json", "ftp://b.test/z", "ftp://b.test/z" },
        { "https://a.test/x/y.json", "//b.test/z.json", "https://b.test/z.json" },
        { "https://a.test:8443/x/y.json", "/z.json", "https://a.test:8443/z.json" },
        { "https://a.test/x/y.json?q=1", "z.json", "https://a.test/x/z.json" },
        { "https://a.test", "z.json", "https://a.test/z.json" },
        { "https://a.test/x/y.json", "  /z.json\r", "https://a.test/z.json" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (resolveRedirect (c.from, c.location), juce::String (c.expected)) << c.from << " + " << c.location;
}

} // namespace
} // namespace vesprel
