#pragma once
// The ceremony session record: 16 random bytes and the creation time (signed 64-bit little-endian seconds
// since 1970). Its Base64 text travels in the token protocol block and the server echoes it.
#include <cstdint>
#include <functional>
#include <string_view>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/String.h"

namespace Korvath::SigCtrl {

using RandomSource = std::function<Meridane::Util::ByteBuffer(int count)>;

// Creates (empty record, from `random`) or renews (same nonce, new time) a record and gives its text.
// 0; 1 for a record of 1..15 bytes or an empty one without a random source; 10 when the source fails.
int make_session_nonce(const RandomSource& random, Meridane::Util::ByteBuffer& sessionRecord,
                       Meridane::Util::String& sessionText);
// 0 valid, 1 INVALID_NONCE, 2 EXPIRED_NONCE (older than "ClientSessionTimeout" seconds, or in the future).
int check_session_nonce(const Meridane::Util::String& sessionText, const Meridane::Util::ByteBuffer& sessionRecord);
// The same check of a session text in its code-page form.
int check_session_nonce(std::string_view sessionText, const Meridane::Util::ByteBuffer& sessionRecord);
// The session time-out in seconds: HKLM "ClientSessionTimeout", 30 when absent or not a number.
int64_t session_timeout();

}  // namespace Korvath::SigCtrl
