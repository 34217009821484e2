// Every request of the broker communicator against canned replies of the fake broker: what it
// sends, what it makes of a good reply, and that a short, oversized or misaddressed reply is refused.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/crypto/FipsSettings.h"
#include "common/lib/framework/cryptocapi/CAPIReaderBrokerCommunicatorImpl.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"
#include "tests/common/lib/framework/cryptoperiphery/LargestAllocation.h"
#include "tests/common/lib/framework/cryptoperiphery/OsslSide.h"

namespace peritest {
namespace {

using namespace Korvath::Crypto;
using Korvath::Profile::MemoryProfile;

// Little wire builder for expected requests and canned replies.
struct W {
    // The methods append here and return the builder, so a record is written as one chain and
    // taken out with .b at its end.
    Bytes b;
    W& u32(uint32_t v) {
        // Least significant byte first: 0x10001 becomes 01 00 01 00.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return *this;
    }
    W& blob(const std::string& s) {
        // The length goes first, with no terminator or fill bytes after the text: "iv" becomes 02
        // 00 00 00 and the two letters.
        u32(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Adds bytes without a length in front, for parts that are already encoded.
    W& raw(const Bytes& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

// The certificate reply that four rows of the table share. One word stands before the encoded
// certificate, so the first length field is at offset 4, the lengthAt those rows give.
Bytes certificateRecord() {
    return W{}
        .u32(1)
        .blob("DER")
        .u32(2)
        .blob("\x01\x02")
        .blob("1.2.840.113549.1.1.11")
        .blob("")
        .blob("issuer")
        .u32(0x01D00000)   // not-before, high word first
        .u32(0x00000002)
        .u32(0x01E00000)
        .u32(0x00000003)
        .blob("subject")
        .blob("1.2.840.113549.1.1.1")
        .blob("")
        .blob("bits")
        .u32(2)
        .blob("2.5.29.15")
        .u32(1)
        .blob("\x03\x02")
        .b;
}

// Runs the real communicator against a fake broker steered through environment variables and two
// files. A test writes the answer with reply(), makes the call, and may then read with request()
// what arrived. The order matters: the answer has to be in place before the call, and it stays
// there for later calls until the next reply() replaces it.
class BrokerRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side from using the same names.
        prefix_ = "brokerreq" + std::to_string(::getpid()) + "-";
        dir_ = root_.path();
        ::setenv("FAKE_BROKER_PREFIX", prefix_.c_str(), 1);
        ::setenv("FAKE_BROKER_MODE", "canned", 1);
        ::setenv("FAKE_BROKER_REPLY", (dir_ + "/reply").c_str(), 1);
        ::setenv("FAKE_BROKER_REQUEST", (dir_ + "/request").c_str(), 1);
        auto p = MemoryProfile::create();
        p->put(u"Directories/InstallDir", String(MERIDANE_FAKE_BROKER_DIR), true);
        c_ = SmartPtr<CAPIReaderBrokerCommunicatorImpl>(new CAPIReaderBrokerCommunicatorImpl(p, prefix_));
        // Comes last, when the environment and the install directory that lead to the fake broker
        // are in place.
        c_->Init();
    }
    void TearDown() override {
        c_->Uninit();
        // Cleared so that a later test in this process does not meet canned replies it never asked
        // for.
        for (const char* v : {"FAKE_BROKER_MODE", "FAKE_BROKER_REPLY", "FAKE_BROKER_REQUEST"}) ::unsetenv(v);
    }
    // A reply as a broker writes it: the header with the payload's length, then the payload. The
    // broker writes it over the request, whose later bytes stay in the view.
    void reply(uint32_t code, uint32_t result, uint32_t error, const Bytes& payload) {
        // Four words make the header: the request's code with the top bit set, result, error and
        // payload length. Request 5 is answered with 0x80000005.
        rawReply(W{}.u32(code | 0x80000000u).u32(result).u32(error).u32(static_cast<uint32_t>(payload.size())).raw(payload).b);
    }
    void rawReply(const Bytes& all) {
        // Truncated so that a short reply does not keep the tail of a longer one written before
        // it.
        std::ofstream f(dir_ + "/reply", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
    }
    Bytes request(size_t n) {
        std::ifstream f(dir_ + "/request", std::ios::binary);
        Bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Cuts the recording to the bytes a test wants to compare. A recording shorter than n
        // stays short, so the comparison fails instead of passing on added zeros.
        all.resize(std::min(all.size(), n));
        return all;
    }
    // True only for the exception with exactly this text. A call that returns, or that fails with
    // the same type for another reason, gives false; an exception of another type passes through
    // and fails the test.
    static bool malformed(const std::function<void()>& call) {
        try {
            call();
        } catch (const CAPIInternalFunctionFailedException& e) {
            return cryptotest::ansiOf(e.apiFunction()) == "Malformed reply from the Broker process.";
        }
        return false;
    }

    // Holds the directory of the reply and request files. As the first member it is destroyed
    // last, after the communicator.
    cryptotest::ts::ScopedPlatformRoot root_;
    std::string prefix_, dir_;
    SmartPtr<CAPIReaderBrokerCommunicatorImpl> c_;
};

struct Row {
    const char* name;
    uint32_t code;
    Bytes sent;                       // the request's fields after the code
    Bytes payload;                    // a good reply's payload
    // Counted from the start of the payload, not of the reply. A row without it skips both the
    // short and the oversized case.
    std::optional<size_t> lengthAt;   // a length field of the payload, for the oversized case
    // Set where a failing broker sends no payload at all; other rows get their payload in the
    // failure reply too.
    bool onlyOnSuccess;
    // Calls the operation and checks what a good reply gave; returns the operation's answer.
    std::function<bool(IBrokerCommunicator&, bool good)> call;
};

TEST_F(BrokerRequestsTest, EveryRequestAgainstGoodShortOversizedAndMisaddressedReplies) {
    const ByteBuffer der = buf(std::string("DER"));
    const Row rows[] = {
        {"CryptImportKey", 3, W{}.blob("key").u32(1).u32(1).b, {}, {}, false,
         [&](IBrokerCommunicator& b, bool) { return b.CryptImportKey(buf(std::string("key")), 1, 1); }},
        {"CryptImportPublicKeyInfo", 4, W{}.u32(9).u32(0x10001).b, {}, {}, false,
         [](IBrokerCommunicator& b, bool) { return b.CryptImportPublicKeyInfo(9, 0x10001); }},
        {"GetPublicKeyLength", 5, W{}.u32(0x10001).b, W{}.u32(2048).b, {}, false,
         [](IBrokerCommunicator& b, bool good) {
             uint32_t bits = 0;
             const bool ok = b.GetPublicKeyLength(0x10001, &bits);
             if (good) {
                 EXPECT_EQ(bits, 2048u);
             }
             return ok;
         }},
        {"CryptGetKeyParam", 6, W{}.u32(8).u32(16).u32(0).b, W{}.blob("12345678").b, 0, false,
         [](IBrokerCommunicator& b, bool good) {
             uint8_t v[16];
             // The room offered goes into the request as 16, and the call brings it down to the 8
             // bytes received.
             uint32_t n = sizeof v;
             const bool ok = b.CryptGetKeyParam(8, v, &n, 0);
             if (good) {
                 EXPECT_EQ(std::string(reinterpret_cast<char*>(v), n), "12345678");
             }
             return ok;
         }},
        {"CryptSetKeyParam", 7, W{}.u32(1).blob("iv").u32(0).b, {}, {}, false,
         [](IBrokerCommunicator& b, bool) { return b.CryptSetKeyParam(1, buf(std::string("iv")), 0); }},
        {"CryptDecrypt", 8, W{}.u32(1).u32(0).blob("cipher").b, W{}.blob("plain").b, 0, false,
         [](IBrokerCommunicator& b, bool good) {
             // Decrypts in place: the six cipher bytes are overwritten by the five of the
             // plaintext, and n falls from 6 to 5.
             uint8_t data[6] = {'c', 'i', 'p', 'h', 'e', 'r'};
             uint32_t n = 6;
             const bool ok = b.CryptDecrypt(true, 0, data, &n);
             if (good) {
                 EXPECT_EQ(std::string(reinterpret_cast<char*>(data), n), "plain");
             }
             return ok;
         }},
        {"CryptSetHashParam", 12, W{}.u32(2).blob("digest").u32(0).b, {}, {}, false,
         [](IBrokerCommunicator& b, bool) { return b.CryptSetHashParam(2, buf(std::string("digest")), 0); }},
        {"CryptSignHash", 13, W{}.u32(2).u32(0).u32(256).b, W{}.blob("signature").b, 0, false,
         [](IBrokerCommunicator& b, bool good) {
             ByteBuffer sig;
             // 256 is the most the caller will take, not an exact size; a 9-byte signature is
             // accepted.
             const bool ok = b.CryptSignHash(2, 0, 256, sig);
             if (good) {
                 EXPECT_EQ(cryptotest::ansiOf(String(std::string(reinterpret_cast<const char*>(sig.data()), sig.size()).c_str())), "signature");
             }
             return ok;
         }},
        {"CertCreateCertificateContext", 14, W{}.u32(0x10001).blob("DER").b, certificateRecord(), 4, true,
         [&](IBrokerCommunicator& b, bool good) {
             BrokerCertificate cert;
             const bool ok = b.CertCreateCertificateContext(0x10001, der, cert);
             if (good) {
                 EXPECT_EQ(cert.encoded, der);
                 EXPECT_EQ(cert.signatureOid, "1.2.840.113549.1.1.11");
                 // Two words are joined with the high one first: 0x01D00000 and 0x00000002 give
                 // 0x01D0000000000002. Read the other way round, the value would start with the 2.
                 EXPECT_EQ(cert.notBefore, 0x01D0000000000002ull);
                 EXPECT_EQ(cert.notAfter, 0x01E0000000000003ull);
                 EXPECT_EQ(cert.publicKeyOid, "1.2.840.113549.1.1.1");
                 // The count in the record and the entries sent are separate things: the record
                 // says 2 but carries one extension, and this is a good reply.
                 EXPECT_EQ(cert.extensionCount, 2u);
                 EXPECT_EQ(cert.extensions.size(), 1u);
                 EXPECT_EQ(cert.extensions.at(0).oid, "2.5.29.15");
                 EXPECT_TRUE(cert.extensions.at(0).critical);
             }
             return ok;
         }},
        {"GetCertContextProperty", 15, W{}.u32(3).u32(20).b, W{}.blob("thumb").b, 0, false,
         [](IBrokerCommunicator& b, bool good) {
             ByteBuffer v;
             const bool ok = b.GetCertContextProperty(3, 20, v);
             if (good) {
                 EXPECT_EQ(v.size(), 5);
             }
             return ok;
         }},
        {"CertOpenSysStore", 16, W{}.blob("My").b, {}, {}, false,
         [](IBrokerCommunicator& b, bool) { return b.CertOpenSysStore(u"My"); }},
        {"CryptVerifySignature", 17, W{}.blob("sig").u32(0).b, {}, {}, false,
         [](IBrokerCommunicator& b, bool) { return b.CryptVerifySignature(buf(std::string("sig")), 0); }},
        {"CreateCertificateChainEngine", 18, W{}.u32(5).b, {}, {}, false,
         [](IBrokerCommunicator& b, bool) { return b.CreateCertificateChainEngine(5); }},
        {"GetCertificateChain", 19, W{}.u32(2).u32(1).u32(3).u32(4).b,
         W{}.u32(1).u32(0).u32(0).u32(1).u32(1).u32(0).u32(0).u32(2).u32(1).blob("leaf").u32(0).u32(0).u32(1).blob("root").u32(0).u32(0x0C).b,
         12, true,
         [](IBrokerCommunicator& b, bool good) {
             BrokerChain chain;
             const bool ok = b.GetCertificateChain(2, 1, 3, 4, chain);
             if (good) {
                 EXPECT_EQ(chain.chains.size(), 1u);
                 // The payload's fourth word, at offset 12, counts the chains, and the eighth
                 // counts the first chain's elements. Each element is a word, a certificate blob
                 // and two status words, the last of which is infoStatus: 0 for the leaf, 0x0C for
                 // the root.
                 EXPECT_EQ(chain.chains.at(0).elements.size(), 2u);
                 EXPECT_EQ(chain.chains.at(0).elements.at(1).infoStatus, 0x0Cu);
             }
             return ok;
         }},
        {"CertEnumCertificates", 20, {}, certificateRecord(), 4, true,
         [](IBrokerCommunicator& b, bool good) {
             BrokerCertificate cert;
             const bool ok = b.CertEnumCertificates(cert);
             if (good) {
                 EXPECT_EQ(cert.subject, buf(std::string("subject")));
             }
             return ok;
         }},
        {"CertFindExt", 21, W{}.blob("2.5.29.31").b, W{}.blob("2.5.29.31").u32(0).blob("value").b, 0, true,
         [](IBrokerCommunicator& b, bool good) {
             BrokerExtension e;
             const bool ok = b.CertFindExt("2.5.29.31", e);
             if (good) {
                 // The extension comes as its id, the word for critical and the value, so a reader
                 // that forgot the middle word would take the 0 for the length of the value.
                 EXPECT_EQ(e.value, buf(std::string("value")));
             }
             return ok;
         }},
        {"CertGetName", 22, W{}.u32(4).u32(0).u32(8).b, W{}.blob("Display Name").b, 0, true,
         [](IBrokerCommunicator& b, bool good) {
             char name[8];
             const bool ok = b.CertGetName(4, 0, name, sizeof name);
             if (good) {
                 EXPECT_STREQ(name, "Display");   // cut to the buffer, terminated
             }
             return ok;
         }},
        {"ParseKeyUsageExtension", 23, W{}.u32(1).blob("2.5.29.15").blob("ku").u32(0).b, W{}.u32(0x80).b, {}, false,
         [](IBrokerCommunicator& b, bool good) {
             uint32_t bits = 0;
             const bool ok = b.ParseKeyUsageExtension(1, "2.5.29.15", buf(std::string("ku")), 0, &bits);
             if (good) {
                 EXPECT_EQ(bits, 0x80u);
             }
             return ok;
         }},
        {"ParseCrlDistPointExtension", 24, W{}.u32(1).blob("2.5.29.31").blob("cdp").u32(0).b,
         W{}.blob("http://crl").b, 0, true,
         [](IBrokerCommunicator& b, bool good) {
             std::string text;
             const bool ok = b.ParseCrlDistPointExtension(1, "2.5.29.31", buf(std::string("cdp")), 0, text);
             if (good) {
                 EXPECT_EQ(text, "http://crl");
             }
             return ok;
         }},
        {"ParseAuthInfoAccessExtension", 25, W{}.u32(1).blob("1.3.6.1.5.5.7.1.1").blob("aia").u32(0).b,
         W{}.blob("http://ocsp").b, 0, true,
         [](IBrokerCommunicator& b, bool good) {
             std::string text;
             const bool ok = b.ParseAuthInfoAccessExtension(1, "1.3.6.1.5.5.7.1.1", buf(std::string("aia")), 0, text);
             if (good) {
                 EXPECT_EQ(text, "http://ocsp");
             }
             return ok;
         }},
        {"ParseCertPoliciesExtension", 26, W{}.u32(1).blob("2.5.29.32").blob("cp").u32(0).b,
         W{}.u32(2).blob("1.2.3").u32(0).blob("1.2.4").u32(1).blob("1.3.6.1.5.5.7.2.1").blob("cps").b, 4, true,
         [](IBrokerCommunicator& b, bool good) {
             std::vector<BrokerPolicy> policies;
             const bool ok = b.ParseCertPoliciesExtension(1, "2.5.29.32", buf(std::string("cp")), 0, policies);
             if (good) {
                 // The payload counts two policies: 1.2.3 with no qualifiers, then 1.2.4 with one,
                 // made of an id and the value "cps". A policy without qualifiers in front shows
                 // that the reader finds the start of the next one.
                 EXPECT_EQ(policies.size(), 2u);
                 EXPECT_EQ(policies.at(1).id, "1.2.4");
                 EXPECT_EQ(policies.at(1).qualifiers.at(0).id, "1.3.6.1.5.5.7.2.1");
             }
             return ok;
         }},
        {"GetCertCtxInfo", 27, W{}.u32(2).b, W{}.u32(0).u32(2).u32(24).blob("container").blob("provider").b, 12, true,
         [](IBrokerCommunicator& b, bool good) {
             BrokerKeyProvInfo info;
             const bool ok = b.GetCertCtxInfo(2, info);
             if (good) {
                 // Three words come before the container name, 0, 2 and 24, and the second is the
                 // key spec. Their distinct values would show a mix-up, and they put the name's
                 // length at offset 12.
                 EXPECT_EQ(info.keySpec, 2u);
                 EXPECT_EQ(info.container, "container");
                 EXPECT_EQ(info.provider, "provider");
             }
             return ok;
         }},
        {"GetCertContextInStoreProperty", 28, W{}.u32(11).u32(4).b, W{}.blob("friendly").b, 0, false,
         [](IBrokerCommunicator& b, bool good) {
             uint32_t length = 0;
             ByteBuffer value;
             const bool ok = b.GetCertContextInStoreProperty(11, 4, &length, &value);
             if (good) {
                 // The full size of the property, while only the 4 bytes asked for are handed
                 // over, so the caller can tell that there is more.
                 EXPECT_EQ(length, 8u);
                 EXPECT_EQ(value, buf(std::string("frie")));   // no more than asked for
             }
             return ok;
         }},
        {"CertFindCertificate", 29, W{}.u32(0x10001).u32(0).u32(0xD0000).b, certificateRecord(), 4, true,
         [](IBrokerCommunicator& b, bool good) {
             BrokerCertificate cert;
             const bool ok = b.CertFindCertificate(0x10001, 0, 0xD0000, cert);
             if (good) {
                 EXPECT_EQ(cert.version, 2u);
             }
             return ok;
         }},
        {"CertCreateCertificateContextInStore", 30, W{}.u32(0x10001).blob("DER").b, certificateRecord(), 4, true,
         [&](IBrokerCommunicator& b, bool good) {
             BrokerCertificate cert;
             const bool ok = b.CertCreateCertificateContextInStore(0x10001, der, cert);
             if (good) {
                 EXPECT_EQ(cert.issuer, buf(std::string("issuer")));
             }
             return ok;
         }},
        {"CertFreeCertificateContext", 31, {}, {}, {}, false,
         [](IBrokerCommunicator& b, bool) { return b.CertFreeCertificateContext(); }},
        {"ValidateCertSignature", 32, W{}.blob("prov").u32(0).blob("key").u32(2).u32(0x10001).blob("DER").b, {}, {},
         false,
         [&](IBrokerCommunicator& b, bool) {
             return b.ValidateCertSignature(u"prov", 0, buf(std::string("key")), 2, 0x10001, der);
         }},
        {"CryptDeriveKey", 33, W{}.u32(9).u32(0x6610).u32(0x800000).b, {}, {}, false,
         [](IBrokerCommunicator& b, bool) { return b.CryptDeriveKey(9, 0x6610, 0x800000); }},
        {"Pbkdf2Sha1Tdes", 34, W{}.blob("pw").u32(1000).blob("salt").u32(24).b, W{}.blob("derived").b, 0, false,
         [](IBrokerCommunicator& b, bool good) {
             uint8_t out[24] = {};
             const bool ok = b.Pbkdf2Sha1Tdes("pw", 1000, "salt", out, sizeof out);
             if (good) {
                 // A reply shorter than the 24 bytes asked for is accepted, so only the 7 bytes
                 // received are compared.
                 EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 7), "derived");
             }
             return ok;
         }},
        {"GetBrokerExecutableFiles", 36, {}, W{}.u32(2).blob("a.exe").blob("b.dll").b, 0, true,
         [](IBrokerCommunicator& b, bool good) {
             std::vector<std::string> files;
             const bool ok = b.GetBrokerExecutableFiles(files);
             if (good) {
                 // The payload is a count followed by that many names, and their order has to be
                 // kept.
                 EXPECT_EQ(files, (std::vector<std::string>{"a.exe", "b.dll"}));
             }
             return ok;
         }},
        {"GetRegValue", 37, W{}.u32(0x80000002u).blob("Sub").blob("Name").u32(8).b, W{}.u32(4).u32(4).u32(7).b, 0,
         true,
         [](IBrokerCommunicator& b, bool good) {
             uint32_t type = 0, length = 8;
             uint8_t data[8] = {};
             const bool ok = b.GetRegValue(0x80000002u, "Sub", "Name", &type, data, &length);
             if (good) {
                 // The payload is the data's length, its type, then the data: 4, 4 (REG_DWORD) and
                 // the bytes 07 00 00 00. The data has no length of its own directly in front, as
                 // the type stands between.
                 EXPECT_EQ(type, 4u);
                 // Falls from the 8 bytes of room offered to the 4 received.
                 EXPECT_EQ(length, 4u);
                 EXPECT_EQ(data[0], 7);
             }
             return ok;
         }},
        {"QueryWideString", 38, W{}.u32(2).u32(0x00620061).b, W{}.u32(42).b, {}, false,
         [](IBrokerCommunicator& b, bool good) {
             uint32_t word = 0;
             // The text is sent as its count of UTF-16 units, 2, then the units low byte first, 61
             // 00 62 00, which the expected request writes as the single word 0x00620061.
             const bool ok = b.QueryWideString(u"ab", &word);
             if (good) {
                 EXPECT_EQ(word, 42u);
             }
             return ok;
         }},
        {"GetIssuerCert", 39, W{}.blob("DER").b, W{}.blob("ISSUER").b, 0, false,
         [&](IBrokerCommunicator& b, bool good) {
             ByteBuffer issuer;
             const bool ok = b.GetIssuerCert(der, issuer);
             if (good) {
                 EXPECT_EQ(issuer, buf(std::string("ISSUER")));
             }
             return ok;
         }},
        {"CreateCertValidation", 40, {}, W{}.u32(17).b, {}, false,
         [](IBrokerCommunicator& b, bool good) {
             uint32_t id = 0;
             const bool ok = b.CreateCertValidation(&id);
             if (good) {
                 EXPECT_EQ(id, 17u);
             }
             return ok;
         }},
        {"ReleaseCertValidation", 41, W{}.u32(17).b, W{}.u32(1).b, {}, false,
         [](IBrokerCommunicator& b, bool) { return b.ReleaseCertValidation(17); }},
        {"SetCertValidationProfile", 42, W{}.u32(17).b, W{}.u32(1).b, {}, false,
         [](IBrokerCommunicator& b, bool) { return b.SetCertValidationProfile(17); }},
    };
    // One communicator serves all rows, so each refused reply is also a test that the next request
    // still works.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IBrokerCommunicator& b = *c_;
        // Good: the request as the broker reads it, and the reply's values.
        reply(row.code, 1, 0, row.payload);
        EXPECT_TRUE(row.call(b, true));
        // The code and the row's fields are compared, and whatever the recording holds after them
        // is cut off by request().
        const Bytes expected = W{}.u32(row.code).raw(row.sent).b;
        EXPECT_EQ(request(expected.size()), expected);
        // A broker-side failure: false with its error, no exception; a payload sent only on success
        // is not looked for.
        reply(row.code, 0, 0x80090016u, row.onlyOnSuccess ? Bytes{} : row.payload);
        // The reply is well formed and answers the right request; only its result word is 0. That
        // has to be kept apart from a malformed reply, which throws.
        EXPECT_FALSE(row.call(b, false));
        EXPECT_EQ(b.GetLastBrokerError(), 0x80090016u);
        // Short: the payload stated and sent ends inside a length field.
        if (row.lengthAt) {
            // Keeps two of the length field's four bytes: with lengthAt 4 the payload ends after
            // 6. The header states those same 6, so only the check on the field itself can notice.
            Bytes cut(row.payload.begin(), row.payload.begin() + static_cast<long>(*row.lengthAt) + 2);
            reply(row.code, 1, 0, cut);
            EXPECT_TRUE(malformed([&] { row.call(b, false); })) << "short";
        }
        // A success that carries nothing of what it must: the view still holds the request's own
        // bytes and zeros past the header, and none of them is taken for the payload.
        if (!row.payload.empty()) {
            reply(row.code, 1, 0, {});
            EXPECT_TRUE(malformed([&] { row.call(b, false); })) << "header only";
        }
        // More than the reply's fields: a reply not used up exactly is refused.
        Bytes longer = row.payload;
        // Rows without a payload take part too: one zero byte where nothing is due has to be
        // refused.
        longer.push_back(0);
        reply(row.code, 1, 0, longer);
        EXPECT_TRUE(malformed([&] { row.call(b, false); })) << "trailing byte";
        // Oversized: a length far beyond the view.
        if (row.lengthAt) {
            Bytes big = row.payload;
            const Bytes huge = W{}.u32(0x7FFFFFF0u).b;
            // Only the four length bytes are replaced, so the payload's size and the header still
            // agree. The value is positive as a signed 32-bit number but only 15 below the
            // largest, so a signed sum with an offset would overflow.
            std::copy(huge.begin(), huge.end(), big.begin() + static_cast<long>(*row.lengthAt));
            reply(row.code, 1, 0, big);
            EXPECT_TRUE(malformed([&] { row.call(b, false); })) << "oversized";
        }
        // The answer to another request.
        reply(row.code + 1, 1, 0, row.payload);
        EXPECT_TRUE(malformed([&] { row.call(b, false); })) << "wrong code";
    }
}

TEST_F(BrokerRequestsTest, RepliesLongerThanAskedFor) {
    // A signature or property longer than the buffer the request gave is refused, not cut.
    reply(13, 1, 0, W{}.blob(std::string(300, 's')).b);
    ByteBuffer sig;
    EXPECT_TRUE(malformed([&] { c_->CryptSignHash(2, 0, 256, sig); }));
    // One byte more than the 20 the request allows, the closest case to the limit.
    reply(15, 1, 0, W{}.blob(std::string(21, 't')).b);
    EXPECT_TRUE(malformed([&] { c_->GetCertContextProperty(3, 20, sig); }));
    // Into a caller's buffer: cut to it.
    reply(11, 1, 0, W{}.blob(std::string(100, 'h')).b);
    uint8_t out[64];
    uint32_t n = sizeof out;
    // Request 11 has no row in the table above. Of the 100 bytes sent 64 are handed over, and n
    // has to state what was written, not what was received.
    EXPECT_TRUE(c_->CryptGetHashParam(2, out, &n, 0));
    EXPECT_EQ(n, 64u);
    // A decrypted text never grows past the data it came from.
    reply(8, 1, 0, W{}.blob(std::string(100, 'p')).b);
    uint8_t data[8] = {};
    n = sizeof data;
    // The buffer that held the cipher bytes takes the text, so its 8 bytes are the limit even when
    // the reply carries 100.
    EXPECT_TRUE(c_->CryptDecrypt(true, 0, data, &n));
    EXPECT_EQ(n, 8u);
}

TEST_F(BrokerRequestsTest, RegistryValueTooLargeStillGivesTheLengthNeeded) {
    // 234 is ERROR_MORE_DATA. The payload is the length alone, without the type and data that
    // would follow in a successful reply.
    reply(37, 0, 234, W{}.u32(40).b);
    uint32_t type = 0, length = 8;
    uint8_t data[8];
    EXPECT_FALSE(c_->GetRegValue(0x80000002u, "Sub", "Name", &type, data, &length));
    // Raised from the 8 offered to the 40 needed although the call returned false, so the caller
    // can ask again with enough room.
    EXPECT_EQ(length, 40u);
    // A stated length far beyond what was received.
    reply(37, 1, 0, W{}.u32(0x7FFFFFF0u).u32(4).u32(1).b);
    EXPECT_TRUE(malformed([&] { c_->GetRegValue(0x80000002u, "Sub", "Name", &type, data, &length); }));
}

TEST_F(BrokerRequestsTest, FipsRegistryReadsGoThroughAnInstalledBroker) {
    // Nothing in the emulated registry: the value can only have come from the broker.
    setBrokerCommunicatorForTesting(SmartPtr<IBrokerCommunicator>(c_));
    reply(37, 1, 0, W{}.u32(3).u32(1).raw(Bytes{'4', '2', 0}).b);
    RegistryValueReader reader;
    int32_t value = 0;
    // The value is stored as text: type 1 (REG_SZ) with the three bytes '4', '2' and a terminator,
    // which the reader turns into the number 42.
    EXPECT_TRUE(reader.readDword(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Meridane\\Quillet\\Fips", "MinRSAKeyLength", value));
    EXPECT_EQ(value, 42);
    // The 1024 at the end is the room the reader offers on its first try.
    const Bytes sent = W{}.u32(37).u32(0x80000002u).blob("SOFTWARE\\Meridane\\Quillet\\Fips").blob("MinRSAKeyLength").u32(1024).b;
    EXPECT_EQ(request(sent.size()), sent);
    // Another type than a text, and a broker-side failure with its error.
    reply(37, 1, 0, W{}.u32(4).u32(4).u32(42).b);
    // Type 4 is a REG_DWORD. Although a number is wanted, the reader takes it only as text and
    // reports error 25 for this reply.
    EXPECT_FALSE(reader.readDword(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "v", value));
    EXPECT_EQ(reader.error(), 25);
    reply(37, 0, 2, {});
    EXPECT_FALSE(reader.readDword(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "v", value));
    // The broker's own error, here 2 (ERROR_FILE_NOT_FOUND), has to reach the caller unchanged.
    EXPECT_EQ(reader.error(), 2);
    // Still too large after asking again with the size the broker gave.
    reply(37, 0, 234, W{}.u32(4000).b);
    String text;
    // The canned reply stays the same, so asking again with 4000 bytes brings 234 once more. The
    // reader has to give up and report it instead of asking for ever.
    EXPECT_FALSE(reader.readString(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "v", text));
    EXPECT_EQ(reader.error(), 234);
    // The fixture ends this communicator in TearDown, so it must not stay installed for registry
    // reads made after this test.
    setBrokerCommunicatorForTesting(SmartPtr<IBrokerCommunicator>());
}

TEST_F(BrokerRequestsTest, HostileCountsAreRefusedBeforeAnythingIsMade) {
    // A bare count: the zeros past it once read as millions of empty names.
    reply(36, 1, 0, W{}.u32(4000000).b);
    std::vector<std::string> none;
    EXPECT_TRUE(malformed([&] { c_->GetBrokerExecutableFiles(none); }));
    // The refusal must not leave names behind in the caller's list.
    EXPECT_TRUE(none.empty());
    // 2 is one more than the single name sent. 5000000 names need 20000000 bytes for their lengths
    // alone, more than the view's 16 MiB. 0x10000000 times 16 wraps to 0 in 32 bits, and
    // 0xFFFFFFFF is -1 when read as signed.
    for (uint32_t count : {2u, 5000000u, 0x10000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        reply(36, 1, 0, W{}.u32(count).blob("a").b);
        std::vector<std::string> files;
        EXPECT_TRUE(malformed([&] { c_->GetBrokerExecutableFiles(files); }));
        // Three summary words and a count of chains, with no chain after it; even the smallest
        // count, 2, announces more than there is.
        reply(19, 1, 0, W{}.u32(1).u32(0).u32(0).u32(count).b);
        BrokerChain chain;
        EXPECT_TRUE(malformed([&] { c_->GetCertificateChain(0, 0, 0, 0, chain); }));
        reply(26, 1, 0, W{}.u32(count).b);
        std::vector<BrokerPolicy> policies;
        EXPECT_TRUE(malformed([&] { c_->ParseCertPoliciesExtension(1, "2.5.29.32", ByteBuffer(), 0, policies); }));
    }
}

TEST_F(BrokerRequestsTest, CountsThatFitTheViewStillNeverSizeMemory) {
    // Each count could be met by the view's 16 MiB, but the reply ends after one item: nothing
    // large may be made up front for the items announced.
    const size_t bound = 1 << 20;
    std::vector<std::string> files;
    // A name needs at least its 4-byte length, so 4000000 of them could take 16000000 bytes, just
    // under the view's 16777216. A check against the view alone would let this count through.
    reply(36, 1, 0, W{}.u32(4000000).blob("a").b);
    // Reset after the reply is written and right before the call, so that the test's own buffers
    // do not count. The two cases below keep the same order.
    resetLargestAllocation();
    EXPECT_TRUE(malformed([&] { c_->GetBrokerExecutableFiles(files); }));
    EXPECT_LT(largestAllocation(), bound);
    BrokerChain chain;
    // A chain takes at least four words, 16 bytes, so a million of them again come to 16000000
    // bytes.
    reply(19, 1, 0, W{}.u32(1).u32(0).u32(0).u32(1000000).b);
    resetLargestAllocation();
    EXPECT_TRUE(malformed([&] { c_->GetCertificateChain(0, 0, 0, 0, chain); }));
    EXPECT_LT(largestAllocation(), bound);
    std::vector<BrokerPolicy> policies;
    // A policy takes at least 8 bytes, the length of its id and its count of qualifiers, which
    // again makes 16000000 for two million.
    reply(26, 1, 0, W{}.u32(2000000).blob("1.2.3").u32(0).b);
    resetLargestAllocation();
    EXPECT_TRUE(malformed([&] { c_->ParseCertPoliciesExtension(1, "2.5.29.32", ByteBuffer(), 0, policies); }));
    EXPECT_LT(largestAllocation(), bound);
}

}  // namespace
}  // namespace peritest
