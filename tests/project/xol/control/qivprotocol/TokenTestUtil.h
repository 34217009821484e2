/*
 * Converts between the byte buffers, character vectors and strings the token code uses and the
 * std::string that test expectations compare, and supplies one fixed certificate bundle.
 */
#pragma once
// Small helpers shared by the token tests.
#include <string>
#include <vector>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/String.h"
#include "project/xol/control/qivprotocol/CertificateBundle.h"

namespace QivTest {

// An empty buffer is answered first, so its data pointer is not handed to the string constructor.
inline std::string text(const Meridane::Util::ByteBuffer& bytes) {
    return bytes.empty() ? std::string() : std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Takes exactly size() bytes; the string's terminating NUL is not included.
inline Meridane::Util::ByteBuffer bytes(const std::string& s) {
    return Meridane::Util::ByteBuffer(s.data(), static_cast<int>(s.size()));
}

inline std::string text(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

inline std::string ansi(const Meridane::Util::String& s) { return s.ansi(); }

// Keeps order and duplicates, so expectations can check the sequence of certificates.
inline std::vector<std::string> ansi(const std::vector<Meridane::Util::String>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.ansi());
    return out;
}

// A bundle of fixed texts: signer "Q0VSVA==", one of everything else.
inline Korvath::QivProtocol::CertificateBundle sampleBundle() {
    Korvath::QivProtocol::CertificateBundle bundle;
    bundle.signerCertificate = "Q0VSVA==";
    bundle.intermediateCertificates = {"SU5U", "SU5UMg=="};
    bundle.rootCertificates = {"Uk9PVA=="};
    bundle.crls = {"Q1JM"};
    bundle.ocspResponses = {"T0NTUA=="};
    return bundle;
}

}  // namespace QivTest
