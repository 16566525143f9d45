#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace vesprel
{

/** One file of the embedded page: the name the page asks for, its MIME type and its bytes. */
struct PageFile
{
    const char* name;
    const char* mimeType;
    const char* data;
    int size;
};

/** The page's files, compiled into the plug-in, in a fixed order. */
const std::vector<PageFile>& pageFiles();

/** The name a request path stands for: "/" is "index.html"; any other path loses everything up
    to and including its first "/". */
juce::String pageFileNameForPath (const juce::String& path);

/** The web view's resource provider: writes "resource <name>" to the boot log, then the file's
    bytes and MIME type, or "resource 404 <name>" and nothing for a name that is not in the page.
    Message thread. */
std::optional<juce::WebBrowserComponent::Resource> pageResourceFor (const juce::String& path);

} // namespace vesprel
