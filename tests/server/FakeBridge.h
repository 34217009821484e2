/*
 * In-memory doubles for the server's bridge, data update and reply sink: a test fills in the
 * answers first, runs the code under test, then reads what was recorded. Bridge methods other than
 * the two that create and destroy a control push a name onto one shared vector, so its order is
 * the order of calls across methods. The tokens taken in are counted in the control itself, and
 * building a request starts that count again. Nothing here is locked, so calls must come from one
 * thread at a time.
 */
#pragma once
// A bridge whose answers the test sets; it records what the handler asked.
#include <functional>
#include <string>
#include <vector>

#include "server/core/Bridge.h"
#include "server/core/DataUpdate.h"
#include "server/core/ReplySender.h"

namespace ServerTest {

// The object really behind the CControl pointers handed out below; it counts the tokens accepted
// since the last build.
struct FakeControl {
    unsigned received = 0;
};

class FakeBridge : public Server::IBridge {
public:
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> parameters;
    // Runs inside afterLoad and may change its output arguments; while unset, they stay as the
    // caller passed them.
    std::function<void(std::string& err, int& code, Server::CertInfo&, std::vector<int>&)> afterLoadAnswer;
    std::vector<std::string> certificates = {"CERT-A"};
    // Non-zero makes the listing fail with listError and leaves the caller's certificate list
    // untouched.
    int listResult = 0;
    std::string listError = "list failed";
    int detailsResult = 0;
    std::vector<std::string> outTokens = {"T1", "T2"};
    bool buildOk = true;
    // One entry per finishApprovals call, added before the outcome is decided, so failed calls are
    // here too.
    std::vector<std::vector<std::string>> finished;
    std::string finishError;
    // Controls created minus controls destroyed; zero after a test means each one was given back.
    int live = 0;

    CControl* createControl() override {
        ++live;
        // The pointer is only a handle: it must be cast back to FakeControl before it is read or
        // deleted, as the methods below do.
        return reinterpret_cast<CControl*>(new FakeControl());
    }
    void destroyControl(CControl* c) override {
        --live;
        delete reinterpret_cast<FakeControl*>(c);
    }
    void beforeLoad(CControl*&) override { calls.push_back("Before_Load"); }
    std::string refusedParameter;   // Get_MParameters refuses the parameter of this name
    void getMParameters(CControl*&, std::string& name, std::string& value, std::string& err, int& code) override {
        calls.push_back("Get_MParameters");
        err.clear();
        // Recorded before the refusal check, so a refused parameter is listed as well. On success
        // code is not written.
        parameters.emplace_back(name, value);
        if (name == refusedParameter) {
            err = "refused " + name;
            code = 21;
        }
    }
    void afterLoad(CControl*&, Server::LogSettings&, std::string& err, int& code, Server::CertInfo& details,
                   std::vector<int>& subCodes) override {
        calls.push_back("After_Load");
        if (afterLoadAnswer) afterLoadAnswer(err, code, details, subCodes);
    }
    int getCertificateList(CControl*, std::vector<std::string>& certs, std::string& err, std::vector<int>&) override {
        calls.push_back("nbridgeGetCertificateList");
        if (listResult) err = listError;
        else certs = certificates;
        return listResult;
    }
    int getCertDetails(const std::string& cert, Server::CertInfo& d) override {
        calls.push_back("nbridgeGetCertDetails");
        if (detailsResult) return detailsResult;
        // Subject and issuer differ in order and spacing, so code that picks out a name part meets
        // both "CN=" and "CN = ".
        d.subject = "CN=Subject " + cert + ",O=Org";
        d.issuer = "O=Org, CN = Issuer CA";
        d.serialNumber = "0A";
        d.validTo = "2030-01-01";
        return 0;
    }
    bool buildCalculateHashRequest(CControl*& c, std::string&, std::string&, std::vector<std::string>& tokens,
                                   std::string& err, int& code, std::vector<int>&) override {
        calls.push_back("build_calculate_hash_request");
        // The reset precedes the buildOk check, so even a failed build starts the count again.
        reinterpret_cast<FakeControl*>(c)->received = 0;
        if (!buildOk) {
            err = "cannot build";
            code = 105;
            return false;
        }
        tokens = outTokens;
        return true;
    }
    void resHash1(CControl*& c, std::string& inToken, std::string& token, unsigned& count) override {
        calls.push_back("Res_Hash1");
        if (inToken == "not base64") return;   // the export leaves the count at 0 when decoding fails
        token = "decoded:" + inToken;
        // Reports a running number: two good tokens after a build give 1 and 2, and an undecodable
        // one between them uses up no number.
        count = ++reinterpret_cast<FakeControl*>(c)->received;
    }
    void finishApprovals(CControl*&, std::string& err, int& code, std::vector<std::string>& hashes,
                         std::string& signedToken, std::vector<int>&) override {
        calls.push_back("Finish_Approvals");
        finished.push_back(hashes);
        if (!finishError.empty()) {
            err = finishError;
            code = 104;
            return;
        }
        signedToken = "SIGNED";
    }
};

class FakeUpdate : public Server::IDataUpdate {
public:
    Server::UpdateResult answer;
    int runs = 0;
    std::vector<int64_t> softResets;
    std::function<void()> onRun;   // what the update does (logs) while it runs
    Server::UpdateResult run() override {
        // The hook runs before the counter rises and before answer is copied out, so it can still
        // change what this run returns.
        if (onRun) onRun();
        ++runs;
        return answer;
    }
    void softReset(int64_t expiry) override { softResets.push_back(expiry); }
};

// Collects written fragments; `failAt` makes that write (0-based) fail.
class RecordingSink : public Server::IReplySink {
public:
    struct Fragment {
        std::string bytes;
        Server::FrameKind kind;
        bool final;
    };
    std::vector<Fragment> fragments;
    int failAt = -1;
    int result = -2;   // -2: echo the length
    int write(std::string_view f, Server::FrameKind kind, bool final) override {
        // Taken before the push, so it is the 0-based position of this fragment. A write that
        // fails is still recorded, and its bytes appear in messages().
        int index = static_cast<int>(fragments.size());
        fragments.push_back({std::string(f), kind, final});
        if (index == failAt) return -1;
        return result == -2 ? static_cast<int>(f.size()) : result;
    }
    // Whole messages, joined from their fragments.
    std::vector<std::string> messages() const {
        // Fragments "ab" (not final), "c" (final) and "d" (not final) give "abc" and "d": an
        // unfinished last message is included.
        std::vector<std::string> out;
        bool open = false;
        for (const auto& f : fragments) {
            if (!open) out.emplace_back();
            out.back() += f.bytes;
            open = !f.final;
        }
        return out;
    }
};

}  // namespace ServerTest
