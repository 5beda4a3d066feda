#include "Platform.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace platform
{
    namespace
    {
        /** The C library's UTF-8 locale with the Unicode case tables, made
            once; null where it is missing (then only the process's locale
            is there to ask). */
        locale_t unicodeLocale() noexcept
        {
            static const locale_t l = ::newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) nullptr);
            return l;
        }
    }

    juce::juce_wchar toLowerCase (juce::juce_wchar c) noexcept
    {
        if (c < 0x80)
            return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
        if (auto l = unicodeLocale())
            return (juce::juce_wchar) ::towlower_l ((wint_t) c, l);
        return (juce::juce_wchar) ::towlower ((wint_t) c);
    }

    juce::String toLowerCase (const juce::String& text)
    {
        juce::String lowered;
        lowered.preallocateBytes (text.getNumBytesAsUTF8());
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            lowered += toLowerCase (p.getAndAdvance());
        return lowered;
    }
}
