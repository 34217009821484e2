/*
 * Converts profile text to typed values and back. Integers pass through scanDecimal, which finds
 * the number and where it ends, then scanWhole, which demands that nothing follows it; the callers
 * then clamp or reject what does not fit. The single-value overloads without a default let
 * exceptions out, while those with one return it when the key is absent or a ProfileException is
 * thrown.
 */
#include "common/lib/framework/profile/Conv.h"

#include <limits>

#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/profile/SourceFiles.h"

namespace Korvath::Profile::Conv {

namespace {

bool isBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

struct Scanned {
    bool ok = false;       // at least one digit
    bool negative = false;
    uint64_t magnitude = 0;  // saturates far above the 32-bit range
    int stop = 0;          // index of the first unit after the number
};

// Leading blanks, optional sign, decimal digits (strtol in base 10).
Scanned scanDecimal(const String& text) {
    Scanned s;
    int i = 0;
    const int n = text.length();
    while (i < n && isBlank(text.at(i))) ++i;
    // A sign is consumed even when no digit follows. Counting starts after it, so "-" alone leaves
    // ok false.
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) s.negative = text.at(i++) == u'-';
    const int digits = i;
    constexpr uint64_t kCap = 900000000000000;   // saturates; times 10000 still fits in int64
    while (i < n && text.at(i) >= u'0' && text.at(i) <= u'9') {
        // Once the cap is reached, further digits are consumed but not added, so stop still lands
        // after the whole number and the value stays far outside 32 bits.
        if (s.magnitude < kCap) s.magnitude = s.magnitude * 10 + static_cast<uint64_t>(text.at(i) - u'0');
        ++i;
    }
    s.ok = i > digits;
    s.stop = s.ok ? i : 0;
    return s;
}

// The whole text must be one number.
Scanned scanWhole(const String& text, const String& spec, const char16_t* function) {
    const Scanned s = scanDecimal(text);
    // Leading blanks pass but trailing ones do not: " 12" gives 12, while "12 " stops at 2 with
    // length 3 and throws. Empty text has no digit and throws too.
    if (!s.ok || s.stop != text.length()) throw ConversionFailedException(spec, function, __LINE__, kConvFile);
    return s;
}

int64_t signedValue(const Scanned& s) {
    const int64_t m = static_cast<int64_t>(s.magnitude);
    return s.negative ? -m : m;
}

// Out-of-range numbers are pinned to the nearest limit instead of failing: 3000000000 becomes
// 2147483647.
int32_t clamp32(const Scanned& s) {
    const int64_t v = signedValue(s);
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

void get(IProfileReader& reader, const String& spec, String& out, bool trim) {
    out = reader.get(spec);
    if (trim) out.trim();
}

void get(const SmartPtr<IProfileReader>& reader, const String& spec, String& out, bool trim) {
    get(*reader, spec, out, trim);
}

void get(IProfileReader& reader, const String& spec, int32_t& out) {
    out = clamp32(scanWhole(reader.get(spec), spec, u"Conv::get(int)"));
}

// Clamps to the 32-bit range even where long is wider.
void get(IProfileReader& reader, const String& spec, long& out) {
    out = clamp32(scanWhole(reader.get(spec), spec, u"Conv::get(long)"));
}

void get(IProfileReader& reader, const String& spec, unsigned long& out) {
    const char16_t* function = u"Conv::get(unsigned long)";
    const Scanned s = scanWhole(reader.get(spec), spec, function);
    const int64_t v = signedValue(s);
    // Negative numbers down to -2147483648 are accepted and wrap, so "-1" gives 4294967295. Beyond
    // the range this overload throws, where the signed ones clamp.
    if (v > int64_t{0xFFFFFFFF} || v < std::numeric_limits<int32_t>::min())
        throw ConversionFailedException(spec, function, __LINE__, kConvFile);
    out = static_cast<uint32_t>(v);
}

// A key that exists with empty text yields that empty text, not the default, so callers that need
// a value must test for it.
void get(IProfileReader& reader, const String& spec, String& out, bool trim, const String& defaultValue) {
    try {
        if (!reader.exists(spec)) {
            out = defaultValue;
            return;
        }
        get(reader, spec, out, trim);
    } catch (const ProfileException&) {
        out = defaultValue;
    }
}

void get(IProfileReader& reader, const String& spec, int32_t& out, int32_t defaultValue) {
    try {
        if (!reader.exists(spec)) {
            out = defaultValue;
            return;
        }
        get(reader, spec, out);
    } catch (const ProfileException&) {
        out = defaultValue;
    }
}

void get(IProfileReader& reader, const String& spec, bool& out, bool defaultValue) {
    try {
        if (!reader.exists(spec)) {
            out = defaultValue;
            return;
        }
        int32_t number = 0;
        get(reader, spec, number);
        // Any nonzero number counts as true, "2" and "-1" included; a word such as "true" is not a
        // number and fails the conversion.
        out = number != 0;
    } catch (const ProfileException&) {
        out = defaultValue;
    }
}

void get(IProfileReader& reader, const String& spec, ByteBuffer& out, const ByteBuffer& defaultValue) {
    try {
        if (!reader.exists(spec)) {
            out = defaultValue;
            return;
        }
        out = Korvath::Util::base64_decode(reader.get(spec));
    } catch (const ProfileException&) {
        out = defaultValue;
    }
}

void get(IProfileReader& reader, const String& spec, DateTime& out, const DateTime& defaultValue) {
    try {
        if (!reader.exists(spec)) {
            out = defaultValue;
            return;
        }
        // Like a scan with "%I64dms": the number is needed, the unit and anything after it are not.
        const Scanned s = scanDecimal(reader.get(spec));
        if (!s.ok) throw ConversionFailedException(spec, u"Conv::get(DateTime)", __LINE__, kConvFile);
        // Text of "15ms" gives 150000.
        out = DateTime(signedValue(s) * 10000);
    } catch (const ProfileException&) {
        out = defaultValue;
    }
}

void get(IProfileReader& reader, const String& keyFormat, std::vector<String>& out, int32_t first,
         const String& countKey, bool trim) {
    int32_t count = -1;
    if (!countKey.is_empty()) get(reader, countKey, count, -1);
    // With first 1 and count 3, end is 4 and keys 1, 2 and 3 are read; count 0 reads none. The
    // default -1 puts end below first, so i never meets it and the list runs until a lookup throws
    // or the index passes the 32-bit maximum. The sum is 64-bit so that it cannot overflow.
    const int64_t end = int64_t{first} + count;
    try {
        for (int64_t i = first; i != end && i <= std::numeric_limits<int32_t>::max(); ++i) {
            String value;
            get(reader, String::formatted(keyFormat.c_str(), static_cast<int32_t>(i)), value, trim);
            // Values are appended, so earlier contents of out stay, as do the values read before a
            // failing key.
            out.push_back(value);
        }
    } catch (const ProfileException&) {
        // the first missing key ends the list
    }
}

void put(IProfileWriter& writer, const String& spec, const String& value, bool trim) {
    String text(value);
    if (trim) text.trim();
    writer.put(spec, text, true);
}

void put(IProfileWriter& writer, const String& spec, unsigned long value) {
    // %u takes a 32-bit argument, so the value is narrowed first for platforms where long is
    // wider.
    writer.put(spec, String::formatted(u"%u", static_cast<uint32_t>(value)), true);
}

}  // namespace Korvath::Profile::Conv
