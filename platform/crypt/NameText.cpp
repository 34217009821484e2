/*
 * Turns DER Names into text and text into DER Names, and picks one display string out of a
 * certificate. Reading goes through OpenSSL: nameToText walks the decoded entries, takes each
 * value from valueText and groups attributes by RDN. Writing does not: textToName scans the text
 * once and assembles the DER with the der helpers, with encodeValue choosing the string type. Both
 * directions look keys up in the same table, so a row added there changes what is printed and what
 * is accepted.
 */
#include "platform/crypt/NameText.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstring>

#include "platform/base/CodePage.h"
#include "platform/base/Text.h"
#include "platform/crypt/CertInternal.h"
#include "platform/crypt/Der.h"
#include "platform/crypt/Hooks.h"

namespace platform::crypt {
namespace {

struct Key {
    const char* oid;
    const char* key;
};
// Searched from the top in both directions, so an OID or a key listed twice would resolve to its
// first row. Keys are matched without regard to case on the way in and printed as spelled here.
constexpr Key kKeys[] = {
    {"2.5.4.3", "CN"},          {"2.5.4.7", "L"},           {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},         {"1.2.840.113549.1.9.1", "E"}, {"2.5.4.6", "C"},
    {"2.5.4.8", "S"},           {"2.5.4.9", "STREET"},      {"2.5.4.12", "T"},
    {"2.5.4.42", "G"},          {"2.5.4.43", "I"},          {"2.5.4.4", "SN"},
    {"0.9.2342.19200300.100.1.25", "DC"}, {"2.5.4.5", "SERIALNUMBER"}, {"2.5.4.17", "PostalCode"},
    {"2.5.4.13", "Description"}, {"2.5.4.18", "POBox"},     {"2.5.4.20", "Phone"},
    {"2.5.4.46", "dnQualifier"}, {"1.2.840.113549.1.9.2", "UnstructuredName"},
    {"1.2.840.113549.1.9.8", "UnstructuredAddress"},
};

const char* keyOf(const std::string& oid) {
    for (const auto& k : kKeys)
        if (oid == k.oid) return k.key;
    return nullptr;
}

std::optional<std::string> oidOfKey(std::u16string_view key) {
    for (const auto& k : kKeys)
        if (platform::u16icmp(key, platform::fromAscii(k.key)) == 0) return std::string(k.oid);
    // "E" has a long form too.
    if (platform::u16icmp(key, u"Email") == 0) return std::string("1.2.840.113549.1.9.1");
    std::u16string_view dotted = key;
    // A bare "OID." is not longer than four characters, so it keeps its prefix and is refused at
    // the letter O below.
    if (dotted.size() > 4 && platform::u16icmp(dotted.substr(0, 4), u"OID.") == 0) dotted.remove_prefix(4);
    if (dotted.empty()) return std::nullopt;
    std::string s;
    for (char16_t c : dotted) {
        if (!((c >= u'0' && c <= u'9') || c == u'.')) return std::nullopt;
        s.push_back(static_cast<char>(c));
    }
    if (der::oid(s).empty()) return std::nullopt;
    return s;
}

std::u16string hexOf(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::u16string s;
    for (BYTE v : b) { s.push_back(static_cast<char16_t>(digits[v >> 4])); s.push_back(static_cast<char16_t>(digits[v & 15])); }
    return s;
}

// Text of an attribute value; "#" and the hex of its DER for values that are not strings.
std::u16string valueText(const ASN1_STRING* v) {
    const unsigned char* d = ASN1_STRING_get0_data(v);
    const int n = ASN1_STRING_length(v);
    std::u16string out;
    switch (ASN1_STRING_type(v)) {
    case V_ASN1_BMPSTRING:
        // Units are big-endian, so bytes 04 10 become U+0410; a lone last byte is dropped.
        for (int i = 0; i + 1 < n; i += 2) out.push_back(static_cast<char16_t>((d[i] << 8) | d[i + 1]));
        return out;
    case V_ASN1_UNIVERSALSTRING:
        for (int i = 0; i + 3 < n; i += 4) {
            const uint32_t cp = (static_cast<uint32_t>(d[i]) << 24) | (d[i + 1] << 16) | (d[i + 2] << 8) | d[i + 3];
            if (cp <= 0x10FFFF) platform::appendCodePoint(out, cp);
        }
        return out;
    case V_ASN1_UTF8STRING:
    case V_ASN1_T61STRING: {
        std::string_view bytes(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
        // Both types are tried as UTF-8 first, so a T61 value that happens to be valid UTF-8 is
        // read as such; a lone byte E9 falls through and becomes U+00E9.
        if (auto w = platform::utf8ToWide(bytes)) return *w;
        for (unsigned char c : bytes) out.push_back(c);   // Latin-1 when it is not UTF-8
        return out;
    }
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_VISIBLESTRING:
        for (int i = 0; i < n; ++i) out.push_back(d[i]);
        return out;
    default: {
        // Tag and length are part of the hex: a value encoded as 03 02 00 80 reads #03020080.
        ossl::Asn1TypePtr t(ASN1_TYPE_new());
        ASN1_TYPE_set1(t.get(), ASN1_STRING_type(v), v);
        return u"#" + hexOf(ossl::toDer(t.get(), i2d_ASN1_TYPE));
    }
    }
}

bool needsQuotes(const std::u16string& v) {
    if (v.empty() || v.front() == u' ' || v.back() == u' ') return true;
    return v.find_first_of(u",+=\"<>#;\r\n") != std::u16string::npos;
}

// The value a"b becomes "a""b", which the quoted branch of textToName reads back as a"b.
std::u16string quoted(const std::u16string& v) {
    std::u16string out = u"\"";
    for (char16_t c : v) {
        if (c == u'"') out += u"\"\"";
        else out.push_back(c);
    }
    return out + u"\"";
}

}  // namespace

std::optional<std::u16string> nameToText(const CERT_NAME_BLOB& name, DWORD type) {
    const unsigned char* p = name.data();
    ossl::X509NamePtr n(d2i_X509_NAME(nullptr, &p, static_cast<long>(name.size())));
    if (!n) { ERR_clear_error(); return std::nullopt; }
    // The low 16 bits select the form, the flags sit above them. Forms other than simple and X.500
    // are all printed with dotted keys.
    const DWORD format = type & 0xFFFF;
    std::u16string rdnSep = u", ";
    if (type & CERT_NAME_STR_SEMICOLON_FLAG) rdnSep = u"; ";
    else if (type & CERT_NAME_STR_CRLF_FLAG) rdnSep = u"\r\n";
    const bool noQuotes = (type & CERT_NAME_STR_NO_QUOTING_FLAG) != 0;

    std::vector<std::u16string> rdns;
    int currentSet = -1;
    for (int i = 0; i < X509_NAME_entry_count(n.get()); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(n.get(), i);
        const std::string oid = ossl::oidText(X509_NAME_ENTRY_get_object(e));
        std::u16string value = valueText(X509_NAME_ENTRY_get_data(e));
        if (!noQuotes && format != CERT_SIMPLE_NAME_STR && needsQuotes(value)) value = quoted(value);
        std::u16string attr;
        if (format == CERT_SIMPLE_NAME_STR) {
            attr = value;
        } else {
            // An OID without a key prints as OID.1.2.3=value in the X.500 form, while the dotted
            // form prints 1.2.3=value.
            const char* key = format == CERT_X500_NAME_STR ? keyOf(oid) : nullptr;
            attr = (key ? platform::fromAscii(key) : (format == CERT_X500_NAME_STR ? u"OID." : u"") + platform::fromAscii(oid)) +
                   u"=" + value;
        }
        // Entries of one RDN share a set number and sit next to each other, so comparing with the
        // previous entry is enough: sets 0, 0, 1 give two RDNs, the first joined with " + ".
        const int set = X509_NAME_ENTRY_set(e);
        if (set == currentSet && !rdns.empty()) rdns.back() += u" + " + attr;
        else rdns.push_back(attr);
        currentSet = set;
    }
    // Reversal works on finished RDNs, so attributes inside one RDN keep their order.
    if (type & CERT_NAME_STR_REVERSE_FLAG) std::reverse(rdns.begin(), rdns.end());
    std::u16string out;
    for (size_t i = 0; i < rdns.size(); ++i) {
        if (i) out += rdnSep;
        out += rdns[i];
    }
    return out;
}

std::u16string nameToString(const CERT_NAME_BLOB& name, DWORD type) { return nameToText(name, type).value_or(u""); }

DWORD CertNameToStrW(DWORD, const CERT_NAME_BLOB* name, DWORD type, char16_t* out, DWORD outChars) {
    std::u16string text = name ? nameToString(*name, type) : std::u16string();
    if (!out || outChars == 0) return static_cast<DWORD>(text.size() + 1);
    // One place is kept for the terminator. With "ABCDE" and outChars 4, three characters are
    // copied and 4 is returned, where a call without a buffer returns 6; comparing the two shows a
    // cut.
    const size_t n = std::min<size_t>(text.size(), outChars - 1);
    std::copy_n(text.begin(), n, out);
    out[n] = 0;
    return static_cast<DWORD>(n + 1);
}

namespace {

bool printable(std::u16string_view v) {
    for (char16_t c : v) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                        std::u16string_view(u" '()+,-./:=?").find(c) != std::u16string_view::npos;
        if (!ok) return false;
    }
    return true;
}

bool ascii(std::u16string_view v) {
    return std::all_of(v.begin(), v.end(), [](char16_t c) { return c < 0x80; });
}

// The first rule that fits sets the tag: "a@b" is IA5 under the e-mail OID but UTF8String under
// CN, because '@' is not in the printable set.
Bytes encodeValue(const std::string& oid, const std::u16string& value) {
    std::string narrow;
    BYTE tag;
    if ((oid == "1.2.840.113549.1.9.1" || oid == "0.9.2342.19200300.100.1.25") && ascii(value)) tag = 0x16;   // IA5
    else if (printable(value)) tag = 0x13;
    else tag = 0x0C;   // UTF8String
    narrow = tag == 0x0C ? platform::wideToUtf8(value).value_or("") : std::string(value.begin(), value.end());
    return der::tlv(tag, Bytes(narrow.begin(), narrow.end()));
}

bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

// Each pass of the loop reads one key and value. Attributes gather in currentSet while '+'
// follows, and the set becomes an RDN at another separator or at the end: "CN=A+OU=B, O=C" gives
// two RDNs, the first with two attributes. On failure nothing partial is returned, only the
// offset.
std::optional<Bytes> textToName(std::u16string_view text, size_t* errorOffset) {
    std::vector<Bytes> rdns;
    std::vector<Bytes> currentSet;
    size_t i = 0;
    auto error = [&](size_t at) -> std::optional<Bytes> {
        if (errorOffset) *errorOffset = at;
        return std::nullopt;
    };
    auto skipSpace = [&] { while (i < text.size() && isSpace(text[i])) ++i; };
    skipSpace();
    if (i == text.size()) return der::sequence({});
    while (true) {
        skipSpace();
        // A key ends at '=' or a blank, so "CN = A" is accepted. After a trailing comma the key is
        // empty, and the error points at the end of the text.
        const size_t keyStart = i;
        while (i < text.size() && text[i] != u'=' && !isSpace(text[i])) ++i;
        auto oid = oidOfKey(text.substr(keyStart, i - keyStart));
        if (!oid) return error(keyStart);
        skipSpace();
        if (i >= text.size() || text[i] != u'=') return error(i);
        ++i;
        skipSpace();
        std::u16string value;
        if (i < text.size() && text[i] == u'"') {
            ++i;
            while (true) {
                if (i >= text.size()) return error(i);
                if (text[i] == u'"') {
                    if (i + 1 < text.size() && text[i + 1] == u'"') { value.push_back(u'"'); i += 2; continue; }
                    ++i;
                    break;
                }
                value.push_back(text[i++]);
            }
            skipSpace();
        } else {
            // An unquoted value runs up to the next ',' ';' or '+', so '=' and line breaks inside
            // belong to it: "CN=a=b" has the value a=b. Trailing blanks are trimmed; only quotes
            // preserve them.
            const size_t start = i;
            while (i < text.size() && text[i] != u',' && text[i] != u';' && text[i] != u'+') ++i;
            size_t end = i;
            while (end > start && isSpace(text[end - 1])) --end;
            value = std::u16string(text.substr(start, end - start));
        }
        currentSet.push_back(der::sequence({der::oid(*oid), encodeValue(*oid, value)}));
        // Because the members are sorted by their encoded bytes, "OU=B+CN=A" and "CN=A+OU=B"
        // produce the same set.
        if (i >= text.size() || text[i] != u'+') {
            // DER orders the members of a SET; one attribute per RDN is the usual case.
            std::sort(currentSet.begin(), currentSet.end());
            Bytes set;
            for (auto& a : currentSet) set.insert(set.end(), a.begin(), a.end());
            rdns.push_back(der::tlv(0x31, set));
            currentSet.clear();
        }
        if (i >= text.size()) break;
        // Only a quoted value can stop at something else, as in CN="A" B, where the error points
        // at B.
        if (text[i] != u',' && text[i] != u';' && text[i] != u'+') return error(i);
        ++i;
    }
    return der::sequence(rdns);
}

BOOL CertStrToNameW(DWORD, const char16_t* text, DWORD, void*, BYTE* out, DWORD* outSize, const char16_t** errorAt) {
    if (errorAt) *errorAt = nullptr;
    if (detail::takeFault("CertStrToNameW")) return FALSE_;
    if (!text || !outSize) return detail::fail(E_INVALIDARG);
    size_t at = 0;
    auto name = textToName(text, &at);
    if (!name) {
        // The pointer goes into the caller's own text, and stands on its terminator when the text
        // ended too early.
        if (errorAt) *errorAt = text + at;
        return detail::fail(CRYPT_E_INVALID_X500_STRING);
    }
    return detail::putBytes(name->data(), name->size(), out, outSize);
}

DWORD CertGetNameStringW(PCCERT_CONTEXT cert, DWORD type, DWORD flags, const void*, char16_t* out, DWORD outChars) {
    std::u16string text;
    if (cert && type == CERT_NAME_SIMPLE_DISPLAY_TYPE) {
        X509* x = detail::data(cert).x509.get();
        X509_NAME* name = (flags & CERT_NAME_ISSUER_FLAG) ? X509_get_issuer_name(x) : X509_get_subject_name(x);
        // The order of this list is the preference. The first kind present ends the search even if
        // its value is empty; starting at -1 takes the earliest entry of that kind.
        for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
            const int idx = X509_NAME_get_index_by_NID(name, nid, -1);
            if (idx >= 0) {
                text = valueText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx)));
                break;
            }
        }
        if (text.empty()) {
            const int nid = (flags & CERT_NAME_ISSUER_FLAG) ? NID_issuer_alt_name : NID_subject_alt_name;
            auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, nid, nullptr, nullptr));
            // names is null when the extension is absent or cannot be decoded, which skips the
            // loop. Other kinds of names, such as DNS ones, are passed over.
            for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
                const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
                if (g->type == GEN_EMAIL) { text = valueText(g->d.rfc822Name); break; }
            }
            GENERAL_NAMES_free(names);
            ERR_clear_error();
        }
    }
    if (!out || outChars == 0) return static_cast<DWORD>(text.size() + 1);
    const size_t n = std::min<size_t>(text.size(), outChars - 1);
    std::copy_n(text.begin(), n, out);
    out[n] = 0;
    return static_cast<DWORD>(n + 1);
}

}  // namespace platform::crypt
