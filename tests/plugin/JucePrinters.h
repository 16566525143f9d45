#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

// Readable failure messages for the framework's types (found by GoogleTest through the namespace).
namespace juce
{
inline void PrintTo (const String& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo (const StringArray& a, std::ostream* os)
{
    *os << "[" << a.joinIntoString (", ").toStdString() << "]";
}
inline void PrintTo (const var& v, std::ostream* os)
{
    *os << JSON::toString (v, true).toStdString();
}
inline void PrintTo (const MemoryBlock& b, std::ostream* os)
{
    *os << b.getSize() << " bytes";
}
} // namespace juce
