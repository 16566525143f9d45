// The editor without a window: boot guard, overlay, reload, the page's events, the log and the
// window's size rules. The web view itself needs a screen and is exercised end to end.

#include "EditorTestSupport.h"

#include <unistd.h>

#include "editor/VesprelEditor.h"

#include <regex>

namespace vesprel::test
{
namespace
{

// Fixture with an editor built without a window, whose boot guard count is started as the page
// being asked for would start it.
class EditorWindowTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        editor = std::make_unique<VesprelEditor> (*processor, *checker, links.launcher());
        editor->pageAskedFor(); // what making the web view does on a screen
    }

    void TearDown() override
    {
        editor.reset();
        EditorTest::TearDown();
    }

    // Calls the timer callback directly, so each call is one 500 ms tick without waiting.
    void tick (int times)
    {
        for (int i = 0; i < times; ++i)
            editor->timerCallback();
    }

    std::unique_ptr<VesprelEditor> editor;
};

TEST_F (EditorWindowTest, OpensBootingWithItsLogLine)
{
    EXPECT_EQ (logTexts()[0], "open: Vesprel " VESPREL_TEST_PROJECT_VERSION " VST3 in "
                                  + juce::String (juce::PluginHostType().getHostDescription()) + " on "
                                  + juce::SystemStats::getOperatingSystemName());
    EXPECT_FALSE (editor->isPageAlive());
    EXPECT_FALSE (editor->isOverlayShown());
    // 12 ticks of 500 ms make the six seconds of the boot guard.
    EXPECT_EQ (editor->getBootTicksLeft(), 12);
    EXPECT_EQ (editor->getTimerInterval(), 500);
    EXPECT_EQ (editor->getWebView(), nullptr) << "no browser before the editor is on screen";
    EXPECT_EQ (editor->getWidth(), 440);
    EXPECT_EQ (editor->getHeight(), 760);
}

TEST_F (EditorWindowTest, GuardFiresOnTheTwelfthTick)
{
    // Eleven ticks show nothing. The twelfth shows the overlay with the guard message over the
    // whole editor, logs the line and stops the timer.
    tick (11);
    EXPECT_FALSE (editor->isOverlayShown());
    EXPECT_TRUE (editor->isTimerRunning());

    tick (1);
    EXPECT_TRUE (editor->isOverlayShown());
    EXPECT_EQ (editor->getOverlay().overlayMessage, VesprelEditor::bootGuardMessage);
    EXPECT_EQ (lastLogText(), "boot guard: no vesprelInit within 6 s");
    EXPECT_FALSE (editor->isTimerRunning());
    EXPECT_EQ (editor->getOverlay().getBounds(), editor->getLocalBounds());
}

TEST_F (EditorWindowTest, GuardWaitsUntilThePageIsAskedFor)
{
    // A host that makes the editor and shows it long afterwards.
    editor = std::make_unique<VesprelEditor> (*processor, *checker, links.launcher());
    const auto linesBefore = logTexts().size();

    // 40 ticks, 20 s, before pageAskedFor leave the count untouched at 12 and write no log line.
    tick (40);
    EXPECT_FALSE (editor->isOverlayShown());
    EXPECT_TRUE (editor->isTimerRunning());
    EXPECT_EQ (editor->getBootTicksLeft(), 12);
    EXPECT_EQ (logTexts().size(), linesBefore) << "no boot guard line before the page was asked for";

    editor->pageAskedFor();
    tick (11);
    EXPECT_FALSE (editor->isOverlayShown());
    tick (1);
    EXPECT_TRUE (editor->isOverlayShown()) << "six seconds from the moment the page was asked for";
    EXPECT_EQ (lastLogText(), "boot guard: no vesprelInit within 6 s");
}

