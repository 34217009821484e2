#pragma once
// Small text helpers of the CDUT update: endpoint lists, PEM wrapping and certificate dates.
#include <cstdint>
#include <string>
#include <vector>

namespace Server {

// Items of a ";"-separated list; empty items are dropped, nothing is trimmed.
std::vector<std::string> splitEndpoints(const std::string& list);

// A text holding "-----BEGIN CERTIFICATE-----" as it is; else Base64 DER wrapped as PEM, 64 characters a
// line, no line feed after the end marker.
std::string toPemCertificate(const std::string& text);

// "Jan  2 03:04:05 2026 GMT" (OpenSSL's printed form of a certificate time) as 100 ns units since 1970, UTC.
bool parseCertificateDate(const std::string& text, int64_t& ticks, std::string& error);

}  // namespace Server
