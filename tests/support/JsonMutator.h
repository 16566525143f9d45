#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <string>

namespace vesprel::test
{

/** Seeded documents for the JSON readers' fuzz tests: random bytes, byte-level mutations of a
    valid document (unknown verdict), and documents whose verdict is known: a valid document made
    up at random (readable), one with a value nested far too deep, and one with malformed UTF-8
    in a string (both unreadable). The seed goes into every failure message. */
class JsonMutator
{
public:
    enum class Verdict
    {
        unknown,
        readable,
        unreadable
    };

    struct Document
    {
        std::string bytes;
        Verdict verdict = Verdict::unknown;
        juce::var value; ///< what a readable document holds
        juce::String kind;
    };

    /** base: a valid JSON object of the reader's own kind; maxBytes: the reader's size limit. */
    JsonMutator (juce::int64 seedToUse, juce::var baseObject, size_t maxBytesToUse)
        : seed (seedToUse),
          random (seedToUse),
          base (std::move (baseObject)),
          maxBytes (maxBytesToUse)
    {
        baseText = juce::JSON::toString (base, false).toStdString();
    }

    Document next()
    {
        switch (random.nextInt (6))
        {
            case 0: return randomBytes();
            case 1:
            case 2: return mutatedBytes();
            case 3: return deeplyNested();
            case 4: return malformedUtf8();
            default: return madeUp();
        }
    }

    const juce::int64 seed;

private:
    Document randomBytes()
    {
        std::string b ((size_t) random.nextInt (200), '\0');
        for (auto& c : b)
            c = (char) random.nextInt (256);
        return { b, Verdict::unknown, {}, "random bytes" };
    }

    Document mutatedBytes()
    {
        static const std::string junk[] = { "[",
                                            "]",
                                            "{",
                                            "}",
                                            "\"",
                                            "'",
                                            "\\",
                                            ",",
                                            ":",
                                            "\\u",
                                            "\\ud800",
                                            "\xC3",
                                            "\xFF",
                                            "\xED\xA0\x80",
                                            "\xF4\x90\x80\x80",
                                            "\xC0\xAF",
                                            std::string ("\0", 1),
                                            "1e999",
                                            "-",
                                            "null",
                                            "\xEF\xBB\xBF" };
        auto b = baseText;
        for (int edits = 1 + random.nextInt (8); --edits >= 0 && ! b.empty();)
        {
            const auto at = (size_t) random.nextInt ((int) b.size());
            switch (random.nextInt (5))
            {
                case 0: b[at] = (char) random.nextInt (256); break;
                case 1: b.resize (at); break;
                case 2: b.erase (at, (size_t) random.nextInt (16)); break;
                case 3: b.insert (at, junk[random.nextInt ((int) std::size (junk))]); break;
                default:
                    b.insert (at, std::string ((size_t) random.nextInt (2000), random.nextBool() ? '[' : '{'));
                    break;
            }
        }
        return { b.substr (0, maxBytes), Verdict::unknown, {}, "mutated bytes" };
    }

    /** The base object with one more member nested deeper than any reader accepts. */
    Document deeplyNested()
    {
        const auto room = maxBytes - juce::jmin (maxBytes, baseText.size() + 16);
        const auto depth =
            (size_t) juce::jlimit (65, (int) juce::jmax ((size_t) 65, room / 6), 65 + random.nextInt (200000));
        std::string open, close;
        for (size_t i = 0; i < depth; ++i)
        {
            const bool array = random.nextBool();
            open += array ? "[" : "{\"k\":";
            close += array ? ']' : '}';
        }
        std::reverse (close.begin(), close.end());
        auto b = baseText;
        b.insert (b.size() - 1, ", \"deep\": " + open + "1" + close);
        if (random.nextBool())
            b.resize (b.size() - close.size() / 2 - 1); // left open: the parser would still recurse
        return { b, Verdict::unreadable, {}, "nested " + juce::String ((int) depth) + " deep" };
    }

    /** The base object with one more member whose name carries a malformed sequence. */
    Document malformedUtf8()
    {
        static const char* const sequences[] = { "\x80",
                                                 "\xC3",
                                                 "\xC3(",
                                                 "\xC0\xAF",
                                                 "\xE0\x80\xAF",
                                                 "\xED\xA0\x80",
                                                 "\xF4\x90\x80\x80",
                                                 "\xF8\x88\x80\x80\x80",
                                                 "\xFE",
                                                 "\xE2\x82" };
        auto b = baseText;
        b.insert (b.size() - 1,
                  std::string (", \"bad") + sequences[random.nextInt ((int) std::size (sequences))] + "\": 1");
        return { b, Verdict::unreadable, {}, "malformed UTF-8" };
    }

    /** A valid object made up at random: strings with any character, numbers, nesting within the limit. */
    Document madeUp()
    {
        auto* object = new juce::DynamicObject();
        juce::var document (object);
        for (int i = random.nextInt (6); --i >= 0;)
            object->setProperty (randomText(), madeUpValue (1 + random.nextInt (60)));
        // Keep the reader's own members too, so that what it takes from the document is exercised.
        if (auto* b = base.getDynamicObject())
            for (const auto& p : b->getProperties())
                if (random.nextBool())
                    object->setProperty (p.name, p.value);
        const auto text = juce::JSON::toString (document, random.nextBool()).toStdString();
        if (text.size() > maxBytes)
            return madeUp();
        return { text, Verdict::readable, juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size())),
                 "made up" };
    }

    juce::var madeUpValue (int depthLeft)
    {
        switch (depthLeft <= 1 ? random.nextInt (4) : random.nextInt (6))
        {
            case 0: return random.nextInt (1000000) - 500000;
            case 1: return random.nextDouble() * 1.0e6;
            case 2: return randomText();
            case 3: return random.nextBool();
            case 4:
            {
                juce::Array<juce::var> array;
                for (int i = random.nextInt (3); --i >= 0;)
                    array.add (madeUpValue (depthLeft - 1));
                array.add (madeUpValue (depthLeft - 1));
                return array;
            }
            default:
            {
                auto* o = new juce::DynamicObject();
                o->setProperty (randomText(), madeUpValue (depthLeft - 1));
                return juce::var (o);
            }
        }
    }

    juce::String randomText()
    {
        static const juce::juce_wchar alphabet[] { 'a',  'Z',  ' ',  '"',  '\\',   '[',     '{',
                                                   '\'', 0x01, '\n', 0xE9, 0x20AC, 0x1F3B5, 0xFFFD };
        juce::String t ("n");
        for (int i = random.nextInt (12); --i >= 0;)
            t += juce::String::charToString (alphabet[random.nextInt ((int) std::size (alphabet))]);
        return t;
    }

    juce::Random random;
    juce::var base;
    std::string baseText;
    size_t maxBytes;
};

} // namespace vesprel::test
