/*
 * Publishes a test PKI over HTTP by registering routes on a server the caller owns. Certificates
 * and CRLs are encoded once, while servePki runs, so later changes to the PKI do not reach those
 * routes; OCSP answers are computed anew for each request.
 */
#include "tests/support/http/PkiRoutes.h"

namespace testsupport::http {

Handler ocspHandler(std::shared_ptr<pki::OcspResponder> responder) {
    // The captured shared_ptr keeps the responder alive as long as the handler exists.
    return [responder](const HttpRequest& request) {
        // Any method other than POST reaches the responder as an empty request.
        pki::Bytes der = request.method == "POST" ? pki::asBytes(request.body) : pki::Bytes{};
        HttpResponse response = HttpResponse::ok(pki::asString(responder->respond(der)), "application/ocsp-response");
        return response;
    };
}

void servePki(LoopbackHttpServer& server, const pki::TestPki& testPki) {
    using pki::TestPki;
    server.route(TestPki::kRootCertPath, HttpResponse::ok(pki::asString(pki::certDer(testPki.root.cert.get())), "application/pkix-cert"));
    server.route(TestPki::kIntermediateCertPath,
                 HttpResponse::ok(pki::asString(pki::certDer(testPki.intermediate.cert.get())), "application/pkix-cert"));
    server.route(TestPki::kRootCrlPath, HttpResponse::ok(pki::asString(pki::crlDer(testPki.rootCrl.get())), "application/pkix-crl"));
    server.route(TestPki::kIntermediateCrlPath,
                 HttpResponse::ok(pki::asString(pki::crlDer(testPki.intermediateCrl.get())), "application/pkix-crl"));
    server.route(TestPki::kOcspPath, ocspHandler(testPki.ocsp));
}

}  // namespace testsupport::http
