/*
 * Reads the text of an ASN.1 time field by field into broken-down UTC, then into seconds that can
 * be compared. asn1TimeToTm holds the parsing and reports bad input by throwing; asn1TimeToTime
 * and the two comparisons catch that and turn it into -1 or error 7. The clock reading at the end
 * does not depend on the parser.
 */
#include "project/xol/control/nativebridgecrypto/Asn1Time.h"

#include <string_view>

#include "platform/base/Time.h"

namespace Nbc {
namespace {

using Meridane::OpenSSL::asn1_exception;

// A cursor over bytes it does not own. Past the end it yields '\0', which is neither a digit nor a
// designator, so a truncated text ends in asn1_exception instead of a read beyond the buffer.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    char next() { return atEnd() ? '\0' : text_[pos_++]; }
    int digits(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            char c = next();
            if (c < '0' || c > '9') throw asn1_exception();
            value = value * 10 + (c - '0');
        }
        return value;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

int64_t toSeconds(std::tm tm) {
    time_t t = timegm(&tm);
    return static_cast<int64_t>(t);
}

}  // namespace

std::tm asn1TimeToTm(const ASN1_TIME* time) {
    if (!time || !ASN1_STRING_get0_data(time)) throw asn1_exception();
    int type = ASN1_STRING_type(time);
    std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                          static_cast<size_t>(ASN1_STRING_length(time)));
    Reader r(text);
    std::tm tm{};
    if (type == V_ASN1_UTCTIME) {
        int yy = r.digits(2);
        // The pivot is 50: "49" becomes 2049 (tm_year 149) and "50" becomes 1950 (tm_year 50).
        tm.tm_year = (yy > 49 ? 1900 + yy : 2000 + yy) - 1900;
    } else if (type == V_ASN1_GENERALIZEDTIME) {
        tm.tm_year = r.digits(4) - 1900;
    } else {
        throw asn1_exception();
    }
    tm.tm_mon = r.digits(2) - 1;
    tm.tm_mday = r.digits(2);
    tm.tm_hour = r.digits(2);
    tm.tm_min = r.digits(2);
    char c = r.peek();
    // Seconds may be absent: a designator right after the minutes leaves tm_sec at 0. Anything
    // else must be two digits.
    if (c != '+' && c != '-' && c != 'Z') tm.tm_sec = r.digits(2);
    if (r.peek() == '.' || r.peek() == ',') {
        r.next();
        if (r.peek() < '0' || r.peek() > '9') throw asn1_exception();
        while (r.peek() >= '0' && r.peek() <= '9') r.next();
    }
    // Only month and day need a lower bound, since digits() cannot return a negative; month "00"
    // has become -1 by now. Second 60 admits a leap second.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        throw asn1_exception();
    char designator = r.next();
    if (designator == 'Z') {
        if (!r.atEnd()) throw asn1_exception();
        return tm;
    }
    if (designator != '+' && designator != '-') throw asn1_exception();
    int hh = r.digits(2);
    int mm = r.digits(2);
    if (!r.atEnd() || hh > 23 || mm > 59) throw asn1_exception();
    int64_t offset = hh * 3600 + mm * 60;
    // The offset says how far local time is ahead of UTC, so "+" is subtracted: 12:00 with +0130
    // is 12:00 less 5400 seconds, 10:30 UTC.
    time_t utc = static_cast<time_t>(toSeconds(tm) + (designator == '+' ? -offset : offset));
    std::tm out{};
    if (!gmtime_r(&utc, &out)) throw asn1_exception();
    return out;
}

int64_t asn1TimeToTime(const ASN1_TIME* time) {
    try {
        return toSeconds(asn1TimeToTm(time));
    } catch (const asn1_exception&) {
        return -1;
    }
}

int compareAsn1Times(const ASN1_TIME* a, const ASN1_TIME* b, int& error) {
    try {
        int64_t ta = toSeconds(asn1TimeToTm(a));
        int64_t tb = toSeconds(asn1TimeToTm(b));
        error = 0;
        return ta > tb ? 1 : ta < tb ? -1 : 0;
    } catch (const asn1_exception&) {
        error = 7;
        return 0;
    }
}

int compareAsn1TimeWith(const ASN1_TIME* a, int& error, int64_t t) {
    // Zero stands for "no time given" and is refused before a is looked at.
    if (t == 0) {
        error = 7;
        return 0;
    }
    try {
        int64_t ta = toSeconds(asn1TimeToTm(a));
        error = 0;
        return ta > t ? 1 : ta < t ? -1 : 0;
    } catch (const asn1_exception&) {
        error = 7;
        return 0;
    }
}

int64_t nowSeconds() { return platform::nowTicksSince1970() / platform::kTicksPerSecond; }

}  // namespace Nbc
