#include "common/lib/framework/cryptocapi/CAPIReaderBrokerCommunicatorImpl.h"

#include <algorithm>
#include <cstring>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/BrokerWire.h"
#include "common/lib/framework/profile/CryptoSettings.h"

namespace Korvath::Crypto {

namespace shm = platform::shm;
namespace pc = platform::crypt;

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
    // Made afresh: a request that a crashed run left (pass phrase, key bytes) is never served again,
    // and a half-made event of that run cannot refuse this one. Objects that cannot be made leave the
    // communicator without a conversation: every request then fails.
    h->mapping = shm::FileMapping::createNew(prefix_ + "QuilletFileMapping", kViewSize, &error);
    if (h->mapping) h->stop = shm::Event::createNew(prefix_ + "QuilletZoradirEvent", &error);
    if (h->stop) h->reader = shm::Event::createNew(prefix_ + "QuilletReaderEvent", &error);
    if (h->reader) h->broker = shm::Event::createNew(prefix_ + "QuilletBrokerEvent", &error);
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

shm::FileMapping& CAPIReaderBrokerCommunicatorImpl::mapping() {
    const char* fn = "CAPIReaderBrokerCommunicatorImpl::MapViewOfFile";
    if (!handle_) failure(fn, platform::ERROR_INVALID_HANDLE, fn);
    // Another process of this user may have cut the object down.
    if (!handle_->mapping->intact()) {
        handle_.reset();
        failure(fn, platform::ERROR_INVALID_HANDLE, fn);
    }
    return *handle_->mapping;
}

bool CAPIReaderBrokerCommunicatorImpl::GetData() {
    if (timeoutProfile_) {
        // A missing or unusable setting keeps the default rather than failing every request.
        int32_t ms = static_cast<int32_t>(kDefaultTimeout);
        getSetting(timeoutProfile_, u"ReaderBrokerX/Timeout", ms, static_cast<int32_t>(kDefaultTimeout));
        timeout_ = ms > 0 ? static_cast<uint32_t>(ms) : kDefaultTimeout;
    }
    handle_->reader->set();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const platform::DWORD r = handle_->broker->wait(timeout_);
        if (r == shm::WAIT_OBJECT_0) return true;
        if (r == shm::WAIT_TIMEOUT && attempt < 2 && broker_ && broker_->exitCode() == shm::STILL_ACTIVE) continue;
        break;
    }
    return false;
}

namespace {
// Zeroes what the exchange wrote and read in the shared object (pass phrases, key bytes,
// plaintexts) when it ends, on every path. The private copies wipe themselves.
class ExchangeWipe {
public:
    explicit ExchangeWipe(shm::FileMapping& mapping) : mapping_(&mapping) {}
    ~ExchangeWipe() { now(); }
    void cover(size_t n) { touched_ = std::max(touched_, n); }
    void now() {
        if (mapping_) mapping_->zero(touched_);
        mapping_ = nullptr;
    }

private:
    shm::FileMapping* mapping_;
    size_t touched_ = 0;
};

uint32_t wordAt(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}
}  // namespace

bool CAPIReaderBrokerCommunicatorImpl::request(uint32_t code, const Writer& write, const Reader& read) {
    const char* fn = "CAPIReaderBrokerCommunicatorImpl::GetData";
    pc::SecretBytes out;
    BrokerWriter w(out, kViewSize);
    w.u32(code);
    write(w);
    if (!w.ok()) failure("request too large", platform::ERROR_INVALID_DATA, fn);
    shm::FileMapping& view = mapping();
    ExchangeWipe wipe(view);
    wipe.cover(out.size());
    platform::DWORD error = 0;
    // Through the descriptor, never a mapping: an object cut down meanwhile is a failed exchange,
    // not a fault that ends the process.
    if (!view.write(0, out.data(), out.size(), &error)) failure(kMalformed, error, fn);
    if (!GetData()) {
        // The broker is gone or silent: start afresh for the next request and report this one.
        wipe.now();
        Uninit();
        Init();
        failure(kLost, platform::ERROR_INVALID_HANDLE, fn);
    }
    uint8_t header[kBrokerReplyHeader];
    if (!view.read(0, header, sizeof header, &error)) failure(kMalformed, error, fn);
    const uint32_t replyCode = wordAt(header), result = wordAt(header + 4), brokerError = wordAt(header + 8),
                   length = wordAt(header + 12);
    if (replyCode != (code | kBrokerReplyMarker) || length > kViewSize - kBrokerReplyHeader)
        failure(kMalformed, platform::ERROR_INVALID_DATA, fn);
    wipe.cover(kBrokerReplyHeader + length);
    lastError_ = brokerError;
    pc::SecretBytes payload(length);
    if (!view.read(kBrokerReplyHeader, payload.data(), length, &error)) failure(kMalformed, error, fn);
    // The reply is bounded by what it says it carries, and says no more than its fields.
    BrokerReader r(payload.data(), payload.size());
    if (!read(r, result != 0) || !r.atEnd()) failure(kMalformed, platform::ERROR_INVALID_DATA, fn);
    return result != 0;
}

}  // namespace Korvath::Crypto
