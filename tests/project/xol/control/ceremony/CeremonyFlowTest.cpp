// The ceremony through the exports the server calls, against the stand-in server: the whole road for each
// token generation and its refusals.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>

#include <sys/inotify.h>
#include <unistd.h>

#include "common/lib/util/Base64.h"
#include "common/lib/util/String.h"
#include "platform/crypt/Hooks.h"
#include "platform/crypt/Types.h"
#include "platform/crypt/testing/TestHooks.h"
#include "platform/ui/ErrorDialog.h"
#include "project/xol/control/api/LumoBridge.h"
#include "project/xol/control/ceremony/ApprovalTokens.h"
#include "project/xol/control/ceremony/CeremonyCache.h"
#include "project/xol/control/ceremony/Services.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "project/xol/control/nativebridgecrypto/ChainValidation.h"
#include "project/xol/control/settings/CoreLog.h"
#include "tests/project/xol/control/ceremony/CeremonyTestSupport.h"
#include "tests/support/ceremony/UserStore.h"
#include "tests/support/pki/Keys.h"

namespace ceremonytest {
namespace {

using Ledrane::Generation;

struct Row {
    const char* name;
    Generation approval;
    const char* approvalMax;
    Generation hash;
    int approvals;
};

class WholeCeremony : public CeremonyTest, public ::testing::WithParamInterface<Row> {};

TEST_P(WholeCeremony, SignedTokenVerifiesWithTheChosenCertificate) {
    const Row row = GetParam();
    Ledrane::Ceremony server(serverKey(), {row.approval, row.approvalMax, row.hash, false});
    ASSERT_EQ(load(server.approvalXml(row.approvals)), 0);
    std::vector<std::string> certs, outTokens;
    std::string err;
    std::vector<int> subCodes;
    ASSERT_EQ(nbridgeGetCertificateList(control_, certs, err, subCodes), 0) << err;
    ASSERT_EQ(certs.size(), 1u);
    int code = 0;
    ASSERT_TRUE(choose(testPki().user.cert.get(), outTokens, err, code)) << code << " " << err;
    ASSERT_EQ(outTokens.size(), static_cast<size_t>(row.approvals));
    const auto hashTokens = server.answer(outTokens);
    for (const auto& approval : server.clientApprovals())
        EXPECT_EQ(approval.certificate, pki::certDer(testPki().user.cert.get()));
    std::string signedToken;
    ASSERT_EQ(finish(hashTokens, signedToken, &err), 0) << err;
    EXPECT_EQ(server.checkSignedToken(signedToken, pki::certDer(testPki().user.cert.get())), "");
}

INSTANTIATE_TEST_SUITE_P(Generations, WholeCeremony,
                         ::testing::Values(Row{"v2_one", Generation::V2, "3.0", Generation::V3, 1},
                                           Row{"v2_three", Generation::V2, "3.0", Generation::V3, 3},
                                           Row{"v3_one", Generation::V3, "3.0", Generation::V3, 1},
                                           Row{"v3_three", Generation::V3, "3.0", Generation::V3, 3},
                                           Row{"v4_one", Generation::V4, "4.0", Generation::V4, 1},
                                           Row{"v4_three", Generation::V4, "4.0", Generation::V4, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts the layer's calls by function and the PIN prompts, which it answers; fails the call of `failing`
// numbered `failAt` (counted from 1), when one is set.
class CallCounter : public platform::crypt::TestSeams {
public:
    CallCounter() : previous_(platform::crypt::installTestSeams(this)) {}
    ~CallCounter() override { platform::crypt::installTestSeams(previous_); }
    bool takeFault(const char* function, platform::DWORD* code) override {
        if (++calls[function] == failAt && failing == function) {
            *code = platform::crypt::NTE_FAIL;
            return true;
        }
        return false;
    }
    platform::DWORD askPin(const std::u16string&, const std::u16string&) override {
        ++pinPrompts;
        return pinEntered ? 0 : platform::crypt::NTE_SILENT_CONTEXT;
    }
    std::map<std::string, int> calls;
    int pinPrompts = 0;
    bool pinEntered = false;
    std::string failing;
    int failAt = 0;

private:
    platform::crypt::TestSeams* previous_;
};

// Counts the opens of key files below a folder while it lives.
class KeyFileOpens {
public:
    explicit KeyFileOpens(const std::string& keys) : watch_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(watch_, 0);
        for (const auto& folder : std::filesystem::recursive_directory_iterator(keys))
            if (folder.is_directory()) inotify_add_watch(watch_, folder.path().c_str(), IN_OPEN);
    }
    ~KeyFileOpens() { close(watch_); }
    int count() {
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = read(watch_, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                if (std::string(reinterpret_cast<inotify_event*>(p)->name).find(".p8") != std::string::npos)
                    ++opens_;
        return opens_;
    }

private:
    int watch_;
    int opens_ = 0;
};

// The ceremony's clock stands still: what the ceremony keeps never grows too old while a test counts.
void pinClock() {
    const int64_t now = Korvath::SigCtrl::ceremonyServices().now();
    Korvath::SigCtrl::ceremonyServices().now = [now] { return now; };
    const int64_t ms = Korvath::SigCtrl::ceremonyServices().monotonicMs();
    Korvath::SigCtrl::ceremonyServices().monotonicMs = [ms] { return ms; };
}

// What a ceremony keeps is dropped when the page starts the next one on the same connection: its certificates
// are checked again (one revoked in between is not offered from the first ceremony's verdict).
TEST_F(CeremonyTest, ANewCeremonyOnTheSameConnectionChecksTheCertificatesAgain) {
    pinClock();
    auto chainBuilds = [&] {
        CallCounter counter;
        Ledrane::Ceremony server(serverKey(), {Generation::V4, "4.0", Generation::V4, false});
        EXPECT_EQ(load(server.approvalXml(1)), 0);
        std::vector<std::string> outTokens;
        std::string err, signedToken;
        int code = 0;
        EXPECT_TRUE(choose(testPki().user.cert.get(), outTokens, err, code)) << code << " " << err;
        EXPECT_EQ(finish(server.answer(outTokens), signedToken, &err), 0) << err;
        return counter.calls["CertGetCertificateChain"];
    };
    const int first = chainBuilds();
    EXPECT_GT(first, 0);
    EXPECT_EQ(chainBuilds(), first);
}

// However many approvals a ceremony has, the chosen key is read from its file and the certificates' chains
// are built as often as for one approval.
TEST_F(CeremonyTest, KeyReadsAndChainBuildsDoNotGrowWithTheApprovals) {
    struct Work {
        int keyFileOpens = 0, chainBuilds = 0;
    };
    pinClock();
    auto ceremony = [&](int approvals) {
        Work work;
        Ledrane::Ceremony server(serverKey(), {Generation::V4, "4.0", Generation::V4, false});
        KeyFileOpens opens(root_.path() + "/crypt/keys");
        CallCounter counter;
        EXPECT_EQ(load(server.approvalXml(approvals)), 0);
        std::vector<std::string> outTokens;
        std::string err, signedToken;
        int code = 0;
        EXPECT_TRUE(choose(testPki().user.cert.get(), outTokens, err, code)) << code << " " << err;
        EXPECT_EQ(finish(server.answer(outTokens), signedToken, &err), 0) << err;
        End_Session(control_);
        work.keyFileOpens = opens.count();
        work.chainBuilds = counter.calls["CertGetCertificateChain"];
        return work;
    };
    const Work one = ceremony(1), many = ceremony(5);
    EXPECT_GT(one.keyFileOpens, 0);
    EXPECT_EQ(many.keyFileOpens, one.keyFileOpens);
    EXPECT_GT(one.chainBuilds, 0);
    EXPECT_EQ(many.chainBuilds, one.chainBuilds);
}

// Every end of a ceremony lets go of what it opened and learnt: a certificate chosen again afterwards on
// the same connection has its chain built, its key read and its PIN asked again, as on a new connection.
TEST_F(CeremonyTest, AChoiceAfterACeremonyEndedOpensAndChecksEverythingAgain) {
    // A key behind a PIN; client messages are signed, so the choice itself uses the key.
    const pki::Entity card = testPki().issue(testPki().leafSpec("Card Holder", {0x5c, 0x01}), pki::pooledRsaKey(21));
    ASSERT_EQ(testsupport::ceremony::importCertificate(card.cert.get(), card.key.get(), "MY", root_.path(),
                                                       "--provider 'eToken Base Cryptographic Provider' "
                                                       "--container card1 --signature"),
              "");
    setHklm("Meridane Halvern", "SignClientMessages", "1");
    pinClock();
    Ledrane::Ceremony server(serverKey(), {Generation::V4, "4.0", Generation::V4, true});
    struct Work {
        int chainBuilds = 0, keyFileOpens = 0, pinPrompts = 0;
    };
    // A choice of the card's certificate and its finish, counted.
    auto chooseAndFinish = [&] {
        KeyFileOpens opens(root_.path() + "/crypt/keys");
        CallCounter counter;
        counter.pinEntered = true;
        std::vector<std::string> outTokens;
        std::string err, signedToken;
        int code = 0;
        EXPECT_TRUE(choose(card.cert.get(), outTokens, err, code)) << code << " " << err;
        EXPECT_EQ(finish(server.answer(outTokens), signedToken, &err), 0) << err;
        return Work{counter.calls["CertGetCertificateChain"], opens.count(), counter.pinPrompts};
    };
    // The measure of a choice that finds nothing kept: one after a choice of nothing (which ends the
    // ceremony the load started, and with it the validations the load made).
    ASSERT_EQ(load(server.approvalXml(2)), 0);
    {
        std::vector<std::string> outTokens;
        std::string err, issuer = "nobody", serial = "01";
        int code = 0;
        std::vector<int> subCodes;
        ASSERT_FALSE(build_calculate_hash_request(control_, issuer, serial, outTokens, err, code, subCodes));
    }
    const Work fresh = chooseAndFinish();
    ASSERT_GT(fresh.chainBuilds, 0);
    ASSERT_GT(fresh.keyFileOpens, 0);
    ASSERT_EQ(fresh.pinPrompts, 1);

    struct Row {
        const char* name;
        std::function<void()> end;  // a ceremony that opened the key, asked the PIN and built chains, ended
    } rows[] = {
        {"after a success", [&] { chooseAndFinish(); }},
        {"after a failed finish",
         [&] {
             CallCounter counter;
             counter.pinEntered = true;
             std::vector<std::string> outTokens;
             std::string err, signedToken;
             int code = 0;
             ASSERT_TRUE(choose(card.cert.get(), outTokens, err, code)) << err;
             // The first approval is signed, the second answer is the first one again.
             const auto answers = server.answer(outTokens);
             EXPECT_NE(finish({answers[0], answers[0]}, signedToken, &err), 0);
         }},
        {"after a failed choice",
         [&] {
             CallCounter counter;
             counter.pinEntered = true;
             // The first approval token is signed, the second signature fails.
             counter.failing = "CryptSignHash";
             counter.failAt = 3;
             std::vector<std::string> outTokens;
             std::string err;
             int code = 0;
             EXPECT_FALSE(choose(card.cert.get(), outTokens, err, code));
             EXPECT_EQ(counter.pinPrompts, 1);
         }},
    };
    for (const auto& row : rows) {
        End_Session(control_);
        ASSERT_EQ(load(server.approvalXml(2)), 0);
        row.end();
        if (HasFatalFailure()) return;
        const Work again = chooseAndFinish();
        EXPECT_EQ(again.chainBuilds, fresh.chainBuilds) << row.name;
        EXPECT_EQ(again.keyFileOpens, fresh.keyFileOpens) << row.name;
        EXPECT_EQ(again.pinPrompts, fresh.pinPrompts) << row.name;
    }
}

// A kept validation answers within its ceremony for a few seconds at most, in front of whichever validation
// service is in place, by the monotonic clock: the server's certificate is validated once for all the tokens
// of a ceremony while that clock stands, and again for each token when every validation takes longer than
// that age, even by less than a second, and when the wall clock is set back.
TEST_F(CeremonyTest, AKeptValidationAnswersForAFewSecondsAtMost) {
    namespace SC = Korvath::SigCtrl;
    const int64_t maxAgeMs = SC::kCeremonyCacheMaxAgeSeconds * 1000;
    struct Row {
        int64_t msPerValidation;
        int64_t wallSecondsPerValidation;
        int validations;  // three approval tokens, the choice, three hash tokens
    } rows[] = {
        {0, 0, 2},
        {maxAgeMs + 1, SC::kCeremonyCacheMaxAgeSeconds, 7},
        {maxAgeMs + 1000, 0, 7},   // the wall clock set back by what has passed
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.msPerValidation);
        SCOPED_TRACE(row.wallSecondsPerValidation);
        int64_t wall = SC::ceremonyServices().now(), monotonic = SC::ceremonyServices().monotonicMs();
        int validations = 0;
        SC::ceremonyServices().now = [&wall] { return wall; };
        SC::ceremonyServices().monotonicMs = [&monotonic] { return monotonic; };
        SC::ceremonyServices().validateCertificate = [&](const SC::ByteBuffer& der, Meridane::Crypto::CertStatus& status) {
            ++validations;
            wall += row.wallSecondsPerValidation;
            monotonic += row.msPerValidation;
            return nbcValidateCert(der, status);
        };
        Ledrane::Ceremony server(serverKey(), {});
        ASSERT_EQ(load(server.approvalXml(3)), 0);
        std::vector<std::string> outTokens;
        std::string err, signedToken;
        int code = 0;
        ASSERT_TRUE(choose(testPki().user.cert.get(), outTokens, err, code)) << code << " " << err;
        ASSERT_EQ(finish(server.answer(outTokens), signedToken, &err), 0) << err;
        EXPECT_EQ(validations, row.validations);
        SC::resetCeremonyServices();
        End_Session(control_);
    }
}

TEST_F(CeremonyTest, ClientMessagesAreSignedWhenTheInstallationAsks) {
    setHklm("Meridane Halvern", "SignClientMessages", "1");
    Ledrane::Ceremony server(serverKey(), {Generation::V4, "4.0", Generation::V4, true});
    ASSERT_EQ(load(server.approvalXml(2)), 0);
    std::vector<std::string> outTokens;
    std::string err, signedToken;
    int code = 0;
    ASSERT_TRUE(choose(testPki().user.cert.get(), outTokens, err, code)) << err;
    const auto hashTokens = server.answer(outTokens);  // throws when a signature is missing or wrong
    ASSERT_EQ(finish(hashTokens, signedToken, &err), 0) << err;
    EXPECT_EQ(server.checkSignedToken(signedToken, pki::certDer(testPki().user.cert.get())), "");
}

// Refusals of the server's approval tokens at "params".
TEST_F(CeremonyTest, ApprovalTokenRefusals) {
    Ledrane::Ceremony server(serverKey(), {});
    Ledrane::TokenOptions tampered;
    tampered.tamperAfterSigning = true;
    EXPECT_EQ(load(server.approvalXml(1, tampered)), 16);
    Ledrane::TokenOptions badSignature;
    badSignature.tamperSignature = true;
    EXPECT_EQ(load(server.approvalXml(1, badSignature)), 16);
    EXPECT_EQ(load(""), 102);
    EXPECT_EQ(load(Ledrane::base64Encode(std::string("<not-xml"))), 21);
}

TEST_F(CeremonyTest, UnsignedApprovalTokenIsRefusedUnlessTheAdministratorAllowsIt) {
    const std::string unsignedToken = Ledrane::printElement(Ledrane::sampleApproval("a", false)) + '\0';
    const std::string xml = Ledrane::base64Encode(unsignedToken);
    std::string err;
    EXPECT_EQ(load(xml, &err), 19) << err;
    setHklm("Meridane Halvern\\Authentication", "VerifyServerToken", "Always");
    EXPECT_EQ(load(xml), 19);
    setHklm("Meridane Halvern\\Authentication", "VerifyServerToken", "Never");
    EXPECT_EQ(load(xml), 0);
}

TEST_F(CeremonyTest, ServerCertificateOutsideTheTrustedListIsRefusedAndKept) {
    unsetHklm("Meridane Halvern\\Authentication", "AuthenticateServer");
    Ledrane::Ceremony server(serverKey(), {});
    std::string err;
    EXPECT_EQ(load(server.approvalXml(1), &err), 17);
    EXPECT_NE(err.find("signed with an invalid certificate"), std::string::npos) << err;
    // The refused certificate is kept for an administrator, readable by this user only.
    const char* tmp = std::getenv("TMPDIR");
    namespace fs = std::filesystem;
    fs::path file;
    for (const auto& e : fs::recursive_directory_iterator(tmp ? tmp : "/tmp", fs::directory_options::skip_permission_denied))
        if (e.path().filename() == "Xol_client.crt" && e.path().parent_path().filename().string().rfind("meridane-qiv-", 0) == 0)
            file = e.path();
    ASSERT_FALSE(file.empty());
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(Ledrane::Bytes(bytes.begin(), bytes.end()), serverKey().certificateDer());
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CeremonyTest, CertificateChoiceRefusals) {
    Ledrane::Ceremony server(serverKey(), {});
    ASSERT_EQ(load(server.approvalXml(1)), 0);
    std::vector<std::string> outTokens;
    std::string err;
    int code = 0;
    // Nothing matches: an error, never an empty success.
    std::string issuer = "nobody", serial = "01";
    std::vector<int> none;
    EXPECT_FALSE(build_calculate_hash_request(control_, issuer, serial, outTokens, err, code, none));
    EXPECT_EQ(code, 107);
    EXPECT_EQ(err, "Error in finding Chosen Certificate!");
    // A revoked certificate.
    importIdentity({testPki().revoked.cert, testPki().revoked.key});
    std::vector<int> subCodes;
    EXPECT_FALSE(choose(testPki().revoked.cert.get(), outTokens, err, code, &subCodes));
    EXPECT_EQ(code, 18);
    EXPECT_EQ(err.rfind("The selected certificate is invalid.\n", 0), 0u) << err;
    EXPECT_NE(std::find(subCodes.begin(), subCodes.end(), 32), subCodes.end());
    EXPECT_TRUE(outTokens.empty());
    // A server that supports no generation this client may answer in.
    Ledrane::Ceremony old(serverKey(), {Generation::V2, "2.1", Generation::V3, false});
    ASSERT_EQ(load(old.approvalXml(1)), 0);
    EXPECT_FALSE(choose(testPki().user.cert.get(), outTokens, err, code));
    EXPECT_EQ(code, 29);
}

// Refusals of the server's hash tokens at the last "inToken".
TEST_F(CeremonyTest, HashTokenRefusals) {
    auto run = [this](const std::function<std::vector<std::string>(Ledrane::Ceremony&, const std::vector<std::string>&)>&
                          answer) {
        Ledrane::Ceremony server(serverKey(), {});
        EXPECT_EQ(load(server.approvalXml(2)), 0);
        std::vector<std::string> outTokens;
        std::string err, signedToken;
        int code = 0;
        EXPECT_TRUE(choose(testPki().user.cert.get(), outTokens, err, code)) << err;
        const int rc = finish(answer(server, outTokens), signedToken, &err);
        EXPECT_TRUE(signedToken.empty());
        return rc;
    };
    EXPECT_EQ(run([](auto& s, const auto& out) {
                  Ledrane::HashContent c;
                  c.clientDataHash = Ledrane::base64Encode(Ledrane::sha256("another token"));
                  return s.answer(out, {}, c);
              }),
              42);
    EXPECT_EQ(run([](auto& s, const auto& out) {
                  Ledrane::TokenOptions o;
                  o.tamperAfterSigning = true;
                  return s.answer(out, o);
              }),
              16);
    EXPECT_EQ(run([](auto& s, const auto& out) {
                  Ledrane::HashContent c;
                  c.hash = Ledrane::base64Encode(Ledrane::Bytes(20, 7));
                  return s.answer(out, {}, c);
              }),
              21);
    EXPECT_EQ(run([](auto& s, const auto& out) {
                  Ledrane::HashContent c;
                  c.hashAlgorithm = "SHA1";
                  return s.answer(out, {}, c);
              }),
              21);
    // The session echoed with one byte changed.
    EXPECT_EQ(run([](auto& s, const auto& out) {
                  auto tokens = s.answer(out);
                  Ledrane::Ceremony other(serverKey(), {});
                  std::vector<std::string> swapped{out[1], out[0]};
                  return other.answer(swapped);
              }),
              27);
    // A session older than the time-out.
    EXPECT_EQ(run([](auto& s, const auto& out) {
                  auto tokens = s.answer(out);
                  const auto now = Korvath::SigCtrl::ceremonyServices().now;
                  Korvath::SigCtrl::ceremonyServices().now = [now] { return now() + 31; };
                  return tokens;
              }),
              28);
    Korvath::SigCtrl::resetCeremonyServices();
    // Fewer tokens than approvals.
    EXPECT_EQ(run([](auto& s, const auto& out) { return std::vector<std::string>{s.answer(out)[0]}; }), 27);
}

TEST_F(CeremonyTest, HashTokenWithoutASessionIsRefusedBeforeAnySigning) {
    // No certificate chosen: the hash token answers nothing this client asked.
    Ledrane::Ceremony server(serverKey(), {});
    ASSERT_EQ(load(server.approvalXml(1)), 0);
    Ledrane::HashContent content;
    content.hash = Ledrane::base64Encode(Ledrane::sha256("doc"));
    const auto token = Ledrane::signedHashToken(content, {}, Ledrane::Signer::of(serverKey()));
    int signatures = 0;
    Korvath::SigCtrl::ceremonyServices().signDigest = [&signatures](const auto&, const auto&, auto&) {
        ++signatures;
        return 0;
    };
    std::string signedToken, err;
    EXPECT_EQ(finish({Ledrane::base64Encode(token.text)}, signedToken, &err), 27);
    EXPECT_TRUE(signedToken.empty());
    EXPECT_EQ(signatures, 0);
}

// A data hash that cannot be computed has a code of its own, not the nonce's.
TEST_F(CeremonyTest, AFailedDataHashHasItsOwnCode) {
    namespace SC = Korvath::SigCtrl;
    Ledrane::Ceremony server(serverKey(), {});
    ASSERT_EQ(load(server.approvalXml(1)), 0);
    SC::ApprovalTokenHooks hooks;
    hooks.signData = [](const SC::ByteBuffer&, SC::String&) { return 0; };
    hooks.hashData = [](const SC::ByteBuffer&, SC::ByteBuffer& hash) { hash = SC::ByteBuffer(); };
    hooks.buildChain = [](Korvath::QivProtocol::CertificateBundle&) { return 0; };
    hooks.random = [](int n) { return SC::ByteBuffer(n, Meridane::Util::ZeroFill{}); };
    hooks.log = Korvath::SigCtrl::qiv_core_log;
    SC::ByteBuffer token = control_->approvalTokens.front(), sessionRecord, dataHash;
    EXPECT_EQ(SC::make_signed_approval_token(hooks, control_->protocol, token, sessionRecord, dataHash), 103);
    EXPECT_TRUE(dataHash.empty());
}

// A failed store signature says what failed: a cancelled PIN and a missing key keep their own codes and texts.
TEST_F(CeremonyTest, StoreSignatureFailuresSayWhatFailed) {
    namespace pc = platform::crypt;
    struct Row {
        platform::DWORD fault;
        int expected;
        const char* text;
    } rows[] = {
        {pc::SCARD_W_CANCELLED_BY_USER, 106, "Signing was cancelled: the PIN of the signing key was not entered."},
        {pc::NTE_NO_KEY, 108, "The private key of the selected certificate cannot be found or is inaccessible."},
        {pc::NTE_FAIL, 41, "Unknown error."},
    };
    for (const auto& row : rows) {
        Ledrane::Ceremony server(serverKey(), {});
        ASSERT_EQ(load(server.approvalXml(1)), 0);
        std::vector<std::string> outTokens;
        std::string err, signedToken;
        int code = 0;
        ASSERT_TRUE(choose(testPki().user.cert.get(), outTokens, err, code)) << err;
        const auto answers = server.answer(outTokens);
        pc::injectFault(row.fault, "CryptSignHash");
        EXPECT_EQ(finish(answers, signedToken, &err), row.expected) << row.text;
        EXPECT_EQ(err, row.text);
        EXPECT_TRUE(signedToken.empty());
        pc::clearFaults();
    }
}

// A failed signature or chain at the finish is the ceremony's failure, with the code of what failed; an
// empty signature is never sent as if signed.
TEST_F(CeremonyTest, FinishFailuresKeepTheirCodes) {
    using Korvath::SigCtrl::ByteBuffer;
    struct Row {
        const char* name;
        std::function<void()> fault;
        int expected;
    } rows[] = {
        {"store signature failed",
         [] { Korvath::SigCtrl::ceremonyServices().signDigest = [](const auto&, const auto&, auto&) { return 41; }; },
         41},
        {"PIN cancelled",
         [] { Korvath::SigCtrl::ceremonyServices().signDigest = [](const auto&, const auto&, auto&) { return 106; }; },
         106},
        {"chain not built",
         [] {
             Korvath::SigCtrl::ceremonyServices().certificateChain = [](const auto&, auto&, auto&, auto&, auto&) {
                 return 5;
             };
             // The chain the choice built is too old by now to be used again.
             const auto now = Korvath::SigCtrl::ceremonyServices().monotonicMs;
             Korvath::SigCtrl::ceremonyServices().monotonicMs = [now] {
                 return now() + Korvath::SigCtrl::kCeremonyCacheMaxAgeSeconds * 1000 + 1;
             };
         },
         22},
    };
    for (const auto& row : rows) {
        Ledrane::Ceremony server(serverKey(), {});
        ASSERT_EQ(load(server.approvalXml(1)), 0);
        std::vector<std::string> outTokens;
        std::string err, signedToken;
        int code = 0;
        ASSERT_TRUE(choose(testPki().user.cert.get(), outTokens, err, code)) << err;
        const auto answers = server.answer(outTokens);
        row.fault();
        EXPECT_EQ(finish(answers, signedToken, &err), row.expected) << row.name;
        EXPECT_FALSE(err.empty()) << row.name;
        EXPECT_TRUE(signedToken.empty()) << row.name;
        Korvath::SigCtrl::resetCeremonyServices();
    }
}

}  // namespace
}  // namespace ceremonytest
