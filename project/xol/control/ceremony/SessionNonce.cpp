/*
 * Builds, renews and checks the 24-byte session record, whose Base64 text a token has to bring
 * back. make_session_nonce writes the record and its text. check_session_nonce compares the
 * decoded text with the kept record, and only after a match reads the creation time and measures
 * its age against session_timeout. Both sides take the time from ceremonyServices().now(), so they
 * must share one clock.
 */
#include "project/xol/control/ceremony/SessionNonce.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/lib/util/Base64.h"
#include "project/xol/control/ceremony/Services.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/RegistrySettings.h"

namespace Korvath::SigCtrl {

using Meridane::Util::ByteBuffer;

namespace {
constexpr int kNonceSize = 16, kRecordSize = 24;
constexpr int64_t kDefaultTimeout = 30;

// Inverse of the byte loop in make_session_nonce: it starts at the highest byte, so 2C 01 00 00 00
// 00 00 00 gives 0x012C = 300.
int64_t readTime(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}
}  // namespace

int make_session_nonce(const RandomSource& random, ByteBuffer& sessionRecord, Meridane::Util::String& sessionText) {
    ByteBuffer nonce;
    if (sessionRecord.empty()) {
        if (!random) return 1;
        nonce = random(kNonceSize);
        if (nonce.size() < kNonceSize) return 10;
    } else if (sessionRecord.size() < kNonceSize) {
        return 1;
    } else {
        nonce = ByteBuffer(sessionRecord.data(), kNonceSize);
    }
    ByteBuffer record(kRecordSize);
    std::memcpy(record.begin(), nonce.data(), kNonceSize);
    uint64_t t = static_cast<uint64_t>(ceremonyServices().now());
    for (int i = 0; i < 8; ++i, t >>= 8) record.begin()[kNonceSize + i] = static_cast<uint8_t>(t & 0xff);
    // Both outputs are written only here, so a failed call leaves the caller's record and text as
    // they were.
    sessionText = Meridane::Util::base64_encode(record);
    sessionRecord = record;
    return 0;
}

int64_t session_timeout() {
    std::string value = "30", error;
    const auto hr = Bridge::readRegistrySetting(1, Bridge::kProductSubkey, "ClientSessionTimeout", value, error);
    if (hr != 0) Bridge::logRegistryFailure(hr, error);
    // Leading white space and a sign, digits, anything after them ignored; no number at all, or one out of
    // range, keeps the default.
    const char* text = value.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so a stale ERANGE would reject a good
    // value.
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) {
        coreLog(1, "ClientSessionTimeout [%s] is not a number; the session time-out stays %d seconds.\n",
                value.c_str(), static_cast<int>(kDefaultTimeout));
        return kDefaultTimeout;
    }
    return n;
}

int check_session_nonce(const Meridane::Util::String& sessionText, const ByteBuffer& sessionRecord) {
    return check_session_nonce(std::string_view(sessionText.ansi()), sessionRecord);
}

int check_session_nonce(std::string_view sessionText, const ByteBuffer& sessionRecord) {
    const ByteBuffer d = Meridane::Util::base64_decode_ansi(sessionText);
    if (d.size() < kRecordSize || sessionRecord.size() < kRecordSize) return 1;
    if (std::memcmp(d.data(), sessionRecord.data(), kRecordSize) != 0) return 1;
    const int64_t created = readTime(d.data() + kNonceSize);
    const int64_t now = ceremonyServices().now();
    const int64_t timeout = session_timeout();
    // With a time-out of 30, a record made at 1000 passes at 1030 and gives 2 at 1031. A negative
    // time-out refuses every record.
    if (now < created || now - created > timeout) return 2;
    return 0;
}

}  // namespace Korvath::SigCtrl
