// Signed messages made by the openssl command (cms and smime), decoded and verified through the
// manager's services: one and two signers, detached content, a broken signature, missing certificates.
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptomanager/CryptoManager.h"
#include "common/lib/framework/crypto/Pkcs7Interfaces.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"
#include "tests/common/lib/framework/cryptoperiphery/OsslSide.h"

namespace peritest {
namespace {

using namespace Korvath::Crypto;
using Korvath::CryptoManager::CryptoManager;
using Korvath::Util::sequence;

// Each test works in a "cms" folder under root_ that holds the content file and the PEM
// certificates and keys of two identities. openssl() makes a message there, and verify() or the
// decoding service then reads it, so a message passes from the command line tool to the code under
// test as plain DER.
class Pkcs7Test : public cryptotest::CryptoTest {
protected:
    void SetUp() override {
        CryptoTest::SetUp();
        dir_ = root_.path() + "/cms";
        // fopen and ofstream do not create folders, so the folder must exist before write() and
        // the content file need it.
        ASSERT_EQ(std::system(("mkdir -p " + dir_).c_str()), 0);
        write("user", pki().user);
        write("signer", pki().signer);
        std::ofstream(dir_ + "/content.bin", std::ios::binary) << kContent;
    }
    void write(const std::string& name, const cryptotest::ts::Identity& id) {
        FILE* f = std::fopen((dir_ + "/" + name + ".crt").c_str(), "w");
        PEM_write_X509(f, id.cert.get());
        std::fclose(f);
        f = std::fopen((dir_ + "/" + name + ".key").c_str(), "w");
        // The key is written without a cipher or pass phrase, so the openssl command can read it
        // without prompting.
        PEM_write_PrivateKey(f, id.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
    }
    // Runs the openssl command in the fixture's folder and returns the DER it wrote to out.der.
    ByteBuffer openssl(const std::string& args) {
        // The old out.der goes first, so that a failing command cannot leave the previous message
        // to be read as its result. Error text lands in err.txt in the same folder.
        const std::string cmd = "cd " + dir_ + " && rm -f out.der && openssl " + args + " -outform DER -out out.der 2>err.txt";
        // An EXPECT, since the ASSERT macros need a function returning void. After a failure the
        // test goes on with whatever out.der holds, or with an empty buffer if there is none.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream in(dir_ + "/out.der", std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return buf(b);
    }
    SmartPtr<ICryptoServiceProvider> manager() {
        return CryptoManager::getInstance(Korvath::Profile::MemoryProfile::create());
    }
    // Feeds every part but the last through sigMsgVerUpdate and hands the last one to
    // isSigMsgValid, which returns one status per signer. Three parts make two updates and a
    // final, one part makes only the final, and no parts make a final with an empty buffer.
    // `included` says whether the message carries its own content.
    std::vector<SigMsgStatus> verify(const ByteBuffer& message, bool included, const std::vector<std::string>& parts) {
        auto v = SmartPtr<ISigMsgVerification>::dynamic_from(manager()->getService(kSigMsgVerification));
        v->sigMsgVerInit(message, included);
        // Written as i + 1 < size, because size() - 1 would wrap around for an empty vector.
        for (size_t i = 0; i + 1 < parts.size(); ++i) v->sigMsgVerUpdate(buf(parts[i]));
        return sequence<SigMsgStatus>(v->isSigMsgValid(parts.empty() ? ByteBuffer() : buf(parts.back()))).elements();
    }

    static constexpr const char* kContent = "The content that was signed.\n";
    std::string dir_;
};

// Flips one byte in the middle of the signature value (found by its bytes in the DER).
ByteBuffer breakSignature(const ByteBuffer& message, const ByteBuffer& signature) {
    Bytes m = bytesOf(message);
    const Bytes s = bytesOf(signature);
    auto at = std::search(m.begin(), m.end(), s.begin(), s.end());
    // An empty buffer tells the caller that the signature was not found.
    if (at == m.end()) return ByteBuffer();
    // XOR with a non-zero value always changes the byte, and the length stays the same, so the DER
    // structure still decodes and only the signature value is wrong.
    at[static_cast<long>(s.size() / 2)] ^= 0x5a;
    return buf(m);
}

// Every message is verified twice, first as made and then with its last signature damaged, so that
// a verifier accepting everything would fail as well as one refusing everything.
TEST_F(Pkcs7Test, OneAndTwoSignersEachJudgedWithTheirCertificate) {
    struct Case {
        const char* name;
        std::string args;
        size_t signers;
    } const cases[] = {
        {"cms one", "cms -sign -binary -nodetach -in content.bin -signer user.crt -inkey user.key", 1},
        {"smime one", "smime -sign -binary -nodetach -in content.bin -signer user.crt -inkey user.key", 1},
        {"cms two", "cms -sign -binary -nodetach -in content.bin -signer user.crt -inkey user.key -signer signer.crt -inkey signer.key", 2},
    };
    const ByteBuffer userDer = cryptotest::derOf(pki().user.cert.get());
    const ByteBuffer signerDer = cryptotest::derOf(pki().signer.cert.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteBuffer message = openssl(c.args);
        // With -nodetach the content is inside the message, so there are no parts to feed.
        const auto results = verify(message, true, {});
        // An ASSERT, because results is indexed below.
        ASSERT_EQ(results.size(), c.signers);
        for (const auto& r : results) {
            EXPECT_EQ(r.signatureInvalid, 0);
            EXPECT_EQ(r.certStatus.getOverallStatus(0), 2);   // not validated here
        }
        // The statuses are expected in the order of the -signer options: user first, then signer.
        EXPECT_EQ(results[0].signerCertificate, userDer);
        if (c.signers == 2) {
            EXPECT_EQ(results[1].signerCertificate, signerDer);
        }

        // The same message with the second (or only) signature broken.
        auto decoding = SmartPtr<ICryptMsgDecoding>::dynamic_from(manager()->getService(kCryptMsgDecoding));
        auto data = SmartPtr<ISigData>::dynamic_from(decoding->getOuterContent(message, 0));
        ASSERT_TRUE(data);
        const auto signers = sequence<SmartPtr<ISignerInfo>>(data->getSignerInfos()).elements();
        ASSERT_EQ(signers.size(), c.signers);
        // back() is the only signer in the one-signer cases and the second one in "cms two". The
        // signers there have different keys, so searching for the bytes finds the right signature.
        const ByteBuffer broken = breakSignature(message, signers.back()->getEncryptedHash());
        ASSERT_FALSE(broken.is_empty());
        const auto after = verify(broken, true, {});
        ASSERT_EQ(after.size(), c.signers);
        EXPECT_EQ(after.back().signatureInvalid, 1);
        if (c.signers == 2) {
            // The damage must be reported for its own signer alone and not spread to the first.
            EXPECT_EQ(after.front().signatureInvalid, 0);
        }
    }
}

TEST_F(Pkcs7Test, DetachedContentWholeOrInParts) {
    // Without -nodetach the signature covers content that the message does not carry, so verify()
    // is told that it is not included and gets it as parts.
    const ByteBuffer message = openssl("cms -sign -binary -in content.bin -signer user.crt -inkey user.key");
    const std::string content = kContent;
    // The content has 29 bytes. The split case feeds pieces of 4, 10 and 15 bytes and ends with an
    // empty part, and must be judged just like the whole content passed as the last part. The
    // other two cases expect an invalid signature in the status, not an exception.
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        int32_t invalid;
    } const cases[] = {
        {"whole as last part", {content}, 0},
        {"in parts, empty last", {content.substr(0, 4), content.substr(4, 10), content.substr(14), ""}, 0},
        {"other content", {"Another content.\n"}, 1},
        {"missing content", {""}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto results = verify(message, false, c.parts);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].signatureInvalid, c.invalid);
    }
    auto decoding = SmartPtr<ICryptMsgDecoding>::dynamic_from(manager()->getService(kCryptMsgDecoding));
    auto data = SmartPtr<ISigData>::dynamic_from(decoding->getOuterContent(message, 2));
    // A detached message still decodes as signed data; only its inner content is empty.
    EXPECT_TRUE(data->getInnerContent().is_empty());
}

TEST_F(Pkcs7Test, TheDecodedModel) {
    const ByteBuffer message =
        openssl("cms -sign -binary -nodetach -in content.bin -signer user.crt -inkey user.key -md sha256");
    auto decoding = SmartPtr<ICryptMsgDecoding>::dynamic_from(manager()->getService(kCryptMsgDecoding));
    // Signed data is reported as 2; RefusedMessages expects 3 for an enveloped message.
    EXPECT_EQ(decoding->getOuterContentType(message), 2);
    auto data = SmartPtr<ISigData>::dynamic_from(decoding->getOuterContent(message, 0));
    ASSERT_TRUE(data);
    // CMS gives version 1 to signed data that holds plain data and whose signers are named by
    // issuer and serial number.
    EXPECT_EQ(data->getVersion(), 1);
    // The end is computed from the string length, so the final newline belongs to the comparison
    // and the terminating null does not.
    EXPECT_EQ(bytesOf(data->getInnerContent()), Bytes(kContent, kContent + std::string(kContent).size()));
    EXPECT_EQ(data->getInnerContentType(), 1);
    const auto certs = sequence<ByteBuffer>(data->getCertificates()).elements();
    ASSERT_EQ(certs.size(), 1u);
    EXPECT_EQ(certs[0], cryptotest::derOf(pki().user.cert.get()));
    EXPECT_EQ(sequence<ByteBuffer>(data->getCrls()).size(), 0);

    const auto signers = sequence<SmartPtr<ISignerInfo>>(data->getSignerInfos()).elements();
    ASSERT_EQ(signers.size(), 1u);
    const auto& s = signers[0];
    EXPECT_EQ(s->getVersion(), 1);
    EXPECT_EQ(s->getHashAlg(), kSha256);
    EXPECT_EQ(s->getKeyAlg(), kRsa);
    // An RSA signature is as long as the modulus, so 256 bytes go with a 2048-bit user key.
    EXPECT_EQ(s->getEncryptedHash().size(), 256);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(pki().user.cert.get());
    // ASN1_INTEGER holds the magnitude with the most significant byte first, and getSerialNumber()
    // is expected to give the same order.
    EXPECT_EQ(bytesOf(s->getSerialNumber()), Bytes(serial->data, serial->data + serial->length));
    X509_NAME* issuer = X509_get_issuer_name(pki().user.cert.get());
    char cn[256] = {};
    X509_NAME_get_text_by_NID(issuer, NID_commonName, cn, sizeof cn);
    // Only the common name is looked for, which leaves the layout of the issuer text open.
    EXPECT_NE(cryptotest::ansiOf(s->getIssuer()).find(cn), std::string::npos);
    const auto auth = sequence<Attribute>(s->getAuthAttributes()).elements();
    ASSERT_FALSE(auth.empty());
    std::vector<std::string> oids;
    for (const auto& a : auth) oids.push_back(cryptotest::ansiOf(a.getOid()));
    // CMS requires both of these whenever signed attributes are present. They are searched for, so
    // neither their order nor further attributes matter.
    EXPECT_NE(std::find(oids.begin(), oids.end(), "1.2.840.113549.1.9.3"), oids.end());   // content type
    EXPECT_NE(std::find(oids.begin(), oids.end(), "1.2.840.113549.1.9.4"), oids.end());   // message digest
    for (const auto& a : auth) {
        EXPECT_EQ(cryptotest::ansiOf(a.getName()), "not implemented yet");
        EXPECT_EQ(cryptotest::ansiOf(a.getValueText()), "not implemented yet");
        EXPECT_FALSE(a.getValue().is_empty());
    }
    EXPECT_EQ(sequence<Attribute>(s->getUnauthAttributes()).size(), 0);
}

// -nocerts keeps the command from adding a certificate per signer and -certfile adds it once, so
// two signer infos refer to one certificate. A verifier that told signers apart by certificate
// alone would give both the same verdict.
TEST_F(Pkcs7Test, SignersSharingACertificateAreEachJudgedByTheirOwnSignature) {
    const ByteBuffer message = openssl(
        "cms -sign -binary -nodetach -nocerts -certfile user.crt -in content.bin -signer user.crt -inkey user.key "
        "-signer user.crt -inkey user.key");
    auto decoding = SmartPtr<ICryptMsgDecoding>::dynamic_from(manager()->getService(kCryptMsgDecoding));
    auto data = SmartPtr<ISigData>::dynamic_from(decoding->getOuterContent(message, 0));
    const auto signers = sequence<SmartPtr<ISignerInfo>>(data->getSignerInfos()).elements();
    ASSERT_EQ(signers.size(), 2u);
    // Confirms the premise: the serial number cannot distinguish the two signers.
    EXPECT_EQ(signers[0]->getSerialNumber(), signers[1]->getSerialNumber());
    // Break the second signature (the last place its bytes occur: both may be alike).
    Bytes m = bytesOf(message);
    const Bytes sig = bytesOf(signers[1]->getEncryptedHash());
    // RSA signatures with PKCS#1 v1.5 padding are deterministic, so equal attributes give equal
    // signatures. breakSignature() takes the first match and could then damage the first signer;
    // find_end takes the last.
    auto at = std::find_end(m.begin(), m.end(), sig.begin(), sig.end());
    ASSERT_NE(at, m.end());
    at[static_cast<long>(sig.size() / 2)] ^= 0x5a;
    const auto results = verify(buf(m), true, {});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].signatureInvalid, 0);
    EXPECT_EQ(results[1].signatureInvalid, 1);
}

