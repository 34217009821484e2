/*
 * Compares X.509 names entry by entry and prints them as text; the self-issued test and the
 * subject search both rest on x509NamesEqual. Two values are compared as bytes when both are plain
 * ASCII, and otherwise both are converted through UTF-8 to UTF-16. Either route ends in
 * valuesEqual, so the rules for white space, quotes and letter case are the same. A value whose
 * conversion fails equals nothing.
 */
#include "project/xol/control/nativebridgecrypto/X509Names.h"

#include <openssl/objects.h>

#include <optional>
#include <string_view>

#include "platform/base/CodePage.h"

namespace Nbc {
namespace {

std::optional<std::u16string> entryValue(const X509_NAME_ENTRY* entry) {
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    // Zero is a valid empty value; only a negative length is a failure.
    if (n < 0) return std::nullopt;
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return platform::utf8ToWide(text);
}

// An entry's value as its own bytes when they are plain ASCII in a string type whose UTF-8 form is those bytes
// again (most names): compared without a conversion.
std::optional<std::string_view> asciiValue(const X509_NAME_ENTRY* entry) {
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    switch (ASN1_STRING_type(data)) {
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_IA5STRING:
        case V_ASN1_UTF8STRING:
        case V_ASN1_VISIBLESTRING:
            break;
        // A BMPString, for one, stores two bytes per character, so its raw bytes are not its text
        // even when each is below 0x80.
        default:
            return std::nullopt;
    }
    std::string_view bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                           static_cast<size_t>(ASN1_STRING_length(data)));
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    // The view borrows the entry's bytes and must not outlive the name.
    return bytes;
}

template <typename Char>
std::basic_string_view<Char> normalise(std::basic_string_view<Char> v) {
    while (!v.empty() && isNameSpace(v.front())) v.remove_prefix(1);
    while (!v.empty() && isNameSpace(v.back())) v.remove_suffix(1);
    // Quotes are removed after trimming and only as a pair, so a lone quote stays, and so does
    // white space just inside the quotes.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

// Folds ASCII letters only, 'A' (65) to 'a' (97); accented capitals stay distinct from their small
// forms.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

template <typename Char>
bool valuesEqual(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    a = normalise(a);
    b = normalise(b);
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool sa = isNameSpace(a[i]), sb = isNameSpace(b[j]);
        if (sa != sb) return false;
        // Both runs are skipped whole, so "a  b" equals "a b", while "ab" and "a b" already differ
        // at the second character, where only one side has a space.
        if (sa) {
            while (i < a.size() && isNameSpace(a[i])) ++i;
            while (j < b.size() && isNameSpace(b[j])) ++j;
            continue;
        }
        if (fold(a[i]) != fold(b[j])) return false;
        ++i;
        ++j;
    }
    // Both sides must be used up: "ab" against "abc" leaves the loop with j at 2 of 3 and is
    // unequal.
    return i == a.size() && j == b.size();
}

bool entriesEqual(const X509_NAME_ENTRY* ea, const X509_NAME_ENTRY* eb) {
    const auto plainA = asciiValue(ea), plainB = asciiValue(eb);
    if (plainA && plainB) return valuesEqual(*plainA, *plainB);
    auto va = entryValue(ea);
    auto vb = entryValue(eb);
    return va && vb && valuesEqual(std::u16string_view(*va), std::u16string_view(*vb));
}

}  // namespace

bool isNameSpace(char16_t c) {
    return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool x509NamesEqual(const X509_NAME* a, const X509_NAME* b) {
    // Two null names are equal; a null and a real name are not.
    if (!a || !b) return a == b;
    int count = X509_NAME_entry_count(a);
    if (count != X509_NAME_entry_count(b)) return false;
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* ea = X509_NAME_get_entry(a, i);
        const X509_NAME_ENTRY* eb = X509_NAME_get_entry(b, i);
        if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(ea)) != OBJ_obj2nid(X509_NAME_ENTRY_get_object(eb))) return false;
        // Attribute types unknown to OpenSSL all share the undefined NID, so the identifiers
        // themselves have to be compared as well.
        if (OBJ_cmp(X509_NAME_ENTRY_get_object(ea), X509_NAME_ENTRY_get_object(eb)) != 0) return false;
        if (!entriesEqual(ea, eb)) return false;
    }
    return true;
}

std::string x509NameToText(const X509_NAME* name) {
    std::string text;
    if (!name) return text;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        char type[31] = {};
        OBJ_obj2txt(type, sizeof type, X509_NAME_ENTRY_get_object(entry), 0);
        if (i > 0) text += "; ";
        text += type;
        text += "=";
        // Plain ASCII is its own UTF-8: no conversion.
        if (const auto plain = asciiValue(entry)) {
            text += *plain;
            continue;
        }
        unsigned char* utf8 = nullptr;
        int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        // A value that cannot be converted is printed as empty after its "type="; the pointer is
        // then still null, which OPENSSL_free accepts.
        if (n > 0) text.append(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
        OPENSSL_free(utf8);
    }
    return text;
}

bool isSelfIssued(const X509* cert) {
    // Compares names only; no signature is verified here, so a true result does not prove that the
    // certificate signed itself.
    return cert && x509NamesEqual(X509_get_issuer_name(cert), X509_get_subject_name(cert));
}

std::vector<X509*> findCertificatesBySubject(const STACK_OF(X509) * stack, const X509_NAME* name) {
    std::vector<X509*> found;
    if (!stack || !name) return found;
    for (int i = 0; i < sk_X509_num(stack); ++i) {
        X509* cert = sk_X509_value(stack, i);
        if (x509NamesEqual(X509_get_subject_name(cert), name)) found.push_back(cert);
    }
    return found;
}

}  // namespace Nbc
