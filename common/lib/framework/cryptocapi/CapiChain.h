#pragma once
// The chain functions the validation code calls, as one table, and the owner of a chain engine.
#include "common/lib/framework/cryptocapi/CapiHandles.h"
#include "platform/crypt/Chain.h"

namespace Korvath::Crypto {

// Windows binds these five functions from crypt32 at run time; here the platform layer provides them,
// so the table is bound once, on first use. An unbound entry answers FALSE (the frees do nothing).
class Crypt32ChainFunctions {
public:
    static const Crypt32ChainFunctions& instance();
    bool isComplete() const;

    platform::BOOL getCertificateChain(pc::HCERTCHAINENGINE engine, pc::PCCERT_CONTEXT cert, const platform::FILETIME* time,
                                       pc::HCERTSTORE additional, const pc::CERT_CHAIN_PARA* para, platform::DWORD flags,
                                       pc::PCCERT_CHAIN_CONTEXT* chain) const;
    platform::BOOL verifyCertificateChainPolicy(pc::CERT_CHAIN_POLICY_ID policy, pc::PCCERT_CHAIN_CONTEXT chain,
                                                const pc::CERT_CHAIN_POLICY_PARA* para,
                                                pc::CERT_CHAIN_POLICY_STATUS* status) const;
    void freeCertificateChain(pc::PCCERT_CHAIN_CONTEXT chain) const;
    void freeCertificateChainEngine(pc::HCERTCHAINENGINE engine) const;
    platform::BOOL createCertificateChainEngine(const pc::CERT_CHAIN_ENGINE_CONFIG* config,
                                                pc::HCERTCHAINENGINE* engine) const;

private:
    Crypt32ChainFunctions();
    decltype(&pc::CertGetCertificateChain) getChain_ = nullptr;
    decltype(&pc::CertVerifyCertificateChainPolicy) verifyPolicy_ = nullptr;
    decltype(&pc::CertFreeCertificateChain) freeChain_ = nullptr;
    decltype(&pc::CertFreeCertificateChainEngine) freeEngine_ = nullptr;
    decltype(&pc::CertCreateCertificateChainEngine) createEngine_ = nullptr;
};

// A chain built through the table, freed through it.
class CertChain {
public:
    CertChain() = default;
    ~CertChain();
    CertChain(const CertChain&) = delete;
    CertChain& operator=(const CertChain&) = delete;
    void adopt(pc::PCCERT_CHAIN_CONTEXT chain);
    void uninit();
    pc::PCCERT_CHAIN_CONTEXT get() const { return handle_; }
    pc::PCCERT_CHAIN_CONTEXT operator->() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    pc::PCCERT_CHAIN_CONTEXT handle_ = nullptr;
};

// A chain engine and the additional store it owns; both released together.
class CertChainEngine {
public:
    CertChainEngine() = default;
    ~CertChainEngine();
    CertChainEngine(const CertChainEngine&) = delete;
    CertChainEngine& operator=(const CertChainEngine&) = delete;
    // Takes over `ownedStore` (may be null) whatever the outcome.
    void init(const pc::CERT_CHAIN_ENGINE_CONFIG& config, pc::HCERTSTORE ownedStore = nullptr);
    void uninit();
    pc::HCERTCHAINENGINE get() const { return engine_; }

private:
    pc::HCERTCHAINENGINE engine_ = nullptr;
    pc::HCERTSTORE store_ = nullptr;
};

}  // namespace Korvath::Crypto
