/*
 * Builds the plug-in window around a web view that only gets created once the editor has a native
 * peer, binding each parameter id to a framework relay and attachment and routing the page's
 * native calls to the bridge. One timer serves two modes that share pageAlive, pageRequested,
 * bootTicksLeft and the overlay's visibility. Before the bridge reports the page alive, it ticks
 * every 500 ms as a boot guard and shows the overlay after 12 ticks. Afterwards, it ticks every 42
 * ms to push spectrum levels. A page error shows the same overlay, and its reload button restarts
 * the guard; five seconds after the page comes alive, the update service republishes or checks
 * once.
 */
#include "VesprelEditor.h"

#include "BootLog.h"
#include "PageResources.h"
#include "plugin/VesprelProcessor.h"

#include <array>
#include <cstdio>
#include <dlfcn.h>

namespace vesprel
{

namespace
{
// The page addresses its controls by the parameter ids.
constexpr std::array<const char*, 6> sliderIds { "vesprel", "mix", "pulsation", "shimmer", "lowcuthz", "highcuthz" };
// Like sliderIds, each list's order matches its relay vector: the constructor pairs id i with
// relay i.
constexpr std::array<const char*, 3> comboIds { "latence", "fondu", "depart" };
constexpr std::array<const char*, 3> toggleIds { "bypass", "lowcuton", "highcuton" };

const juce::Colour ink { 0xff2b2a26 };
const juce::Colour paper { 0xffffffea };
const juce::Colour greyText { 0xffa8a5a0 };

// The framework loads WebKitGTK for the first web view and closes it when it shuts down with the
// last instance, but WebKitGTK cannot be unloaded: JavaScriptCore's allocator registers a
// thread-exit destructor on each thread that allocates through it, and such a thread that ends
// after the close calls into unmapped code. Once loaded, the libraries stay for the life of the
// process (the handles are never closed).
void keepWebKitLoaded()
{
    // The static lambda runs once per process. RTLD_NOLOAD only adds a reference to libraries
    // already mapped, so absent names return null and are ignored, and RTLD_NODELETE keeps the
    // mapped ones from being unloaded.
    static const bool kept = []
    {
        for (const char* name :
             { "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libsoup-3.0.so.0", "libwebkit2gtk-4.0.so.37",
               "libjavascriptcoregtk-4.0.so.18", "libsoup-2.4.so.1", "libgtk-3.so.0", "libglib-2.0.so.0" })
            dlopen (name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        return true;
    }();
    juce::ignoreUnused (kept);
}
}

//==================================================================================================
void VesprelEditor::Navigateur::pageFinishedLoading (const juce::String& url)
{
    if (onPageFinished)
        onPageFinished (url);
}

bool VesprelEditor::Navigateur::isPageAddress (const juce::String& url)
{
    // The root ends with '/', so no other host can share it as a prefix.
    return url.startsWith (juce::WebBrowserComponent::getResourceProviderRoot());
}

// The refused address is logged cut to 200 characters, so a huge injected URL cannot flood the
// log.
bool VesprelEditor::Navigateur::pageAboutToLoad (const juce::String& newURL)
{
    if (isPageAddress (newURL))
        return true;

    bootLog ("navigation refused: " + newURL.substring (0, 200));
    return false;
}

bool VesprelEditor::Navigateur::pageLoadHadNetworkError (const juce::String& errorText)
{
    if (onLoadError)
        onLoadError (errorText);

    return false; // no error page of the web view's own: the boot guard covers it
}

//==================================================================================================
VesprelEditor::BootOverlay::BootOverlay()
{
    addAndMakeVisible (reloadButton);
}

void VesprelEditor::BootOverlay::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    g.fillAll (ink);

    // The title box is the height minus 56, clamped to 0..48. For example, h = 760 gives 48, h =
    // 60 gives 4, and anything under 56 gives 0.
    const auto titleHeight = std::min (std::max (h - 56, 0), 48);
    g.setColour (paper);
    g.setFont (juce::FontOptions (18.0f, juce::Font::bold));
    g.drawText (title, juce::Rectangle<int> (28, 28, std::max (w - 56, 0), titleHeight), juce::Justification::centred,
                true);

