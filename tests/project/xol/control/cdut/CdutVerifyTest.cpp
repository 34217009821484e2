#include <gtest/gtest.h>

#include "project/xol/control/nativebridgecrypto/CdutObj.h"
#include "tests/support/cdut/CdutToken.h"
#include "tests/support/pki/Keys.h"
#include "tests/support/pki/TestPki.h"

namespace {
using namespace testsupport;
using testsupport::pki::base64Url;

constexpr int64_t kNow = 1'800'000'000;

const pki::TestPki& testPki() {
    static pki::TestPki p("http://127.0.0.1:9", kNow);
    return p;
}

std::string payload(const std::string& extra = "") {
    return "{\"iat\":" + std::to_string(kNow - 60) + (extra.empty() ? "" : "," + extra) + "}";
}

std::string signedBy(const std::string& payloadJson, const EVP_PKEY* key = nullptr) {
    const auto& p = testPki();
    return cdut::signRs256(cdut::headerJson({p.cdutSigner.cert, p.intermediate.cert}), payloadJson,
                           key ? key : p.cdutSigner.key.get());
}

struct VerifyCase {
    const char* name;
    std::string token;
    bool passes;
};

std::vector<VerifyCase> verifyCases() {
    const auto& p = testPki();
    const std::string header = cdut::headerJson({p.cdutSigner.cert});
    const auto now = std::to_string(kNow);
    return {
        {"Good", signedBy(payload()), true},
        {"AnotherKey", signedBy(payload(), pki::pooledRsaKey(7).get()), false},
        {"Hs256", cdut::signHs256(cdut::headerJson({p.cdutSigner.cert}, "HS256"), payload(), "secret"), false},
        {"None", cdut::unsigned_(cdut::headerJson({p.cdutSigner.cert}, "none"), payload()), false},
        {"Rs256HeaderSwappedToRs512", cdut::signRs256(cdut::headerJson({p.cdutSigner.cert}, "RS512"), payload(),
                                                      p.cdutSigner.key.get()),
         false},
        {"NoAlg", cdut::signRs256("{\"x5c\":[\"" + pki::base64(pki::certDer(p.cdutSigner.cert.get())) + "\"]}",
                                  payload(), p.cdutSigner.key.get()),
         false},
        {"ExpPast", signedBy(payload("\"exp\":" + std::to_string(kNow - 1))), false},
        {"ExpNow", signedBy(payload("\"exp\":" + now)), true},
        {"ExpAsText", signedBy(payload("\"exp\":\"" + now + "\"")), false},
        {"NbfFuture", signedBy(payload("\"nbf\":" + std::to_string(kNow + 1))), false},
        {"NbfNow", signedBy(payload("\"nbf\":" + now)), true},
        {"NoIat", signedBy("{\"exp\":" + std::to_string(kNow + 100) + "}"), false},
        {"IatAsText", signedBy("{\"iat\":\"" + now + "\"}"), false},
        {"IatFraction", signedBy("{\"iat\":" + now + ".5}"), false},
        {"IatHuge", signedBy("{\"iat\":-9223372036854775807}"), false},
        {"IatFuture", signedBy("{\"iat\":" + std::to_string(kNow + 1) + "}"), false},
        {"IatNow", signedBy("{\"iat\":" + now + "}"), true},
        {"X5cMissing", cdut::signRs256("{\"alg\":\"RS256\"}", payload(), p.cdutSigner.key.get()), false},
        {"X5cEmpty", cdut::signRs256("{\"alg\":\"RS256\",\"x5c\":[]}", payload(), p.cdutSigner.key.get()), false},
        {"X5cNotACertificate", cdut::signRs256("{\"alg\":\"RS256\",\"x5c\":[\"QUJD\"]}", payload(),
                                               p.cdutSigner.key.get()),
         false},
        {"X5cOfAnotherCertificate", cdut::signRs256(cdut::headerJson({p.intermediate.cert}), payload(), p.cdutSigner.key.get()),
         false},
        {"PayloadTampered",
         [&] {
             std::string t = signedBy(payload());
             size_t a = t.find('.'), b = t.find('.', a + 1);
             return t.substr(0, a + 1) + base64Url(payload("\"x\":1")) + t.substr(b);
         }(),
         false},
        {"SignatureTruncated", signedBy(payload()).substr(0, signedBy(payload()).size() - 4), false},
        {"FourParts", signedBy(payload()) + ".x", false},
    };
}

class VerifyTable : public testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyTable, VerifiesOrThrows) {
    CDUT::CDUTObj obj(GetParam().token);
    if (GetParam().passes) {
        ASSERT_NO_THROW(obj.verify(kNow));
        EXPECT_TRUE(obj.verified());
    } else {
        EXPECT_ANY_THROW(obj.verify(kNow));
        EXPECT_FALSE(obj.verified());
        EXPECT_EQ(obj.iat(), 0);
        EXPECT_THROW(obj.getPayloadClaim("iat"), std::logic_error);
    }
}

