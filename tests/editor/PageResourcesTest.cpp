// The page served from memory: every file under its name and type, and the log lines.

#include "EditorTestSupport.h"

#include "editor/PageResources.h"
#include "editor/VesprelEditor.h"

namespace vesprel::test
{
namespace
{

using PageResourcesTest = EditorTest;

// Every path the page can ask for, with the file name its log line carries and its bare type; "/"
// and "/index.html" both name index.html.
TEST_F (PageResourcesTest, EveryPageFileWithItsType)
{
    struct Case
    {
        const char* path;
        const char* name;
        const char* mime;
    };
    const Case cases[] {
        { "/", "index.html", "text/html" },
        { "/index.html", "index.html", "text/html" },
        { "/vesprel.css", "vesprel.css", "text/css" },
        { "/js/base.js", "js/base.js", "text/javascript" },
        { "/js/menu.js", "js/menu.js", "text/javascript" },
        { "/js/controles.js", "js/controles.js", "text/javascript" },
        { "/js/panneaux.js", "js/panneaux.js", "text/javascript" },
        { "/js/app.js", "js/app.js", "text/javascript" },
        { "/js/ondes.js", "js/ondes.js", "text/javascript" },
        { "/js/dispositions.js", "js/dispositions.js", "text/javascript" },
        { "/plaque.jpg", "plaque.jpg", "image/jpeg" },
        { "/fonts/jost.woff2", "fonts/jost.woff2", "font/woff2" },
        { "/fonts/inter.woff2", "fonts/inter.woff2", "font/woff2" },
        { "/juce/index.js", "juce/index.js", "text/javascript" },
        { "/juce/check_native_interop.js", "juce/check_native_interop.js", "text/javascript" },
    };

    const auto sourceFolder = juce::File (VESPREL_TEST_SOURCE_UI_DIR);

    for (const auto& c : cases)
    {
        const auto resource = VesprelEditor::resourceFor (c.path);
        ASSERT_TRUE (resource.has_value()) << c.path;
        const juce::String mime (c.mime);
        // Text types get a charset appended and others stay bare, so "text/css" is expected as
        // "text/css; charset=utf-8" while "image/jpeg" is unchanged.
        EXPECT_EQ (resource->mimeType, mime.startsWith ("text/") ? mime + "; charset=utf-8" : mime) << c.path;
        // More than 1000 bytes, so an empty or truncated resource fails here.
        EXPECT_GT (resource->data.size(), 1000u) << c.path;
        // logTexts drops each line's first 21 characters (the time stamp), so a lookup's last line
        // reads "resource " and the name.
        EXPECT_EQ (lastLogText(), "resource " + juce::String (c.name));

        // The page's own files are served byte for byte as they are in the source folder.
        const auto source = sourceFolder.getChildFile (c.name);
        // Names not found under the source folder are checked only for type, size and log line.
        if (source.existsAsFile())
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (source.loadFileAsData (bytes));
            EXPECT_EQ (resource->data.size(), bytes.getSize()) << c.name;
            EXPECT_EQ (0, std::memcmp (resource->data.data(), bytes.getData(), bytes.getSize())) << c.name;
        }
    }

    // One fewer file than cases, because "/" and "/index.html" are the same file.
    EXPECT_EQ (pageFiles().size(), std::size (cases) - 1);
    // The first 15 bytes of the root page, compared without regard to case, must open with
    // "<!doctype html".
    EXPECT_TRUE (
        juce::String::fromUTF8 (reinterpret_cast<const char*> (VesprelEditor::resourceFor ("/")->data.data()), 15)
            .startsWithIgnoreCase ("<!doctype html"));
}

TEST_F (PageResourcesTest, UnlistedNamesAreMissingWithALogLine)
{
    // A name that is not listed, one in the wrong case, a folder, and a path climbing out of the
    // root all fail the lookup.
    for (const auto* path : { "/grain.png", "/JS/APP.JS", "/js/", "/../index.html" })
    {
        // Counting the lines first shows that each failed lookup adds exactly two: the request,
        // then the 404.
        const auto before = logTexts().size();
        EXPECT_FALSE (VesprelEditor::resourceFor (path).has_value()) << path;

        const auto lines = logTexts();
        ASSERT_EQ (lines.size(), before + 2) << path;
        // The logged name is the path without its leading slash, e.g. "/JS/APP.JS" gives
        // "JS/APP.JS".
        const auto name = juce::String (path).substring (1);
        EXPECT_EQ (lines[before], "resource " + name);
        EXPECT_EQ (lines[before + 1], "resource 404 " + name);
    }
}

} // namespace
} // namespace vesprel::test