TEST (EditorNavigation, OnlyThePagesOwnAddressesLoad)
{
    const auto root = juce::WebBrowserComponent::getResourceProviderRoot();
    struct Case
    {
        juce::String url;
        bool allowed;
    };
    // Only the resource provider root and pages under it load. Other hosts, file, about and
    // javascript addresses and an empty address are refused. So is a host that starts with the
    // root's text and goes on with more domain characters.
    const Case cases[] {
        { root, true },
        { root + "index.html", true },
        { root + "index.html#about", true },
        { "https://quellmark.example/", false },
        { "file:///etc/passwd", false },
        { "about:blank", false },
        { "javascript:alert(1)", false },
        { root.trimCharactersAtEnd ("/") + ".evil.example/", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (VesprelEditor::Navigateur::isPageAddress (c.url), c.allowed) << c.url;
}

TEST_F (EditorWindowTest, PageErrorShowsAtOnceAndPausesTheGuard)
{
    struct Case
    {
        const char* payload;
        const char* pageMessage;
    };
    // A line break in the message becomes a space; a payload without a message member, or one that
    // is not an object, reports "unknown error".
    const Case cases[] {
        { R"({"message": "TypeError: x is undefined"})", "TypeError: x is undefined" },
        { R"({"message": "boom\n2026-01-01T00:00:00  alive"})", "boom 2026-01-01T00:00:00  alive" },
        { R"({})", "unknown error" },
        { R"("just text")", "unknown error" },
        { R"(null)", "unknown error" },
    };

    for (const auto& c : cases)
    {
        // Each case restarts from a reload and spends 3 of the 12 ticks, so the count stands at 9
        // when the error arrives.
        editor->reloadAsked();
        tick (3);
        editor->pageReportedError (juce::JSON::parse (juce::String (c.payload)));

        const auto expected = VesprelEditor::pageErrorMessage (c.pageMessage);
        EXPECT_TRUE (editor->isOverlayShown()) << c.payload;
        EXPECT_EQ (editor->getOverlay().overlayMessage, expected) << c.payload;
        EXPECT_EQ (lastLogText(), "ui error: " + juce::String (c.pageMessage)) << c.payload;

        tick (30);
        EXPECT_EQ (editor->getOverlay().overlayMessage, expected) << "the guard never replaces the page's message";
        // After 30 more ticks the count is still 9 and the timer still runs: the error pauses the
        // countdown rather than ending it.
        EXPECT_EQ (editor->getBootTicksLeft(), 9);
        EXPECT_TRUE (editor->isTimerRunning());
    }
}

TEST_F (EditorWindowTest, ReloadRestartsTheGuard)
{
    tick (12);
    ASSERT_TRUE (editor->isOverlayShown());

    // The overlay's reload button restores the booting state: overlay hidden, page not alive,
    // count back to 12 at 500 ms.
    editor->getOverlay().reloadButton.onClick();

    EXPECT_EQ (lastLogText(), "reload asked");
    EXPECT_FALSE (editor->isOverlayShown());
    EXPECT_FALSE (editor->isPageAlive());
    EXPECT_EQ (editor->getBootTicksLeft(), 12);
    EXPECT_EQ (editor->getTimerInterval(), 500);

    tick (12);
    EXPECT_TRUE (editor->isOverlayShown()) << "the full six seconds again";
}

TEST_F (EditorWindowTest, InitBringsThePageAliveFromAnyState)
{
    const std::function<void()> states[] {
        [] {},                                             // booting
        [&] { tick (12); },                                // guard fired
        [&] { editor->pageReportedError (juce::var()); },  // page error
        [&] { editor->getBridge().call ("vesprelInit"); }, // alive already
        [&]
        {
        editor->getBridge().call ("vesprelInit");
        editor->pageReportedError (juce::var());
        },
        };

    // Each state starts from a reload. vesprelInit must then leave the page alive, the overlay
    // hidden, the count at 0 and the timer at 42 ms, and schedule the alive step, whatever came
    // before.
    for (size_t i = 0; i < std::size (states); ++i)
    {
        editor->reloadAsked();
        states[i]();

        const auto init = editor->getBridge().call ("vesprelInit");
        EXPECT_TRUE (init.getDynamicObject() != nullptr) << "state " << i;
        EXPECT_TRUE (editor->isPageAlive()) << "state " << i;
        EXPECT_FALSE (editor->isOverlayShown()) << "state " << i;
        EXPECT_EQ (editor->getBootTicksLeft(), 0) << "state " << i;
        EXPECT_EQ (editor->getTimerInterval(), 42) << "state " << i;
        EXPECT_EQ (lastLogText(), "alive") << "state " << i;
        EXPECT_TRUE (editor->isUiAliveScheduled());
    }

    tick (100); // alive, but no web view on screen: nothing to do
    EXPECT_FALSE (editor->isOverlayShown());
}

TEST_F (EditorWindowTest, BootEventWritesOneLine)
{
    struct Case
    {
        const char* payload;
        const char* line;
    };
    // The line joins the user agent, with each control character turned into a space, and the four
    // probes. Each probe prints 1 only for a JSON true; a number, a string, a missing member or a
    // non-object payload give 0.
    const Case cases[] {
        { R"({"ua": "Mozilla/5.0 AppleWebKit/605.1.15", "s15": true, "s154": true, "s16": true, "s164": false})",
          "page: Mozilla/5.0 AppleWebKit/605.1.15 | WebKit probes s15=1 s154=1 s16=1 s164=0" },
        { R"({"ua": "A\nB\r\u007fC", "s15": 1, "s16": "true"})",
          "page: A B  C | WebKit probes s15=0 s154=0 s16=0 s164=0" },
        { R"([])", "page:  | WebKit probes s15=0 s154=0 s16=0 s164=0" },
    };

    for (const auto& c : cases)
    {
        const auto before = logTexts().size();
        editor->pageBooted (juce::JSON::parse (juce::String (c.payload)));
        EXPECT_EQ (logTexts().size(), before + 1) << c.payload;
        EXPECT_EQ (lastLogText(), juce::String (c.line));
    }
}

TEST_F (EditorWindowTest, OverlayPaintsAndLaysOutAtEverySize)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> button;
    };
    // The button is always 180 by 32 and centred across: at 440 wide x is (440 - 180) / 2 = 130,
    // at 331 it is 75, and below 180 wide it goes negative, down to -90 at zero width.
    const Case cases[] {
        { 440, 760, { 130, 424, 180, 32 } }, { 331, 571, { 75, 329, 180, 32 } }, { 55, 55, { -63, 71, 180, 32 } },
        { 1, 1, { -90, 44, 180, 32 } },      { 0, 0, { -90, 44, 180, 32 } },
    };

    auto& overlay = editor->getOverlay();
    overlay.overlayMessage = VesprelEditor::bootGuardMessage;

    for (const auto& c : cases)
    {
        overlay.setSize (c.w, c.h);
        EXPECT_EQ (overlay.reloadButton.getBounds(), c.button) << c.w << " x " << c.h;

        // Painting is tried only where an image can be made; both corner pixels must carry the
        // same opaque background colour.
        if (c.w > 0 && c.h > 0)
        {
            juce::Image image (juce::Image::ARGB, c.w, c.h, true);
            juce::Graphics g (image);
            overlay.paint (g);
            EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), 0xff2b2a26u) << c.w << " x " << c.h;
            EXPECT_EQ (image.getPixelAt (c.w - 1, c.h - 1).getARGB(), 0xff2b2a26u);
        }
    }
}

