#pragma once
// Typed access to settings, which profiles store as text. Getters without a default raise the reader's
// errors and ConversionFailedException; getters with a default never let a ProfileException out.
#include <cstdint>
#include <vector>

#include "common/lib/framework/profile/ProfileInterfaces.h"
#include "common/lib/framework/util/ByteBuffer.h"
#include "common/lib/framework/util/DateTime.h"

namespace Korvath::Profile::Conv {

using Korvath::Util::ByteBuffer;
using Korvath::Util::DateTime;

void get(IProfileReader& reader, const String& spec, String& out, bool trim);
void get(const SmartPtr<IProfileReader>& reader, const String& spec, String& out, bool trim);
// Decimal with optional leading blanks and sign; nothing may follow. Out of range clamps to the int32 range.
void get(IProfileReader& reader, const String& spec, int32_t& out);
void get(IProfileReader& reader, const String& spec, long& out);   // 32-bit, as int32_t
// 0..4294967295, or a negative int32 taken as its two's complement (how a REG_DWORD above 2^31-1 reads);
// anything else is malformed.
void get(IProfileReader& reader, const String& spec, unsigned long& out);

void get(IProfileReader& reader, const String& spec, String& out, bool trim, const String& defaultValue);
void get(IProfileReader& reader, const String& spec, int32_t& out, int32_t defaultValue);
void get(IProfileReader& reader, const String& spec, bool& out, bool defaultValue);
void get(IProfileReader& reader, const String& spec, ByteBuffer& out, const ByteBuffer& defaultValue);
// Stored as milliseconds, optionally followed by "ms".
void get(IProfileReader& reader, const String& spec, DateTime& out, const DateTime& defaultValue);

// Appends the values at keyFormat(first), keyFormat(first + 1), ... up to the first missing one, or as many
// as countKey says when it is not empty and holds a number that is not negative.
void get(IProfileReader& reader, const String& keyFormat, std::vector<String>& out, int32_t first,
         const String& countKey, bool trim);

void put(IProfileWriter& writer, const String& spec, const String& value, bool trim);
void put(IProfileWriter& writer, const String& spec, unsigned long value);

}  // namespace Korvath::Profile::Conv
