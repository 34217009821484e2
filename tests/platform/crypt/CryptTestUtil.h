/*
 * Wraps the layer's raw handles in unique_ptr types whose deleters call the matching release
 * function, and opens contexts, stores and providers straight into them. A failure comes back as
 * an empty pointer, so callers test it before use. Tests deriving from the fixture each get a
 * fresh root but share one PKI.
 */
#pragma once
// Helpers shared by the layer's tests: RAII for the layer's handles and a fixture with a private
// platform root and the test PKI.
#include <gtest/gtest.h>

#include <memory>

#include "platform/base/LastError.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/testing/TestHooks.h"
#include "platform/crypt/Prov.h"
#include "platform/crypt/Store.h"
#include "tests/support/crypt/TestPki.h"

namespace cryptest {
using namespace platform;
using namespace platform::crypt;
namespace ts = testsupport::crypt;

struct CertFree { void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); } };
struct StoreClose { void operator()(StoreObject* s) const { CertCloseStore(s, 0); } };
struct ProvRelease { void operator()(ProvObject* p) const { CryptReleaseContext(p, 0); } };
struct KeyDestroy { void operator()(KeyObject* k) const { CryptDestroyKey(k); } };
struct HashDestroy { void operator()(HashObject* h) const { CryptDestroyHash(h); } };
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertFree>;
using StorePtr = std::unique_ptr<StoreObject, StoreClose>;
using ProvPtr = std::unique_ptr<ProvObject, ProvRelease>;
using KeyPtr = std::unique_ptr<KeyObject, KeyDestroy>;
using HashPtr = std::unique_ptr<HashObject, HashDestroy>;

inline CertPtr context(X509* x) {
    auto d = ts::der(x);
    return CertPtr(CertCreateCertificateContext(kDefaultEncoding, d.data(), static_cast<DWORD>(d.size())));
}

inline StorePtr systemStore(const char16_t* name, DWORD flags = CERT_SYSTEM_STORE_CURRENT_USER) {
    return StorePtr(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kDefaultEncoding, nullptr, flags, name));
}

inline ProvPtr acquire(const char16_t* container, const char16_t* provider, DWORD type, DWORD flags) {
    HCRYPTPROV p = nullptr;
    // Returns before p is wrapped, so a failed call leaves nothing to release.
    if (!CryptAcquireContextW(&p, container, provider, type, flags)) return nullptr;
    return ProvPtr(p);
}

class CryptTest : public ::testing::Test {
protected:
    // Both are set through free functions and not through the fixture, so they would outlive the
    // test that set them.
    void TearDown() override {
        clearFaults();
        setPinPrompt({});
    }
    // Built on first use and then shared by all tests of the process, hence const: a change would
    // leak into later tests.
    static const ts::TestPki& pki() {
        static ts::TestPki p;
        return p;
    }
    ts::ScopedPlatformRoot root_;
};

}  // namespace cryptest
