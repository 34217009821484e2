#pragma once
// Code-page conversions. "ANSI" is the fixed Windows-1252 table of the platform layer; nothing here
// touches the process locale. The UTF-8 codec keeps one UTF-16 unit per character: characters above
// U+FFFF are refused when decoding, and an unpaired surrogate is encoded as three bytes.
#include <cstdint>

#include "common/lib/util/String.h"

namespace Meridane::Util {

// Byte count of the ANSI form of n units, written to `out` when given (n bytes of room).
// Throws ConversionFailed (Unicode to ANSI) for a character outside the code page.
int wide_to_ansi(const char16_t* text, int n, char* out);
// Always n; with `out` (n units of room) widens byte by byte.
int ansi_to_wide(const char* text, int n, char16_t* out);

// Units produced into `out` (stopping early when it is full), or needed with a null `out`.
// Throws ConversionFailed (UTF-8 to Unicode) for a cut sequence, a byte that is not a continuation
// where one is due, a stray continuation byte, an overlong form or a character above U+FFFF.
int utf8_to_utf16(const uint8_t* text, int n, char16_t* out, int outCapacity);
String utf8_to_string(const uint8_t* text, int n);
String utf8_to_string(const char* text, int n);

// Bytes produced into `out` (stopping before the first character that does not fit), or needed with a
// null `out`.
int utf16_to_utf8(const char16_t* text, int n, char* out, int outCapacity);

}  // namespace Meridane::Util
