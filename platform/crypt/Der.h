#pragma once
// Minimal DER reading and writing for the structures the layer builds or picks apart by hand.
#include <optional>
#include <string>

#include "platform/crypt/Types.h"

namespace platform::crypt::der {

struct Item {
    BYTE tag = 0;
    const BYTE* whole = nullptr;   // start of the tag
    size_t wholeSize = 0;           // tag + length + content
    const BYTE* content = nullptr;
    size_t size = 0;
};

// Reads one item at p (advancing p); false when malformed or past end.
bool read(const BYTE*& p, const BYTE* end, Item& item);
// The items inside a constructed item; nullopt when malformed.
std::optional<std::vector<Item>> children(const Item& item);

Bytes tlv(BYTE tag, const Bytes& content);
Bytes sequence(const std::vector<Bytes>& parts);
Bytes oid(const std::string& dotted);   // whole TLV; empty for a bad text
Bytes integer(const Bytes& bigEndianUnsigned);
Bytes bitString(const Bytes& data, BYTE unusedBits = 0);
Bytes octetString(const Bytes& data);
std::string oidText(const Item& item);   // dotted text of an OBJECT IDENTIFIER item

}  // namespace platform::crypt::der
