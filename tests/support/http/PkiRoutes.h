#pragma once
// Serves a TestPki on a LoopbackHttpServer: the CA certificates (DER), the CRLs (DER) and the OCSP
// responder (POST of a DER request, answered with "application/ocsp-response").
#include "tests/support/http/LoopbackHttpServer.h"
#include "tests/support/pki/TestPki.h"

namespace testsupport::http {

void servePki(LoopbackHttpServer& server, const pki::TestPki& testPki);
// An OCSP route backed by a responder (the DER request as a POST body).
Handler ocspHandler(std::shared_ptr<pki::OcspResponder> responder);

}  // namespace testsupport::http