    g.setColour (greyText);
    g.setFont (juce::FontOptions (13.0f));
    // The message sits below the title, 80 px narrower than the window (zero below 81 px wide), at
    // most 150 px tall and fitted to 8 lines. For example, w = 440 gives a 360 px box at x = 40.
    g.drawFittedText (
        overlayMessage,
        juce::Rectangle<int> (40, 28 + titleHeight, w - 56 < 25 ? 0 : w - 80, std::min (std::max (h - 56, 0), 150)),
        juce::Justification::centredTop, 8);
}

void VesprelEditor::BootOverlay::resized()
{
    // The button is centred horizontally, 44 px below the middle. For example, 440 × 760 places it
    // at (130, 424).
    reloadButton.setBounds (getWidth() / 2 - 90, getHeight() / 2 + 44, 180, 32);
}

//==================================================================================================
juce::String VesprelEditor::pageErrorMessage (const juce::String& pageMessage)
{
    return "The interface hit an error and may not respond.\n(" + pageMessage
           + ")\nThe plug-in keeps processing audio; only this window is affected.";
}

VesprelEditor::VesprelEditor (VesprelProcessor& p)
    : VesprelEditor (p, UpdateChecker::instance(), LinkLauncher::system())
{
}

VesprelEditor::VesprelEditor (VesprelProcessor& p, UpdateChecker& u, LinkLauncher launcher)
    : juce::AudioProcessorEditor (p),
      processor (p),
      updates (u),
      bridge (p, u, std::move (launcher))
{
    // The overlay stays hidden until the boot guard expires or the page reports an error.
    bootOverlay.setVisible (false);
    bridge.onPageAlive = [this] { pageIsAlive(); };

    // The relays must exist before webViewOptions copies their options and before the attachments
    // below bind to them.
    for (const auto* id : sliderIds)
        sliderRelays.push_back (std::make_unique<juce::WebSliderRelay> (id));
    for (const auto* id : comboIds)
        comboRelays.push_back (std::make_unique<juce::WebComboBoxRelay> (id));
    for (const auto* id : toggleIds)
        toggleRelays.push_back (std::make_unique<juce::WebToggleButtonRelay> (id));

    // The web view itself waits until the editor is on screen (createWebViewIfOnScreen): hosts
    // and tools that build an editor without showing it must not start a browser process.

    bootLog ("open: Vesprel " VESPREL_VERSION_STRING " " + bridge.formatName() + " in "
             + juce::PluginHostType().getHostDescription() + " on " + NativeBridge::osName());

    updates.addListener (this);

    addChildComponent (bootOverlay);
    bootOverlay.reloadButton.onClick = [this] { reloadAsked(); };

    // The timer already runs here, but timerCallback ignores the count until pageRequested is set,
    // and pageAskedFor restarts it from 12.
    bootTicksLeft = bootTicks;
    startTimer (bootPeriodMs);

    auto& tree = processor.getParameterTree();
    auto* undo = &processor.getUndoManager();

    // A missing parameter is skipped, so an attachment vector can be shorter than its id list.
    // Relay i is still the one matching id i.
    for (size_t i = 0; i < sliderIds.size(); ++i)
        if (auto* parameter = tree.getParameter (sliderIds[i]))
            sliderAttachments.push_back (
                std::make_unique<juce::WebSliderParameterAttachment> (*parameter, *sliderRelays[i], undo));
    for (size_t i = 0; i < comboIds.size(); ++i)
        if (auto* parameter = tree.getParameter (comboIds[i]))
            comboAttachments.push_back (
                std::make_unique<juce::WebComboBoxParameterAttachment> (*parameter, *comboRelays[i], undo));
    for (size_t i = 0; i < toggleIds.size(); ++i)
        if (auto* parameter = tree.getParameter (toggleIds[i]))
            toggleAttachments.push_back (
                std::make_unique<juce::WebToggleButtonParameterAttachment> (*parameter, *toggleRelays[i], undo));

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    // This locks the 440:760 proportion, about 0.579, within the resize limits.
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio ((double) initialWidth / initialHeight);
    setSize (initialWidth, initialHeight);
}

VesprelEditor::~VesprelEditor()
{
    // The timer stops first so no spectrum tick can reach the analyser after release() frees its
    // buffers.
    stopTimer();
    updates.removeListener (this);
    processor.setSpectrumFeedEnabled (false);
    spectrum.release();
}

juce::WebBrowserComponent::Options VesprelEditor::webViewOptions()
{
    auto options = juce::WebBrowserComponent::Options {}.withNativeIntegrationEnabled().withResourceProvider (
        [] (const juce::String& path) { return resourceFor (path); });

    for (auto& relay : sliderRelays)
        options = options.withOptionsFrom (*relay);
    for (auto& relay : comboRelays)
        options = options.withOptionsFrom (*relay);
    for (auto& relay : toggleRelays)
        options = options.withOptionsFrom (*relay);
    options = options.withOptionsFrom (parameterIndexReceiver);

    options =
        options.withEventListener ("vesprelUiError", [this] (const juce::var& payload) { pageReportedError (payload); })
            .withEventListener ("vesprelBoot", [this] (const juce::var& payload) { pageBooted (payload); });

    for (const auto& entry : NativeBridge::functions())
    {
        // The member-function pointer is copied into each lambda, and the completion is called at
        // once with the bridge's result.
        const auto function = entry.function;
        options = options.withNativeFunction (
            entry.name, [this, function] (const juce::Array<juce::var>& args,
                                          juce::WebBrowserComponent::NativeFunctionCompletion completion)
            { completion ((bridge.*function) (args)); });
    }

    return options;
}

void VesprelEditor::createWebViewIfOnScreen()
{
    // This runs from several callbacks; the checks ensure a single web view, and only once a
    // native window exists.
    if (webView != nullptr || getPeer() == nullptr)
        return;

    webView = std::make_unique<Navigateur> (webViewOptions());
    // This is called after the first web view is constructed, so the WebKit libraries it loaded
    // are mapped and can be pinned.
    keepWebKitLoaded();
    webView->onLoadError = [] (const juce::String& errorText)
    {
        std::fprintf (stderr, "[Vesprel] page load failed: %s\n", oneLine (errorText).toRawUTF8());
        bootLog ("page load failed: " + errorText);
    };
    webView->onPageFinished = [] (const juce::String& url) { bootLog ("page finished: " + url); };
    addAndMakeVisible (*webView);
    // This keeps the overlay above the new web view, so a later showOverlay covers it.
    bootOverlay.toFront (false);

    pageAskedFor();
    // The root passes pageAboutToLoad's prefix check, unlike any other address.
    webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    // This gives the new web view its bounds, or an empty rectangle if the overlay is already up.
    resized();
}

void VesprelEditor::pageAskedFor()
{
    // When the page is already alive or the overlay is up, the count is left alone.
    pageRequested = true;

    // The guard's 6 seconds count from the moment the page is asked for.
    if (! pageAlive && ! bootOverlay.isVisible())
        bootTicksLeft = bootTicks;
}

std::optional<juce::WebBrowserComponent::Resource> VesprelEditor::resourceFor (const juce::String& path)
{
    return pageResourceFor (path);
}

void VesprelEditor::resized()
{
    bootOverlay.setBounds (getLocalBounds());

    // While the overlay shows, the web view is collapsed to nothing so only the overlay is seen.
    if (webView != nullptr)
        webView->setBounds (bootOverlay.isVisible() ? juce::Rectangle<int>() : getLocalBounds());
}

int VesprelEditor::getControlParameterIndex (juce::Component&)
{
    // This reports whichever control the page last declared; the component argument is ignored.
    return parameterIndexReceiver.getControlParameterIndex();
}

//==================================================================================================
void VesprelEditor::timerCallback()
{
    // Some hosts give the window its peer without telling the editor's hierarchy.
    createWebViewIfOnScreen();

    // In alive mode every 42 ms tick goes to the spectrum; the boot guard no longer counts.
    if (pageAlive)
    {
        spectrumTick();
        return;
    }

    if (! pageRequested || bootOverlay.isVisible())
        return; // nothing to wait for before the page is asked for; paused while the overlay is up

    // This is a post-decrement. Starting at 12, the first 11 ticks see values above 1 and return,
    // and the 12th sees 1 and falls through: 12 × 500 ms = 6 s.
    if (bootTicksLeft-- > 1)
        return;

    // Once the guard fires, only reloadAsked restarts the timer.
    stopTimer();
    bootLog ("boot guard: no vesprelInit within 6 s");
    std::fprintf (stderr, "[Vesprel] boot guard: %s\n", bootGuardMessage.toRawUTF8());
    showOverlay (bootGuardMessage);
}

void VesprelEditor::pageIsAlive()
{
    pageAlive = true;
    bootLog ("alive");
    bootTicksLeft = 0;

    if (bootOverlay.isVisible())
    {
        bootOverlay.setVisible (false);
        resized();
    }

    processor.setSpectrumFeedEnabled (true);
    // Restarting replaces the 500 ms boot period with 42 ms, about 24 spectrum pushes a second.
    startTimer (alivePeriodMs);

    // The flag is never cleared, so a reload that brings the page back does not schedule a second
    // check for this editor.
    if (! uiAliveScheduled)
    {
        uiAliveScheduled = true;
        // The SafePointer turns null if the editor is destroyed during the 5 s delay, and the task
        // then does nothing.
        juce::Timer::callAfterDelay (uiAliveDelayMs,
                                     [editor = juce::Component::SafePointer<VesprelEditor> (this)]
                                     {
            if (editor != nullptr)
                editor->uiAlive();
        });
    }
}

VesprelEditor::UiAliveStep VesprelEditor::uiAliveStep (bool checking, bool enabled, const UpdateResult& last,
                                                       juce::Time now)
{
    if (checking || ! enabled)
        return UiAliveStep::nothing;

    if (last.done && last.ok)
    {
        // A stamp in the future (the clock was set back) is not a recent check.
        const auto checkedAt = juce::Time::fromISO8601 (last.checkedAt);
        const auto age = now - checkedAt;
        // The stamp must be after the epoch, not in the future, and under 6 hours old. For
        // example, a check 2 h ago republishes, while one 7 h ago or 1 h ahead of now starts a new
        // check.
        if (checkedAt.toMilliseconds() > 0 && age.inSeconds() >= 0.0 && age.inHours() < cachedResultHours)
            return UiAliveStep::republish;
    }

    return UiAliveStep::check;
}

void VesprelEditor::uiAlive()
{
    switch (uiAliveStep (updates.isChecking(), updates.isEnabled(), updates.lastResult(), juce::Time::getCurrentTime()))
    {
        case UiAliveStep::nothing: break;
        case UiAliveStep::republish: updates.republish(); break;
        case UiAliveStep::check: updates.startCheck(); break;
    }
}

void VesprelEditor::showOverlay (const juce::String& message)
{
    bootOverlay.overlayMessage = message;
    bootOverlay.setVisible (true);
    bootOverlay.toFront (false);
    bootOverlay.repaint();
    // resized collapses the web view behind the now-visible overlay.
    resized();
}

void VesprelEditor::pageBooted (const juce::var& payload)
{
    auto line = "page: " + payload.getProperty ("ua", juce::var()).toString() + " | WebKit probes";

    for (const auto* probe : { "s15", "s154", "s16", "s164" })
    {
        const auto value = payload.getProperty (probe, juce::var());
        // A probe reads 1 only for a boolean true; a missing value, a number or the string "true"
        // reads 0.
        line << " " << probe << "=" << ((value.isBool() && (bool) value) ? "1" : "0");
    }

    bootLog (line);
}

void VesprelEditor::pageReportedError (const juce::var& payload)
{
    const auto* object = payload.getDynamicObject();
    // A payload that is not an object, or lacks "message", is logged as "unknown error".
    const auto pageMessage = (object != nullptr && object->hasProperty ("message"))
                                 ? oneLine (object->getProperty ("message").toString())
                                 : juce::String ("unknown error");

    bootLog ("ui error: " + pageMessage);
    const auto message = pageErrorMessage (pageMessage);
    std::fprintf (stderr, "[Vesprel] boot guard: %s\n", message.toRawUTF8());
    showOverlay (message);
}

void VesprelEditor::reloadAsked()
{
    bootLog ("reload asked");
    // The overlay is hidden before resized so the web view regains full bounds. Clearing pageAlive
    // sends the timer back to boot-guard mode and stops the spectrum ticks.
    bootOverlay.setVisible (false);
    resized();
    pageAlive = false;
    bootTicksLeft = bootTicks;

    if (webView != nullptr)
        webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());

