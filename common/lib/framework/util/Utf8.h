#pragma once
// UTF-8 <-> UTF-16 as the framework strings have always done it: a lenient decoder that throws only for a
// sequence that runs past the input or a code point above U+FFFF, and an encoder that combines valid
// surrogate pairs and encodes any other unit as it stands.
#include <cstdint>

namespace Korvath::Util {

class String;

// Units produced (or needed, with a null out).
int utf8_to_utf16(const uint8_t* text, int n, char16_t* out, int outCapacity);
String utf8_to_string(const uint8_t* text, int n);
// Bytes produced (or needed, with a null out).
int utf16_to_utf8(const char16_t* text, int n, char* out, int outCapacity);

}  // namespace Korvath::Util
