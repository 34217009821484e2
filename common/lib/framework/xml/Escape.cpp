/*
 * Both functions go through the UTF-16 units once and gather the result in a standard string. They
 * differ because a parser turns raw tabs and line breaks in an attribute value into spaces, so
 * these are written as references there, whereas text can hold them raw. The canonical form uses
 * hexadecimal references and the indented form decimal ones.
 */
#include "common/lib/framework/xml/Escape.h"

#include <string>

namespace Korvath::XML {
using Korvath::Util::String;

namespace {
String toString(const std::u16string& s) { return String(s.data(), static_cast<int>(s.size())); }
}  // namespace

String escapeText(const String& text, bool canonical) {
    const char16_t* p = text.c_str();
    const int n = text.length();
    std::u16string out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const char16_t c = p[i];
        switch (c) {
            case u'&': out += u"&amp;"; break;
            case u'<': out += u"&lt;"; break;
            case u'>': out += u"&gt;"; break;
            case u'"':
                if (canonical) out += c;
                else out += u"&quot;";
                break;
            case u'\t':
                if (canonical) out += c;
                else out += u"&#9;";
                break;
            case u'\n':
                // The raw CR LF of the indented form is read back as a single line feed, so the
                // text survives a round trip.
                if (canonical) out += c;
                else out += u"\r\n";
                break;
            case u'\r':
                // Always a reference: a parser reads a raw carriage return before a line feed as nothing, so a
                // text holding CR LF would come back with LF alone.
                out += canonical ? u"&#xD;" : u"&#13;";
                break;
            // Surrogate halves pass through here one unit at a time and stay together as a pair.
            default: out += c;
        }
    }
    return toString(out);
}

String escapeAttributeValue(const String& value, bool canonical) {
    const char16_t* p = value.c_str();
    const int n = value.length();
    std::u16string out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const char16_t c = p[i];
        switch (c) {
            case u'&': out += u"&amp;"; break;
            case u'<': out += u"&lt;"; break;
            case u'>':
                if (canonical) out += c;
                else out += u"&gt;";
                break;
            // Escaped in both forms because the element output puts values between double quotes.
            case u'"': out += u"&quot;"; break;
            case u'\t': out += canonical ? u"&#x9;" : u"&#9;"; break;
            case u'\n': out += canonical ? u"&#xA;" : u"&#10;"; break;
            case u'\r': out += canonical ? u"&#xD;" : u"&#13;"; break;
            default: out += c;
        }
    }
    return toString(out);
}

}  // namespace Korvath::XML
