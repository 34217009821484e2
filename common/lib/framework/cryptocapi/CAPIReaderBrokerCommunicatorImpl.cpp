#include "common/lib/framework/cryptocapi/CAPIReaderBrokerCommunicatorImpl.h"

#include <algorithm>
#include <cstring>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/BrokerWire.h"
#include "common/lib/framework/profile/CryptoSettings.h"

namespace Korvath::Crypto {

namespace shm = platform::shm;

namespace {
constexpr uint32_t kDefaultTimeout = 3000;
constexpr const char* kLost = "Failed to receive data from the Broker process.";
constexpr const char* kMalformed = "Malformed reply from the Broker process.";

}  // namespace

ReaderBrokerHandle::~ReaderBrokerHandle() {
    // The creator takes the names away; the views and the peer's handles stay valid.
    if (mapping) mapping->unlinkName();
    for (auto* e : {stop.get(), reader.get(), broker.get()})
        if (e) e->unlinkName();
}

CAPIReaderBrokerCommunicatorImpl::CAPIReaderBrokerCommunicatorImpl(SmartPtr<Korvath::Profile::IProfileReader> profile,
                                                                   const std::string& objectPrefix)
    : profile_(profile), timeoutProfile_(profile), prefix_(objectPrefix) {}

CAPIReaderBrokerCommunicatorImpl::~CAPIReaderBrokerCommunicatorImpl() {
    Uninit();
    // Told to stop by Uninit; one that does not is ended and reaped.
    broker_.reset();
    profile_.reset();
    timeoutProfile_.reset();
}

std::string CAPIReaderBrokerCommunicatorImpl::ansiOf(const String& s) {
    return s.is_empty() ? std::string() : std::string(s.ansi());
}

void CAPIReaderBrokerCommunicatorImpl::failure(const char* what, uint32_t error, const char* function) {
    throw CAPIInternalFunctionFailedException(String(what), error, u"CAPI", String(function), __LINE__, String(__FILE__));
}

void CAPIReaderBrokerCommunicatorImpl::Init() {
    timeout_ = kDefaultTimeout;
    lastError_ = 0xFFFFFFFFu;
    handle_.reset();
    auto h = std::make_unique<ReaderBrokerHandle>();
    platform::DWORD error = 0;
    // Objects that cannot be made (or belong to someone else) leave the communicator without a
    // conversation: every request then fails, and nothing of another user's is touched.
    h->mapping = shm::FileMapping::create(prefix_ + "QuilletFileMapping", kViewSize, &error);
    if (h->mapping) h->stop = shm::Event::create(prefix_ + "QuilletZoradirEvent", &error);
    if (h->stop) h->reader = shm::Event::create(prefix_ + "QuilletReaderEvent", &error);
    if (h->reader) h->broker = shm::Event::create(prefix_ + "QuilletBrokerEvent", &error);
    if (h->broker) handle_ = std::move(h);
    CreateReaderBrokerProcess();
}

void CAPIReaderBrokerCommunicatorImpl::Uninit() {
    if (handle_) {
        handle_->stop->set();
        handle_.reset();
    }
}

void CAPIReaderBrokerCommunicatorImpl::CreateReaderBrokerProcess() {
    const char* fn = "CAPIReaderBrokerCommunicatorImpl::CreateReaderBrokerProcess";
    // The broker being replaced is ended (a silent one would otherwise run on) and reaped once.
    broker_.reset();
    String folder;
    getSetting(profile_, u"Directories/InstallDir", folder, true, String());
    std::string dir = ansiOf(folder);
    // Only an absolute folder: a relative one would find whatever program the current folder holds.
    if (dir.empty() || dir[0] != '/') failure("CreateProcess", platform::ERROR_INVALID_PARAMETER, fn);
    if (dir.back() != '/') dir += '/';
    platform::DWORD error = 0;
    broker_ = shm::ChildProcess::start(dir + "Vurar/QUBRBroker.exe", {"/h"}, &error);
    if (!broker_) failure("CreateProcess", error, fn);
}

std::unique_ptr<shm::MappedView> CAPIReaderBrokerCommunicatorImpl::mapView() {
    const char* fn = "CAPIReaderBrokerCommunicatorImpl::MapViewOfFile";
    if (!handle_) failure(fn, platform::ERROR_INVALID_HANDLE, fn);
    platform::DWORD error = 0;
    auto view = handle_->mapping->view(&error);
    if (!view) {
        handle_.reset();
        failure(fn, error, fn);
    }
    return view;
}

void CAPIReaderBrokerCommunicatorImpl::GetData() {
    const char* fn = "CAPIReaderBrokerCommunicatorImpl::GetData";
    if (timeoutProfile_) {
        // A missing or unusable setting keeps the default rather than failing every request.
        int32_t ms = static_cast<int32_t>(kDefaultTimeout);
        getSetting(timeoutProfile_, u"ReaderBrokerX/Timeout", ms, static_cast<int32_t>(kDefaultTimeout));
        timeout_ = ms > 0 ? static_cast<uint32_t>(ms) : kDefaultTimeout;
    }
    handle_->reader->set();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const platform::DWORD r = handle_->broker->wait(timeout_);
        if (r == shm::WAIT_OBJECT_0) return;
        if (r == shm::WAIT_TIMEOUT && attempt < 2 && broker_ && broker_->exitCode() == shm::STILL_ACTIVE) continue;
        break;
    }
    // The broker is gone or silent: start afresh for the next request and report this one.
    Uninit();
    Init();
    failure(kLost, platform::ERROR_INVALID_HANDLE, fn);
}

namespace {
// Zeroes what the exchange wrote and read (pass phrases, key bytes, plaintexts) when it ends, on
// every path, before the view is unmapped.
struct ExchangeWipe {
    shm::MappedView& view;
    const BrokerWriter& request;
    const BrokerReader& reply;
    ~ExchangeWipe() { view.wipe(std::max(request.used(), reply.consumed())); }
};
}  // namespace

bool CAPIReaderBrokerCommunicatorImpl::request(uint32_t code, const Writer& write, const Reader& read) {
    const char* fn = "CAPIReaderBrokerCommunicatorImpl::GetData";
    const auto view = mapView();
    BrokerWriter w(view->data(), kViewSize);
    BrokerReader r(view->data(), kViewSize);
    const ExchangeWipe wipe{*view, w, r};
    w.u32(code);
    write(w);
    if (!w.ok()) failure("request too large", platform::ERROR_INVALID_DATA, fn);
    GetData();
    uint32_t replyCode = 0, result = 0, error = 0;
    bool ok = r.u32(replyCode) && replyCode == (code | kBrokerReplyMarker) && r.u32(result) && r.u32(error);
    if (ok) {
        lastError_ = error;
        ok = read(r, result != 0);
    }
    if (!ok) failure(kMalformed, platform::ERROR_INVALID_DATA, fn);
    return result != 0;
}

}  // namespace Korvath::Crypto
