#pragma once

#include <juce_core/juce_core.h>

namespace vesprel
{

/** True when address can be handed to the system's opener: a scheme ("https:", "mailto:"…)
    followed only by characters of RFC 3986 that no command interpreter gives a meaning to
    (letters, digits and - . _ ~ : / ? # [ ] @ ! & ( ) * + , ; = and %XX escapes). Quotes,
    backquotes, "$", backslashes, spaces, control and non-ASCII characters are refused: the
    opener is itself a shell script on most desktops, and an address from a server must never
    reach a shell as anything but one inert word. */
bool isSafeLinkAddress (const juce::String& address);

/** Opens an address (isSafeLinkAddress) or an absolute file path with the desktop's opener
    ("xdg-open"), started with an argument vector, never through a shell, and left to run on its
    own (it is not waited for). False when the address or path is refused or the opener could not
    be started. Message thread. */
bool openAddressWithSystem (const juce::String& address);
bool openFileWithSystem (const juce::File& file);

} // namespace vesprel
