#pragma once
// The text form of a hive file. One item per line:
//   meridane-registry-hive 2              first line
//   key "SOFTWARE" "Meridane"             starts a key (its path from the hive; "key" alone is the hive)
//   deny write | deny all                 the key's access mark
//   value "Name" sz "text"                UTF-16 data ending in one zero character, written as text
//   value "Name" dword dword:00000010     four bytes, little-endian
//   value "Name" binary hex:01ff          any other data
//   end 5 3                               last line: the number of key lines and of value lines
// Quoted text is UTF-8 with \\, \" and \uHHHH (controls, DEL, unpaired surrogates) escaped, so every name and
// every text survives a round trip. Types are written by name (none, sz, expand_sz, binary, dword,
// dword_be, link, multi_sz, qword) or as a decimal number.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/HiveModel.h"

namespace platform::registry {

std::string serializeHive(const Key& root);
// nullopt when the text is not a whole hive file (an empty text or one without its end line included).
std::optional<Key> parseHive(std::string_view text);

// Helpers on stored data, shared with the .reg-style reader and writer and the registry command.
// The UTF-16 units of data (an odd last byte is dropped); text as stored, with its terminating zero;
// whether data is such a text; the value of one hexadecimal digit (-1 for another character).
std::u16string unitsOf(const std::vector<uint8_t>& data);
std::vector<uint8_t> storedText(std::u16string_view text);
bool isTerminatedText(const std::vector<uint8_t>& data);
int hexDigit(char c);

// Quoted-text helpers, shared with the .reg-style reader.
std::string quoteText(std::u16string_view text);
// Reads one quoted text starting at text[pos] == '"'; moves pos past the closing quote.
std::optional<std::u16string> unquoteText(std::string_view text, size_t& pos);

}  // namespace platform::registry
