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
    bool heldCR = false;   // indented form: a carriage return waits for the next character
    for (int i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (heldCR) {
            heldCR = false;
            if (c != u'\n') out += u"&#13;";
        }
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
                if (canonical) out += c;
                else out += u"\r\n";
                break;
            case u'\r':
                if (canonical) out += u"&#xD;";
                else heldCR = true;
                break;
            default: out += c;
        }
    }
    // A carriage return that ends the text has nothing after it to pair with: keep it as a reference so
    // that it survives a new parse.
    if (heldCR) out += u"&#13;";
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