TEST_F(Pkcs7Test, RefusedMessages) {
    // Signed data without a signer (a certificates-only message) verifies nothing.
    const ByteBuffer noSigners = openssl("crl2pkcs7 -nocrl -certfile user.crt");
    // try and catch instead of EXPECT_THROW, because the name of the failing function is checked
    // too: it shows at which step the message was refused.
    try {
        const auto results = verify(noSigners, true, {});
        ADD_FAILURE() << "verified with " << results.size() << " results";
    } catch (const CAPIInternalFunctionFailedException& e) {
        EXPECT_EQ(cryptotest::ansiOf(e.apiFunction()), "CryptMsgGetParam");
    }
    // The signer info is there but its certificate is not, so the refusal must come from the
    // certificate lookup rather than from a status marked invalid.
    const ByteBuffer noCerts =
        openssl("cms -sign -binary -nodetach -nocerts -in content.bin -signer user.crt -inkey user.key");
    try {
        verify(noCerts, true, {});
        ADD_FAILURE() << "verified without the signer's certificate";
    } catch (const CAPIInternalFunctionFailedException& e) {
        EXPECT_EQ(cryptotest::ansiOf(e.apiFunction()), "CertGetSubjectCertificateFromStore");
    }
    const ByteBuffer enveloped = openssl("cms -encrypt -binary -aes256 -in content.bin -recip user.crt");
    auto decoding = SmartPtr<ICryptMsgDecoding>::dynamic_from(manager()->getService(kCryptMsgDecoding));
    // Asking for the type of an enveloped message works; only decoding its content is refused.
    EXPECT_EQ(decoding->getOuterContentType(enveloped), 3);
    try {
        decoding->getOuterContent(enveloped, 0);
        ADD_FAILURE() << "enveloped content decoded";
    } catch (const NotImplementedException& e) {
        EXPECT_NE(cryptotest::ansiOf(e.description()).find("unknown content type"), std::string::npos);
    }
}