TEST_F (EditorWindowTest, SizeStaysInsideItsLimitsWithItsRatio)
{
    // A request too large, too small, too wide or too tall must each end within 330 to 880 by 510
    // to 1360 pixels, keeping the 440 by 760 ratio.
    const juce::Rectangle<int> asked[] {
        { 0, 0, 2000, 3000 }, { 0, 0, 100, 100 }, { 0, 0, 880, 400 }, { 0, 0, 300, 1500 }, { 0, 0, 600, 1036 }
    };

    for (const auto& r : asked)
    {
        editor->setBoundsConstrained (r);
        const auto w = editor->getWidth(), h = editor->getHeight();
        EXPECT_TRUE (w >= 330 && w <= 880 && h >= 510 && h <= 1360) << r.toString() << " gave " << w << " x " << h;
        EXPECT_NEAR ((double) w / h, 440.0 / 760.0, 0.003) << r.toString() << " gave " << w << " x " << h;
    }
}

TEST_F (EditorWindowTest, ParameterIndexIsWhatThePageReported)
{
    // The page has reported no control, so the answer is -1.
    EXPECT_EQ (editor->getControlParameterIndex (*editor), -1);
}

TEST_F (EditorWindowTest, ClosingWhileLoadingLeavesNothingBehind)
{
    CountingListener other;
    checker->addListener (&other);

    // vesprelInit schedules the delayed update check; destroying the editor right after must
    // remove both its listener and that pending check.
    editor->getBridge().call ("vesprelInit");
    editor.reset();

    checker->republish(); // a listener left behind would be called here, on a deleted editor
    // Only the test's own listener is called, once.
    EXPECT_EQ (other.calls, 1);
    checker->removeListener (&other);

    runMessagesFor (5200); // the delayed update check finds the editor gone
    EXPECT_EQ (server.requestCount(), 0);
}