    // pageRequested stays true from the first load, so the 6 s guard counts from this reload.
    startTimer (bootPeriodMs);
}

//==================================================================================================
void VesprelEditor::spectrumTick()
{
    // A hidden editor skips the analysis entirely, leaving the ring unread.
    if (webView == nullptr || ! isShowing())
        return;

    const auto send = spectrum.step (
        processor.getSpectrumRing(), [this] { return (int32_t) processor.getSpectrumWriteIndex(); },
        processor.getSampleRate());
    // step returns false when nothing is to be sent this tick, such as a copy the audio thread
    // overwrote.
    if (! send)
        return;

    juce::Array<juce::var> levels;
    levels.ensureStorageAllocated (SpectrumAnalyser::numBands);
    for (auto level : spectrum.output())
        levels.add ((double) level);

    emitToPage ("vesprelSpectre", levels);
}

void VesprelEditor::updateCheckerChanged()
{
    // Changes before the web view exists are dropped; the page only learns the state when uiAlive
    // later republishes or checks.
    if (webView != nullptr)
        emitToPage ("vesprelUpdate", updates.updateState());
}

void VesprelEditor::emitToPage (const juce::Identifier& event, const juce::var& payload)
{
    // Events are dropped rather than queued while the web view is hidden.
    if (webView != nullptr && webView->isVisible())
        webView->emitEventIfBrowserIsVisible (event, payload);
}

} // namespace vesprel