INSTANTIATE_TEST_SUITE_P(Tokens, VerifyTable, testing::ValuesIn(verifyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CdutVerify, IssueTimeIsInHundredNanosecondUnits) {
    CDUT::CDUTObj obj(signedBy(payload()));
    obj.verify(kNow);
    EXPECT_EQ(obj.iat(), (kNow - 60) * 10'000'000LL);
    EXPECT_EQ(obj.getPayloadClaim("iat"), std::to_string(kNow - 60));
}

TEST(CdutVerify, KeepsTheTextAsReceivedAndATextThatDoesNotDecodeFailsEveryReader) {
    const std::string good = signedBy(payload());
    CDUT::CDUTObj obj(good);
    EXPECT_EQ(obj.token(), good);
    EXPECT_EQ(obj.getHeaderClaim("alg"), "\"RS256\"");

    CDUT::CDUTObj junk("not.a.token");
    EXPECT_EQ(junk.token(), "not.a.token");
    EXPECT_THROW(junk.getHeaderClaim("alg"), CDUT::TokenDecodeException);
    std::vector<std::string> x5c;
    EXPECT_THROW(junk.getX5c(x5c), CDUT::TokenDecodeException);
    EXPECT_THROW(junk.verify(kNow), CDUT::TokenDecodeException);
    EXPECT_FALSE(junk.verified());
}

TEST(CdutVerify, ExpiryIsReadFromTheVerifiedToken) {
    CDUT::CDUTObj withExp(signedBy(payload("\"exp\":" + std::to_string(kNow + 10))));
    EXPECT_FALSE(withExp.expiredAt(kNow + 11));   // not verified: nothing is read
    withExp.verify(kNow);
    EXPECT_FALSE(withExp.expiredAt(kNow + 10));
    EXPECT_TRUE(withExp.expiredAt(kNow + 11));
    CDUT::CDUTObj without(signedBy(payload()));
    without.verify(kNow);
    EXPECT_FALSE(without.expiredAt(kNow + 1'000'000'000));
}

TEST(CdutVerify, MissingClaimsHaveTheirOwnException) {
    CDUT::CDUTObj noIat(signedBy("{}"));
    EXPECT_THROW(noIat.verify(kNow), CDUT::ClaimNotPresentException);
    CDUT::CDUTObj noX5c(cdut::signRs256("{\"alg\":\"RS256\"}", payload(), testPki().cdutSigner.key.get()));
    EXPECT_THROW(noX5c.verify(kNow), CDUT::ClaimNotPresentException);
    CDUT::CDUTObj emptyX5c(cdut::signRs256("{\"alg\":\"RS256\",\"x5c\":[]}", payload(), testPki().cdutSigner.key.get()));
    try {
        emptyX5c.verify(kNow);
        FAIL();
    } catch (const CDUT::TokenVerificationException& e) {
        EXPECT_STREQ(e.what(), "claim value does not match expected value");
    }
}

TEST(CdutVerify, HostileTokensAreRefusedWithoutACrash) {
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const std::vector<std::string> texts{
        "",
        std::string(Jwt::kMaxTokenBytes + 1, 'A'),
        base64Url("{\"alg\":\"RS256\",\"x5c\":" + deep + "}") + "." + base64Url(payload()) + ".AA",
        base64Url("{\"alg\":\"RS256\"}") + "." + base64Url("{\"iat\":" + deep + "}") + ".AA",
        base64Url("{\"alg\":\"RS256\"") + "." + base64Url(payload()) + ".AA",   // truncated JSON
        "e30.e30.A",                                                                 // one-character part
        "e30.e30.%%%",
    };
    for (const auto& text : texts) {
        CDUT::CDUTObj obj(text);
        EXPECT_ANY_THROW(obj.verify(kNow)) << text.substr(0, 40);
        EXPECT_FALSE(obj.verified());
    }
}

struct TlsCase {
    const char* name;
    std::string tlsCert;   // JSON value of "tlsCert"; empty: claim absent
    std::string certificate, privateKey;
    std::vector<std::string> intermediates;
    std::string error;     // substring of the exception text; empty: no throw
};

class TlsTable : public testing::TestWithParam<TlsCase> {};

TEST_P(TlsTable, ReadsTheTlsClaim) {
    const auto& c = GetParam();
    CDUT::CDUTObj obj(signedBy(payload(c.tlsCert.empty() ? "" : "\"tlsCert\":" + c.tlsCert)));
    obj.verify(kNow);
    CDUT::TlsArtifacts out;
    if (!c.error.empty()) {
        try {
            obj.getTlsArtifacts(out);
            FAIL();
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        return;
    }
    ASSERT_NO_THROW(obj.getTlsArtifacts(out));
    EXPECT_EQ(out.certificate, c.certificate);
    EXPECT_EQ(out.privateKey, c.privateKey);
    EXPECT_EQ(out.intermediateCertificate, c.intermediates);
}

INSTANTIATE_TEST_SUITE_P(
    Claims, TlsTable,
    testing::Values(
        TlsCase{"All", R"({"certificate":"Q0VSVA==","privateKey":"S0VZ","intermediateCertificate":["SQ==","Sg=="],"x":1})",
                "Q0VSVA==", "S0VZ", {"SQ==", "Sg=="}, ""},
        TlsCase{"SingleIntermediate", R"({"intermediateCertificate":"SQ=="})", "", "", {"SQ=="}, ""},
        TlsCase{"IntermediateOfOtherType", R"({"intermediateCertificate":7})", "", "", {}, ""},
        TlsCase{"NumberInIntermediates", R"({"intermediateCertificate":["SQ==",7]})", "", "", {},
                "Failed to extract TLS certificate data from CDUT. JSON within intermediate certificate tag is not a string."},
        TlsCase{"NotAnObject", R"(["a"])", "", "", {}, "type mismatch"},
        TlsCase{"Absent", "", "", "", {}, "claim not found: tlsCert"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CdutWhitelist, NumbersMustBeExactIntegers) {
    auto records = [](const std::string& serial) {
        CDUT::CDUTObj obj(signedBy(payload("\"whitelist\":[{\"type\":1,\"serialNumber\":" + serial + "}]")));
        obj.verify(kNow);
        return obj.getWhitelist();
    };
    EXPECT_EQ(records("9223372036854775807").at(0).serialNumber, "9223372036854775807");
    EXPECT_EQ(records("-12").at(0).serialNumber, "-12");
    EXPECT_EQ(records("\"12345678901234567890123\"").at(0).serialNumber, "12345678901234567890123");
    EXPECT_EQ(records("1e3").at(0).serialNumber, "1000");   // integral values are exact whatever their spelling
    for (const char* bad : {"12345678901234567890123", "9223372036854775808", "1.5", "1e30", "-1e-3"})
        EXPECT_THROW(records(bad), std::runtime_error) << bad;
}

}  // namespace