TEST_F(Pkcs7Test, HostileBytes) {
    const Bytes good = bytesOf(openssl("cms -sign -binary -nodetach -in content.bin -signer user.crt -inkey user.key"));
    Bytes nested;
    // 5000 SEQUENCE headers of indefinite length, each opened inside the one before and never
    // closed: 10,000 bytes that would exhaust the stack of a decoder recursing without a limit.
    for (int i = 0; i < 5000; ++i) nested.insert(nested.end(), {0x30, 0x80});
    // "huge length" announces 0x7fffffff bytes, about 2 GB, in a message of eight, and "truncated"
    // stops halfway through a valid message. All cases must end in an exception, not in a crash or
    // a partial result.
    struct Case {
        const char* name;
        Bytes data;
    } const cases[] = {
        {"not a message", {'h', 'e', 'l', 'l', 'o'}},
        {"empty", {}},
        {"truncated", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"huge length", {0x30, 0x84, 0x7f, 0xff, 0xff, 0xff, 0x06, 0x09}},
        {"deep nesting", nested},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own services, so a failure cannot carry over into the next.
        auto decoding = SmartPtr<ICryptMsgDecoding>::dynamic_from(manager()->getService(kCryptMsgDecoding));
        try {
            decoding->getOuterContentType(buf(c.data));
            ADD_FAILURE() << "decoded";
        } catch (const CAPIInternalFunctionFailedException& e) {
            // The refusal must come while the bytes are being fed, before anything is asked of the
            // message.
            EXPECT_EQ(cryptotest::ansiOf(e.apiFunction()), "CryptMsgUpdate");
        }
        auto v = SmartPtr<ISigMsgVerification>::dynamic_from(manager()->getService(kSigMsgVerification));
        // The failed init must also leave the verifier without a message, which the next call
        // checks.
        EXPECT_THROW(v->sigMsgVerInit(buf(c.data), true), CAPIInternalFunctionFailedException);
        EXPECT_THROW(v->isSigMsgValid(ByteBuffer()), UninitializedException);   // the message was closed
    }
}

}  // namespace
}  // namespace peritest
