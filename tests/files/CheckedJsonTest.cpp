// The checks made before the framework's JSON parser sees bytes from a file or a server.

#include "files/CheckedJson.h"

#include <gtest/gtest.h>

#include <string>

namespace vesprel::test
{
namespace
{

// Builds depth openers followed by depth closers; for example, nested(2) is "[[]]".
std::string nested (int depth, const std::string& open = "[", const std::string& close = "]")
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

// Passes an explicit size, so bytes after an embedded NUL still reach the checker.
juce::var parse (const std::string& bytes)
{
    return parseCheckedJson (bytes.data(), bytes.size());
}

TEST (CheckedJson, AcceptsJsonWithinTheLimits)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        // An empty expected text means that the case only has to parse.
        const char* printed;
    };
    const Case cases[] {
        { "object", R"({"a": [1, {"b": "c"}]})", R"({"a": [1, {"b": "c"}]})" },
        { "text with every width of UTF-8", "{\"n\": \"\x41\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\"}",
          "{\"n\": \"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\"}" },
        { "byte-order mark skipped", "\xEF\xBB\xBF{\"a\": 1}", R"({"a": 1})" },
        { "nesting at the limit", nested (maxJsonNesting), "" },
        { "brackets inside strings do not nest", "[\"" + std::string (1000, '[') + "\"]", "" },
        { "escaped quote keeps the string open", "[\"\\\"" + std::string (1000, '{') + "\"]", "" },
        { "double quote inside a single-quoted string", "['\"', " + nested (3) + "]", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto parsed = parse (c.bytes);
        // A void result is the refusal, and ASSERT stops at the first case that is refused.
        ASSERT_FALSE (parsed.isVoid());
        if (*c.printed != 0)
        {
            // Round-trips the parsed value through the framework's printer and compares it with
            // the expected bytes read as UTF-8.
            EXPECT_EQ (juce::JSON::toString (parsed, true), juce::String::fromUTF8 (c.printed));
        }
    }
}

TEST (CheckedJson, RefusesWhatTheParserCannotBeTrustedWith)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] {
        { "one level too deep", nested (maxJsonNesting + 1) },
        { "objects too deep",
          nested (maxJsonNesting + 1, "{\"a\":", "}").insert ((size_t) (maxJsonNesting + 1) * 5, "1") },
        { "deep without closers", "{\"a\":" + std::string (2000000, '[') },
        { "stray closers buy no depth", std::string (100, ']') + nested (maxJsonNesting + 1) },
        { "single-quoted string hides no brackets", "['\"', " + nested (maxJsonNesting) + ", '\"']" },
        { "lone continuation byte", "{\"a\": \"\x80\"}" },
        { "overlong slash", "{\"a\": \"\xC0\xAF\"}" },
        { "overlong three bytes", "{\"a\": \"\xE0\x80\xAF\"}" },
        { "surrogate", "{\"a\": \"\xED\xA0\x80\"}" },
        { "above U+10FFFF", "{\"a\": \"\xF4\x90\x80\x80\"}" },
        { "invalid lead byte", "{\"a\": \"\xF8\x88\x80\x80\x80\"}" },
        { "sequence cut by the end", "{\"a\": 1}\xE2\x82" },
        { "lead byte last", "{\"a\": 1}\xC3" },
        { "NUL inside", std::string ("{\"a\": 1}\0{", 10) },
        { "UTF-16 byte-order mark", "\xFF\xFE{\0}\0" },
        { "empty", "" },
        { "byte-order mark alone", "\xEF\xBB\xBF" },
        { "not JSON", "{\"a\": " },
    };

    for (const auto& c : cases)
        EXPECT_TRUE (parse (c.bytes).isVoid()) << c.name;

    // A null pointer with a nonzero size must be refused rather than read.
    EXPECT_TRUE (parseCheckedJson (nullptr, 10).isVoid());
}

TEST (CheckedJson, Utf8CheckAgreesWithTheStandardOnEveryShortSequence)
{
    // Every one- and two-byte sequence, and every three-byte one starting with E0, ED or EF,
    // against a decoder written out from the standard's table of well-formed byte sequences.
    const auto wellFormed = [] (const juce::uint8* b, size_t n)
    {
        for (size_t i = 0; i < n;)
        {
            const auto c = b[i];
            size_t len = c < 0x80                   ? 1
                         : (c >= 0xC2 && c <= 0xDF) ? 2
                         : (c >= 0xE0 && c <= 0xEF) ? 3
                         : (c >= 0xF0 && c <= 0xF4) ? 4
                                                    : 0;
            // A byte that cannot lead, or a sequence running past n, makes the input ill-formed.
            if (len == 0 || i + len > n)
                return false;
            juce::uint8 low = 0x80, high = 0xBF;
            if (c == 0xE0)
                low = 0xA0;
            if (c == 0xED)
                high = 0x9F;
            if (c == 0xF0)
                low = 0x90;
            if (c == 0xF4)
                high = 0x8F;
            for (size_t k = 1; k < len; ++k)
            {
                const auto lo = k == 1 ? low : (juce::uint8) 0x80;
                const auto hi = k == 1 ? high : (juce::uint8) 0xBF;
                if (b[i + k] < lo || b[i + k] > hi)
                    return false;
            }
            i += len;
        }
        return true;
    };

    // Covers all 65536 pairs, each pair also as its first byte alone and behind five leads; behind
    // F0 or F4 the three bytes form a cut four-byte sequence, which both checks must refuse.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
        {
            const juce::uint8 two[] { (juce::uint8) a, (juce::uint8) b };
            // ASSERT stops at the first disagreement instead of reporting thousands.
            ASSERT_EQ (isWellFormedUtf8 (two, 2), wellFormed (two, 2)) << a << ' ' << b;
            ASSERT_EQ (isWellFormedUtf8 (two, 1), wellFormed (two, 1)) << a;

            for (const int lead : { 0xE0, 0xED, 0xEF, 0xF0, 0xF4 })
            {
                const juce::uint8 three[] { (juce::uint8) lead, (juce::uint8) a, (juce::uint8) b };
                ASSERT_EQ (isWellFormedUtf8 (three, 3), wellFormed (three, 3)) << lead << ' ' << a << ' ' << b;
            }
        }
}

} // namespace
} // namespace vesprel::test
