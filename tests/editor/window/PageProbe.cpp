// The editor on screen with the real page in WebKitGTK, driven from outside the page:
// - a parameter moved by the host reaches the page's knob, and a key pressed on the knob moves
//   the processor's parameter back, through the relays, as one undoable step;
// - the spectrum reaches the page only while the editor is showing;
// - while the failure overlay is up the web view has no area, and it gets the window back after
//   a reload.
//
// JUCE's Linux web view runs WebKit in a helper process that loads the module holding JUCE's
// code by its path; a test executable cannot be loaded that way, so this code lives in a shared
// library that the small vesprel-page-probe program calls (as a host calls a plug-in).
#include "IgnoreXErrors.h"
#include "editor/BootLog.h"
#include "editor/VesprelEditor.h"
#include "plugin/Parameters.h"
#include "plugin/VesprelProcessor.h"

#include "../../support/MessageLoop.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace
{
using namespace vesprel;
using test::runMessagesFor;
using test::runMessagesUntil;

int failures = 0;

void check (bool ok, const juce::String& what)
{
    std::printf ("  %s: %s\n", ok ? "PASS" : "FAIL", what.toRawUTF8());
    std::fflush (stdout);
    if (! ok)
        ++failures;
}

class Probe
{
public:
    Probe()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<VesprelProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        // No link ever opens a browser from here.
        LinkLauncher nowhere { [] (const juce::String&) { return false; }, [] (const juce::File&) { return false; } };
        editor = std::make_unique<VesprelEditor> (*processor, UpdateChecker::instance(), nowhere);
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    }

    ~Probe()
    {
        editor.reset();
        processor.reset();
    }

    bool startPage()
    {
        check (editor->getWebView() != nullptr, "the web view is made once the editor is on screen");
        const bool alive =
            editor->getWebView() != nullptr && runMessagesUntil ([this] { return editor->isPageAlive(); }, 30000);
        check (alive, "the page called vesprelInit");
        if (! alive)
            std::printf ("%s\n", bootLogFile().loadFileAsString().toRawUTF8());
        return alive;
    }

    /** Runs a script in the page and waits for its result, as text. */
    juce::String evaluate (const juce::String& script)
    {
        std::optional<juce::String> result;
        editor->getWebView()->evaluateJavascript (script,
                                                  [&result] (juce::WebBrowserComponent::EvaluationResult r)
                                                  {
            if (const auto* value = r.getResult())
                result = value->toString();
            else
                result = "error: " + r.getError()->message;
        });
        runMessagesUntil ([&result] { return result.has_value(); }, 10000);
        return result.value_or ("no answer");
    }

    /** What the page's knob for `id` shows, in percent of its travel. */
    juce::String knobPercent (const char* id)
    {
        return evaluate ("document.querySelector('.knob[data-param=\"" + juce::String (id)
                         + "\"] .dial').getAttribute('aria-valuenow')");
    }

    void parameterRoundTrip()
    {
        auto* mix = processor->getParameterTree().getParameter (ids::mix);

        mix->setValueNotifyingHost (0.37f);
        check (runMessagesUntil ([this] { return knobPercent (ids::mix) == "37"; }, 5000),
               "the host's mix 0.37 reaches the page's knob (it shows " + knobPercent (ids::mix) + ")");

        processor->getUndoManager().clearUndoHistory();
        // A key on the knob, as a user presses it: "Home" turns it fully down.
        evaluate ("document.querySelector('.knob[data-param=\"mix\"] .dial')"
                  ".dispatchEvent(new KeyboardEvent('keydown', { key: 'Home', bubbles: true })); 'sent'");
        check (runMessagesUntil ([mix] { return mix->getValue() == 0.0f; }, 5000),
               "the page's knob turned down moves the processor's mix to 0 (it is " + juce::String (mix->getValue())
                   + ")");
        // The parameter tree records the change when it next writes values into its state.
        check (runMessagesUntil ([this] { return processor->getUndoManager().canUndo(); }, 2000),
               "the page's change is an undoable step");
    }

    /** Spectrum events the page received while a tone played through the processor. */
    int spectrumEventsDuringTone()
    {
        evaluate ("window.probeSpectra = 0; 'reset'");
        processor->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> audio (2, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < 100; ++b)
        {
            for (int i = 0; i < 512; ++i)
            {
                const auto s = 0.5f * std::sin (0.13f * (float) (b * 512 + i));
                audio.setSample (0, i, s);
                audio.setSample (1, i, s);
            }
            processor->processBlock (audio, midi);
            runMessagesFor (10); // about real time, so the editor's 42 ms timer sees the ring move
        }
        runMessagesFor (300);
        return evaluate ("String(window.probeSpectra)").getIntValue();
    }

    void spectrumOnlyWhileShowing()
    {
        evaluate ("window.probeSpectra = 0; window.__JUCE__.backend.addEventListener('vesprelSpectre', "
                  "() => { window.probeSpectra++; }); 'listening'");

        const auto shown = spectrumEventsDuringTone();
        check (shown > 3,
               "a tone through the plug-in sends the spectrum to the page (" + juce::String (shown) + " events)");

        editor->setVisible (false);
        const auto hidden = spectrumEventsDuringTone();
        check (hidden == 0, "a hidden editor sends no spectrum (" + juce::String (hidden) + " events)");

        editor->setVisible (true);
        const auto again = spectrumEventsDuringTone();
        check (again > 3, "shown again, the spectrum comes back (" + juce::String (again) + " events)");
    }

    void overlayTakesTheWebViewsArea()
    {
        editor->pageReportedError (juce::var());
        check (editor->isOverlayShown() && editor->getWebView()->getBounds().isEmpty(),
               "with the overlay up the web view has no area");
        check (editor->getOverlay().getBounds() == editor->getLocalBounds(), "the overlay covers the window");

        editor->reloadAsked();
        check (! editor->isOverlayShown() && editor->getWebView()->getBounds() == editor->getLocalBounds(),
               "after a reload the web view has the whole window again");
        check (runMessagesUntil ([this] { return editor->isPageAlive(); }, 30000),
               "the reloaded page calls vesprelInit");
    }

private:
    std::unique_ptr<VesprelProcessor> processor;
    std::unique_ptr<VesprelEditor> editor;
};
} // namespace

extern "C" __attribute__ ((visibility ("default"))) int vesprelPageProbeMain()
{
    vesprel::testing::ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    {
        Probe probe;
        if (probe.startPage())
        {
            probe.parameterRoundTrip();
            probe.spectrumOnlyWhileShowing();
            probe.overlayTakesTheWebViewsArea();
        }
    }
    std::printf ("%s\n", failures == 0 ? "page probe: all checks passed" : "page probe: CHECKS FAILED");
    return failures == 0 ? 0 : 1;
}
