#pragma once

#include "NativeBridge.h"
#include "SpectrumAnalyser.h"
#include "update/UpdateChecker.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <vector>

namespace vesprel
{

class VesprelProcessor;

/** The plug-in's window: a web view showing the embedded page, bound to the processor's
    parameters through the framework's relays, with the page's native functions, a boot guard
    and its failure overlay, and a timer that pushes the live spectrum. Message thread only. */
class VesprelEditor : public juce::AudioProcessorEditor, public juce::Timer, public UpdateChecker::Listener
{
public:
    explicit VesprelEditor (VesprelProcessor&);

    /** With another update service and link launcher than the process's (tests). */
    VesprelEditor (VesprelProcessor&, UpdateChecker& updates, LinkLauncher launcher);

    ~VesprelEditor() override;

    static constexpr int initialWidth = 440, initialHeight = 760;
    static constexpr int minWidth = 330, maxWidth = 880, minHeight = 510, maxHeight = 1360;
    static constexpr int bootTicks = 12;
    static constexpr int bootPeriodMs = 500, alivePeriodMs = 42;
    static constexpr int uiAliveDelayMs = 5000;
    static constexpr double cachedResultHours = 6.0;

    static inline const juce::String bootGuardMessage {
        "The control panel did not answer within 6 seconds.\n"
        "The plug-in keeps processing audio; only this window is affected."
    };

    static juce::String pageErrorMessage (const juce::String& pageMessage);

    /** The web view: the framework's browser, with its page-load notifications passed on. */
    class Navigateur : public juce::WebBrowserComponent
    {
    public:
        using juce::WebBrowserComponent::WebBrowserComponent;

        std::function<void (const juce::String& errorText)> onLoadError;
        std::function<void (const juce::String& url)> onPageFinished;

        void pageFinishedLoading (const juce::String& url) override;
        bool pageLoadHadNetworkError (const juce::String& errorText) override;

        /** Only the embedded page loads: anything else the page (or something injected into
            it) tries to navigate to is refused. */
        bool pageAboutToLoad (const juce::String& newURL) override;

        /** Whether an address lies under the resource provider's root. */
        static bool isPageAddress (const juce::String& url);
    };

    /** The native cover shown when the page did not start or reported an error. */
    class BootOverlay : public juce::Component
    {
    public:
        BootOverlay();

        static inline const juce::String title { juce::CharPointer_UTF8 (
            "VESPREL \xe2\x80\x94 interface failed to start") };

        void paint (juce::Graphics&) override;
        void resized() override;

        juce::TextButton reloadButton { "Reload interface" };
        juce::String overlayMessage;
    };

    //== juce::Component / AudioProcessorEditor =======================================================
    void resized() override;
    int getControlParameterIndex (juce::Component&) override;
    void parentHierarchyChanged() override { createWebViewIfOnScreen(); }
    void visibilityChanged() override { createWebViewIfOnScreen(); }

    /** One tick: the boot guard while the page has not called "vesprelInit", the spectrum after. */
    void timerCallback() override;

    /** The update service's state changed: forwarded to the page. */
    void updateCheckerChanged() override;

    /** What the delayed task does once the page is alive: nothing while a check runs or when
        automatic checks are off, the cached result again when a successful check is under 6
        hours old, otherwise a new check. */
    enum class UiAliveStep
    {
        nothing,
        republish,
        check
    };
    static UiAliveStep uiAliveStep (bool checking, bool enabled, const UpdateResult& last, juce::Time now);

    /** The web view's resource provider. */
    static std::optional<juce::WebBrowserComponent::Resource> resourceFor (const juce::String& path);

    //== the page's events and the reload button (public so tests can drive them) ======================
    void pageBooted (const juce::var& payload);
    void pageReportedError (const juce::var& payload);
    void reloadAsked();

    /** The web view was made and asked for the page: only from here does the boot guard count,
        so an editor that a host shows long after making it is not taken for a page that failed. */
    void pageAskedFor();

    //== reading, for tests ============================================================================
    NativeBridge& getBridge() noexcept { return bridge; }
    bool isPageAlive() const noexcept { return pageAlive; }
    bool isPageRequested() const noexcept { return pageRequested; }
    int getBootTicksLeft() const noexcept { return bootTicksLeft; }
    bool isOverlayShown() const noexcept { return bootOverlay.isVisible(); }
    BootOverlay& getOverlay() noexcept { return bootOverlay; }
    Navigateur* getWebView() noexcept { return webView.get(); }
    bool isUiAliveScheduled() const noexcept { return uiAliveScheduled; }

private:
    void createWebViewIfOnScreen();
    void pageIsAlive();
    void showOverlay (const juce::String& message);
    void spectrumTick();
    void uiAlive();
    void emitToPage (const juce::Identifier& event, const juce::var& payload);
    juce::WebBrowserComponent::Options webViewOptions();

    VesprelProcessor& processor;
    UpdateChecker& updates;
    NativeBridge bridge;

    std::vector<std::unique_ptr<juce::WebSliderRelay>> sliderRelays;
    std::vector<std::unique_ptr<juce::WebComboBoxRelay>> comboRelays;
    std::vector<std::unique_ptr<juce::WebToggleButtonRelay>> toggleRelays;
    juce::WebControlParameterIndexReceiver parameterIndexReceiver;

    // Declared after the relays that its options refer to, and before the attachments that talk
    // to it, so it is destroyed after them and before the relays.
    std::unique_ptr<Navigateur> webView;

    std::vector<std::unique_ptr<juce::WebSliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::WebComboBoxParameterAttachment>> comboAttachments;
    std::vector<std::unique_ptr<juce::WebToggleButtonParameterAttachment>> toggleAttachments;

    BootOverlay bootOverlay;
    bool pageAlive = false;
    bool pageRequested = false;
    int bootTicksLeft = 0;
    SpectrumAnalyser spectrum;
    bool uiAliveScheduled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VesprelEditor)
};

} // namespace vesprel
