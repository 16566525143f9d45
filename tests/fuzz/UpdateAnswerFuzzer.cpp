// libFuzzer harness for the update server's answer: any body must be read without a crash, give
// one of the documented errors or a result whose download address lies under the site root, and
// "not a JSON object" when it is not one. Built only with VESPREL_STATE_FUZZER.
#include "files/CheckedJson.h"
#include "update/VersionDocument.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void fail (const char* what, const juce::String& detail = {})
{
    std::fprintf (stderr, "update answer fuzzer: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    namespace errors = vesprel::updateErrors;
    const juce::String siteRoot ("https://vendor.test/");

    const auto result = vesprel::readVersionDocument (juce::MemoryBlock (data, size), "1.1.1", siteRoot);

    if (result.ok)
    {
        if (result.error.isNotEmpty() || ! result.download.startsWith (siteRoot))
            fail ("a readable answer leads outside the site:", result.download);
    }
    else if (result.error != errors::notAnObject && result.error != errors::emptyAnswer
             && ! result.error.startsWith (errors::versionUnreadable))
    {
        fail ("an error outside the documented ones:", result.error);
    }

    if (size > 0 && vesprel::parseCheckedJson (data, size).getDynamicObject() == nullptr
        && result.error != errors::notAnObject)
        fail ("an answer that is not an object was not refused as one:", result.error);
    return 0;
}
