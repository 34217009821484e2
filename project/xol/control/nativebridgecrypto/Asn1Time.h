#pragma once
// ASN.1 times (UTCTime and GeneralizedTime) read into UTC and compared. Times are seconds since 1970.
#include <openssl/asn1.h>

#include <cstdint>
#include <ctime>
#include <exception>

namespace Meridane::OpenSSL {
// Raised by asn1TimeToTm for a null or malformed time; never leaves the time functions.
class asn1_exception : public std::exception {};
}  // namespace Meridane::OpenSSL

namespace Nbc {

// Broken-down UTC time. The layout follows the ASN.1 type (UTCTime: two-digit year, 50..99 meaning
// 19xx; GeneralizedTime: four digits); every field must be digits; a fraction of seconds is skipped; "Z"
// or a "+hhmm"/"-hhmm" offset ends the text.
std::tm asn1TimeToTm(const ASN1_TIME* time);
// -1 for a null or malformed time.
int64_t asn1TimeToTime(const ASN1_TIME* time);
// 1 when a is later, -1 when earlier, 0 when equal; error 7 (and 0) when either is null or malformed.
int compareAsn1Times(const ASN1_TIME* a, const ASN1_TIME* b, int& error);
// 1, -1 or 0 as a is after, before or at t; error 7 (and 0) when a is null or malformed or t is 0.
int compareAsn1TimeWith(const ASN1_TIME* a, int& error, int64_t t);

// The current time in seconds since 1970, from the platform clock (tests can pin it).
int64_t nowSeconds();

}  // namespace Nbc
