#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>

namespace vesprel
{

class VesprelProcessor;
class UpdateChecker;

/** How links leave the plug-in: the system's browser, mail client and document viewer. The
    editor uses system() (the desktop's opener started without a shell, see SystemOpen.h); tests
    give stand-ins that record what would have been opened. */
struct LinkLauncher
{
    std::function<bool (const juce::String& url)> openUrl;
    std::function<bool (const juce::File& file)> openFile;

    static LinkLauncher system();
};

/** Where the local manual is installed on this platform. */
juce::File installedManualFile();

/** The native functions the page calls: arguments as the page gave them (any count, any type),
    one answer each. Every function runs on the message thread, never throws, and treats missing
    or wrong-typed arguments as its table says (an empty text, nothing done, the unchanged map). */
class NativeBridge
{
public:
    NativeBridge (VesprelProcessor& processor, UpdateChecker& updates, LinkLauncher launcher);

    using Arguments = juce::Array<juce::var>;
    using Function = juce::var (NativeBridge::*) (const Arguments&);

    struct Entry
    {
        const char* name;
        Function function;
    };

    /** The seventeen functions in the order the editor registers them. */
    static const std::array<Entry, 17>& functions();

    /** Calls a function by name; a name that is not registered answers void. */
    juce::var call (const juce::String& name, const Arguments& args = {});

    juce::var init (const Arguments&);
    juce::var setPresetName (const Arguments&);
    juce::var saveUserPreset (const Arguments&);
    juce::var deleteUserPreset (const Arguments&);
    juce::var applyPreset (const Arguments&);
    juce::var midiLearn (const Arguments&);
    juce::var midiForget (const Arguments&);
    juce::var midiState (const Arguments&);
    juce::var midiDevices (const Arguments&);
    juce::var latency (const Arguments&);
    juce::var open (const Arguments&);
    juce::var about (const Arguments&);
    juce::var peint (const Arguments&);
    juce::var updateStateNow (const Arguments&);
    juce::var updateEnable (const Arguments&);
    juce::var updateCheck (const Arguments&);
    juce::var updateDismiss (const Arguments&);

    /** The editor's side of "vesprelInit" (page alive, timer, delayed update check), run before
        the init object is built. */
    std::function<void()> onPageAlive;

    /** The local manual that "manual" opens when it exists. */
    juce::File manualFile = installedManualFile();

    /** The site addresses that "vesprelOpen" builds on (build settings in the product). */
    juce::String siteRoot { VESPREL_SITE_ROOT };
    juce::String supportMail { VESPREL_SUPPORT_MAIL };

    /** "Standalone", "VST3", "LV2"… as the framework names the processor's wrapper. */
    juce::String formatName() const;

    /** "Standalone" for the standalone application, else the host's name or "Unknown". */
    juce::String hostName() const;

    /** The operating system as the page and the log show it. */
    static juce::String osName();

private:
    juce::String productPage() const;

    VesprelProcessor& processor;
    UpdateChecker& updates;
    LinkLauncher launcher;
};

} // namespace vesprel
