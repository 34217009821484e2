/*
 * Reads and builds DER one tag-length-value at a time. read takes a single item off the front of a
 * buffer, and children repeats it over an item's content, one level deep; the items point into the
 * caller's buffer, which must outlive them. In the other direction tlv writes the tag and length,
 * and the sequence, integer and string builders prepare their content and hand it over, so results
 * nest as parts of a sequence.
 */
#include "platform/crypt/Der.h"

#include <openssl/objects.h>

#include "platform/crypt/Ossl.h"

namespace platform::crypt::der {

bool read(const BYTE*& p, const BYTE* end, Item& item) {
    if (!p || end - p < 2) return false;
    const BYTE* start = p;
    item.tag = p[0];
    if ((item.tag & 0x1F) == 0x1F) return false;   // high tag numbers are not used here
    size_t pos = 1;
    size_t len = p[pos++];
    if (len & 0x80) {
        const size_t n = len & 0x7F;
        // A count of 0 is the indefinite form, which DER forbids; the cap of 4 octets keeps len
        // within 32 bits.
        if (n == 0 || n > 4 || static_cast<size_t>(end - p) < pos + n) return false;
        len = 0;
        for (size_t i = 0; i < n; ++i) len = (len << 8) | p[pos++];
    }
    // Compared by subtraction, so a huge length cannot wrap a sum. 30 82 01 2C gives n = 2, len =
    // 300 and a whole size of 304.
    if (static_cast<size_t>(end - p) - pos < len) return false;
    item.whole = start;
    item.content = p + pos;
    item.size = len;
    item.wholeSize = pos + len;
    p += pos + len;
    return true;
}

std::optional<std::vector<Item>> children(const Item& item) {
    std::vector<Item> out;
    const BYTE* p = item.content;
    const BYTE* end = item.content + item.size;
    while (p < end) {
        Item child;
        if (!read(p, end, child)) return std::nullopt;
        out.push_back(child);
    }
    return out;
}

Bytes tlv(BYTE tag, const Bytes& content) {
    Bytes out{tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<BYTE>(n));
    } else {
        // 300 becomes 01 2C, written after 82.
        Bytes len;
        for (size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<BYTE>(v & 0xFF));
        out.push_back(static_cast<BYTE>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes sequence(const std::vector<Bytes>& parts) {
    Bytes content;
    for (const auto& p : parts) content.insert(content.end(), p.begin(), p.end());
    return tlv(0x30, content);
}

Bytes oid(const std::string& dotted) {
    ossl::Asn1ObjectPtr obj(OBJ_txt2obj(dotted.c_str(), 1));
    if (!obj) return {};
    return ossl::toDer(obj.get(), i2d_ASN1_OBJECT);
}

Bytes integer(const Bytes& bigEndianUnsigned) {
    Bytes c(bigEndianUnsigned);
    while (c.size() > 1 && c[0] == 0 && !(c[1] & 0x80)) c.erase(c.begin());
    if (c.empty()) c.push_back(0);
    // A set top bit would read as negative, so 9F is written as 00 9F.
    if (c[0] & 0x80) c.insert(c.begin(), 0);
    return tlv(0x02, c);
}

Bytes bitString(const Bytes& data, BYTE unusedBits) {
    Bytes c{unusedBits};
    c.insert(c.end(), data.begin(), data.end());
    return tlv(0x03, c);
}

Bytes octetString(const Bytes& data) { return tlv(0x04, data); }

std::string oidText(const Item& item) {
    if (item.tag != 0x06) return {};
    const unsigned char* p = item.whole;
    ossl::Asn1ObjectPtr obj(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(item.wholeSize)));
    return ossl::oidText(obj.get());
}

}  // namespace platform::crypt::der
