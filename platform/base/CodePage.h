#pragma once
// The "ANSI" code page is Windows-1252, converted by table; no conversion touches the process locale.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Every byte has a mapping (the five undefined 1252 bytes map to their C1 control code points).
std::u16string ansiToWide(std::string_view ansi);
// nullopt when a character has no Windows-1252 byte.
std::optional<std::string> wideToAnsi(std::u16string_view wide);
// The same conversions into a buffer of the input's length (the code page has one byte per character);
// wideToAnsiInto gives false at the first character without a byte, and with a null `out` only checks.
void ansiToWideInto(std::string_view ansi, char16_t* out);
bool wideToAnsiInto(std::u16string_view wide, char* out);
// As wideToAnsi, but a character without a byte becomes `replacement`.
std::string wideToAnsiLossy(std::u16string_view wide, char replacement = '?');

// Strict UTF-8 <-> UTF-16 (overlong forms, bad continuation bytes, unpaired surrogates refused).
// decodeUtf8 reads one character at text[pos] and moves pos past it; nullopt (pos unchanged) when malformed.
std::optional<char32_t> decodeUtf8(std::string_view text, size_t& pos);
// Appends one code point (at most U+10FFFF) as UTF-16: a surrogate pair above U+FFFF.
void appendCodePoint(std::u16string& out, char32_t cp);
std::optional<std::u16string> utf8ToWide(std::string_view utf8);
std::optional<std::string> wideToUtf8(std::u16string_view wide);

// Appends the UTF-8 bytes of one code point (no checks: callers decide what a surrogate becomes).
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace platform
