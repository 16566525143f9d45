#pragma once

// A program that is not a JUCEApplication gets no X error handler from JUCE, and Xlib's default
// one ends the program on the first harmless error under a bare X server. Xlib's header is not
// included: its macros clash with JUCE's names, and only this one call is needed.
extern "C"
{
    struct XErrorEventPrefix
    {
        int type;
        void* display;
        unsigned long resourceid, serial;
        unsigned char error_code, request_code, minor_code;
    };
    typedef int (*XErrorHandlerFn) (void*, XErrorEventPrefix*);
    XErrorHandlerFn XSetErrorHandler (XErrorHandlerFn);
}

namespace vesprel::testing
{
inline int ignoreXError (void*, XErrorEventPrefix*)
{
    return 0;
}

/** Call once, before the first window is made (the program must link libX11). */
inline void ignoreXErrors()
{
    XSetErrorHandler (ignoreXError);
}
} // namespace vesprel::testing
