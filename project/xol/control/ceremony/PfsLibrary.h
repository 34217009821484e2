#pragma once
// The entry points of the PFS library (LumoPfs), bound by name at run time. The library is outside the
// system: these types are the whole contract.
#include <string>
#include <vector>

extern "C" {
// 0 success; 11 "nothing to offer" (passed on without text); other values are errors.
typedef int (*PfsGetCertificateExFn)(int flags, std::string& certificateSetting, std::string& keySetting,
                                      std::vector<unsigned char>& certificate, std::vector<unsigned char>& key);
// Signs a finished digest with the key material PfsGetCertificateEx returned; 0 success.
typedef int (*PfsSignFn)(const std::vector<unsigned char>& key, const std::vector<unsigned char>& hash,
                         std::vector<unsigned char>& signature);
}

inline constexpr const char* kPfsLibraryName = "libLumoPfs.so";
inline constexpr const char* kPfsGetCertificateEx = "PfsGetCertificateEx";
inline constexpr const char* kPfsSign = "PfsSign";
