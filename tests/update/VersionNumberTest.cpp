/*
 * Checks VersionNumber::parse against a table of accepted and refused strings. It checks that
 * operator< orders versions by major, then minor, then patch, as numbers. It also checks that
 * readVersionDocument reports an own version that parse refuses.
 */
#include "update/VersionNumber.h"
#include "update/VersionDocument.h"

#include <gtest/gtest.h>

namespace vesprel
{
namespace
{

struct VersionCase
{
    const char* text;
    bool readable;
    VersionNumber expected;
};

// Per this table: one optional v or V is accepted, and so is whitespace around the text. One to
// three parts are accepted, with missing parts read as 0, and leading zeros are ignored. A part
// above 1000000 is refused. So are suffixes, a fourth part, empty parts and inner spaces.
const VersionCase versionCases[] = {
    { "1.1.1", true, { 1, 1, 1 } },
    { "v1.1.2", true, { 1, 1, 2 } },
    { "V2.0.0", true, { 2, 0, 0 } },
    { "  1.2.3 \t", true, { 1, 2, 3 } },
    { "1.1", true, { 1, 1, 0 } },
    { "7", true, { 7, 0, 0 } },
    { "0.1000000.0", true, { 0, 1000000, 0 } },
    { "01.02.03", true, { 1, 2, 3 } },
    { "2.0.0-beta", false, {} },
    { "1.1.1.1", false, {} },
    { "1.2.", false, {} },
    { "1.", false, {} },
    { ".1.2", false, {} },
    { "1..2", false, {} },
    { "1.x.2", false, {} },
    { "abc", false, {} },
    { "vv1.0.0", false, {} },
    { "v", false, {} },
    { "", false, {} },
    { "1.1000001.0", false, {} },
    { "99999999999999999999", false, {} },
    { "1. 2.3", false, {} },
    { "1.2.3 4", false, {} },
};

TEST (UpdateVersionNumber, ReadsTheThreePartsAndRefusesEverythingElse)
{
    for (const auto& c : versionCases)
    {
        const auto parsed = VersionNumber::parse (c.text);
        EXPECT_EQ (parsed.has_value(), c.readable) << '"' << c.text << '"';

        // The parts are compared only when both sides agree the text is readable, so a wrong
        // readability gives one failure, not two.
        if (parsed && c.readable)
        {
            EXPECT_TRUE (*parsed == c.expected) << '"' << c.text << '"';
        }
    }
}

TEST (UpdateVersionNumber, ComparesMajorThenMinorThenPatchAsIntegers)
{
    // Pairs such as 1.1.1 < 1.1.10 and 1.2.0 < 1.10.0 would fail under a text comparison, so they
    // pin down numeric ordering.
    const VersionNumber ordered[] = { { 1, 1, 0 }, { 1, 1, 1 }, { 1, 1, 10 }, { 1, 2, 0 }, { 1, 10, 0 }, { 2, 0, 0 } };

    for (size_t i = 0; i + 1 < std::size (ordered); ++i)
    {
        EXPECT_TRUE (ordered[i] < ordered[i + 1]) << i;
        EXPECT_FALSE (ordered[i + 1] < ordered[i]) << i;
    }

    const VersionNumber same { 1, 1, 1 };
    EXPECT_FALSE (same < same);
}

TEST (UpdateVersionDocument, AnUnreadableOwnVersionIsReportedAsSuch)
{
    const auto result = readVersionDocument (R"({"version": "1.2.0"})", "1.2-local", "https://vendor.test/");

    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "own version unreadable");
}

} // namespace
} // namespace vesprel