TEST (UiAliveStep, ChecksOnlyWhenNoRecentSuccessfulResultIsCached)
{
    using Step = VesprelEditor::UiAliveStep;
    // A fixed now makes every hoursAgo stamp the same on each run.
    const auto now = juce::Time (2026, 11, 13, 12, 0, 0, 0, false);
    auto hoursAgo = [now] (double h) { return (now - juce::RelativeTime::hours (h)).toISO8601 (true); };
    auto result = [] (bool done, bool ok, const juce::String& at)
    {
        UpdateResult r;
        r.done = done;
        r.ok = ok;
        r.checkedAt = at;
        return r;
    };

    // There are three outcomes. Nothing happens while a check runs or checks are off. A successful
    // result under 6 hours old is republished, so 5.9 h republishes. Anything else checks again: a
    // success 6 h old or older, a failure, no result, an unreadable stamp or a stamp later than
    // now.
    const struct
    {
        const char* what;
        bool checking, enabled;
        UpdateResult last;
        Step expected;
    } cases[] = {
        { "a check is running", true, true, result (true, true, hoursAgo (1)), Step::nothing },
        { "automatic checks are off", false, false, result (false, false, {}), Step::nothing },
        { "a success 1 h ago", false, true, result (true, true, hoursAgo (1)), Step::republish },
        { "a success 5.9 h ago", false, true, result (true, true, hoursAgo (5.9)), Step::republish },
        { "a success 6 h ago", false, true, result (true, true, hoursAgo (6)), Step::check },
        { "a success 30 h ago", false, true, result (true, true, hoursAgo (30)), Step::check },
        { "a failure 1 h ago", false, true, result (true, false, hoursAgo (1)), Step::check },
        { "no check yet", false, true, result (false, false, {}), Step::check },
        { "an unreadable time stamp", false, true, result (true, true, "yesterday"), Step::check },
        { "a time stamp in the future", false, true, result (true, true, hoursAgo (-2)), Step::check },
    };

    for (const auto& c : cases)
        EXPECT_EQ (VesprelEditor::uiAliveStep (c.checking, c.enabled, c.last, now), c.expected) << c.what;
}

TEST (BootLog, LinesAndReset)
{
    // A fresh folder named after the process id, chosen through VESPREL_USER_DATA_DIR, keeps the
    // log away from real user data.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("vesprel-log-" + juce::String ((int) ::getpid()), {});
    ::setenv ("VESPREL_USER_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);

    // Line breaks and tabs become spaces, and the line starts with a second-precision time stamp
    // and two spaces.
    bootLog ("first\nsecond\tthird");
    const auto text = bootLogFile().loadFileAsString().toStdString();
    EXPECT_TRUE (std::regex_match (text, std::regex (R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d  first second third\n)")))
        << text;

    struct Case
    {
        int bytes;
        bool reset;
    };
    // A log over 65536 bytes is emptied before the next line; one of 65536 bytes or fewer is kept.
    // The new line adds 26 bytes: 19 for the stamp, two spaces, "next" and the newline.
    const Case cases[] { { 70000, true }, { 65537, true }, { 65536, false }, { 60000, false } };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (bootLogFile().replaceWithText (juce::String::repeatedString ("x", c.bytes)));
        bootLog ("next");
        const auto size = bootLogFile().getSize();
        EXPECT_EQ (size, (c.reset ? 0 : c.bytes) + 26) << c.bytes;
    }

    folder.deleteRecursively();
    ::unsetenv ("VESPREL_USER_DATA_DIR");
}

} // namespace
} // namespace vesprel::test
