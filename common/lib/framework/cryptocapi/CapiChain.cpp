/*
 * Routes certificate chain calls through one table of function pointers and owns the chains and
 * chain engines those calls produce. The table is built once and then shared by the two owners
 * below, which use it to free what they hold. An owner releases its current handle before it takes
 * another, so it can be reused. A failed engine creation raises an exception, while the table's
 * own wrappers only return FALSE.
 */
#include "common/lib/framework/cryptocapi/CapiChain.h"

#include "platform/crypt/Store.h"

namespace Korvath::Crypto {

Crypt32ChainFunctions::Crypt32ChainFunctions()
    : getChain_(&pc::CertGetCertificateChain),
      verifyPolicy_(&pc::CertVerifyCertificateChainPolicy),
      freeChain_(&pc::CertFreeCertificateChain),
      freeEngine_(&pc::CertFreeCertificateChainEngine),
      createEngine_(&pc::CertCreateCertificateChainEngine) {}

// A function-local static is initialised once even when several threads arrive together, and the
// table is const afterwards, so callers share it without a lock.
const Crypt32ChainFunctions& Crypt32ChainFunctions::instance() {
    static const Crypt32ChainFunctions table;
    return table;
}

bool Crypt32ChainFunctions::isComplete() const {
    return getChain_ && verifyPolicy_ && freeChain_ && freeEngine_ && createEngine_;
}

// An unbound entry returns FALSE without setting the last error, so a caller that reports the last
// error should check isComplete() first.
platform::BOOL Crypt32ChainFunctions::getCertificateChain(pc::HCERTCHAINENGINE engine, pc::PCCERT_CONTEXT cert,
                                                          const platform::FILETIME* time, pc::HCERTSTORE additional,
                                                          const pc::CERT_CHAIN_PARA* para, platform::DWORD flags,
                                                          pc::PCCERT_CHAIN_CONTEXT* chain) const {
    return getChain_ ? getChain_(engine, cert, time, additional, para, flags, nullptr, chain) : platform::FALSE_;
}

platform::BOOL Crypt32ChainFunctions::verifyCertificateChainPolicy(pc::CERT_CHAIN_POLICY_ID policy,
                                                                   pc::PCCERT_CHAIN_CONTEXT chain,
                                                                   const pc::CERT_CHAIN_POLICY_PARA* para,
                                                                   pc::CERT_CHAIN_POLICY_STATUS* status) const {
    // TRUE means only that the policy check ran; the verdict on the chain is in status.
    return verifyPolicy_ ? verifyPolicy_(policy, chain, para, status) : platform::FALSE_;
}

void Crypt32ChainFunctions::freeCertificateChain(pc::PCCERT_CHAIN_CONTEXT chain) const {
    if (freeChain_) freeChain_(chain);
}

void Crypt32ChainFunctions::freeCertificateChainEngine(pc::HCERTCHAINENGINE engine) const {
    if (freeEngine_) freeEngine_(engine);
}

platform::BOOL Crypt32ChainFunctions::createCertificateChainEngine(const pc::CERT_CHAIN_ENGINE_CONFIG* config,
                                                                   pc::HCERTCHAINENGINE* engine) const {
    return createEngine_ ? createEngine_(config, engine) : platform::FALSE_;
}

CertChain::~CertChain() { uninit(); }

// The chain must not be the one already held, since that one is freed first.
void CertChain::adopt(pc::PCCERT_CHAIN_CONTEXT chain) {
    uninit();
    handle_ = chain;
}

void CertChain::uninit() {
    if (handle_) Crypt32ChainFunctions::instance().freeCertificateChain(handle_);
    handle_ = nullptr;
}

CertChainEngine::~CertChainEngine() { uninit(); }

void CertChainEngine::init(const pc::CERT_CHAIN_ENGINE_CONFIG& config, pc::HCERTSTORE ownedStore) {
    uninit();
    // Stored before the engine is created, so if creation throws, the next uninit or the
    // destructor still closes the store.
    store_ = ownedStore;
    pc::HCERTCHAINENGINE engine = nullptr;
    if (!Crypt32ChainFunctions::instance().createCertificateChainEngine(&config, &engine))
        KORVATH_CAPI_FAIL("CertCreateCertificateChainEngine", "CertChainEngine::init");
    engine_ = engine;
}

void CertChainEngine::uninit() {
    // The force flag closes the store even while certificate contexts from it are open, so none of
    // them may be used after this.
    if (store_) pc::CertCloseStore(store_, pc::CERT_CLOSE_STORE_FORCE_FLAG);
    store_ = nullptr;
    if (engine_) Crypt32ChainFunctions::instance().freeCertificateChainEngine(engine_);
    engine_ = nullptr;
}

}  // namespace Korvath::Crypto
