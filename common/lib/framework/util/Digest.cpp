/*
 * Wraps the MD5 functions as an IDigest and keeps the process-wide digest creator. RSAMD5Digest
 * feeds one context until getDigest finalizes it, then serves the stored result until the next
 * update.
 */
#include "common/lib/framework/util/Digest.h"

#include <atomic>

namespace Korvath::Util {

namespace {

std::atomic<MD5Digest::Creator> gCreator{nullptr};

}  // namespace

RSAMD5Digest::RSAMD5Digest() { MD5Init(&context_); }

RSAMD5Digest::~RSAMD5Digest() {
    if (!finished_) {
        uint8_t scratch[16];
        MD5Final(scratch, &context_);  // wipes the context
    }
}

void RSAMD5Digest::update(const ByteBuffer& data) {
    // Tested before the data is looked at, so even an empty buffer after getDigest discards the
    // old result.
    if (finished_) {
        // MD5Final wiped the context: a further update begins a fresh digest, not one over zeroed state.
        MD5Init(&context_);
        finished_ = false;
        result_ = ByteBuffer();
    }
    if (!data.is_empty()) MD5Update(&context_, data.data(), static_cast<size_t>(data.size()));
}

ByteBuffer RSAMD5Digest::getDigest() {
    if (!finished_) {
        ByteBuffer digest(16);
        MD5Final(digest.data(), &context_);
        result_ = digest;
        finished_ = true;
    }
    return result_;
}

MD5Digest::Creator MD5Digest::setCreator(Creator creator) {
    const Creator previous = gCreator.exchange(creator);
    // Null means none was installed; the built-in creator stands in, so the caller gets a callable
    // pointer.
    return previous ? previous : &MD5Digest::createRSAMD5Digest;
}

SmartPtr<IDigest> MD5Digest::createRSAMD5Digest() { return SmartPtr<IDigest>(new RSAMD5Digest); }

}  // namespace Korvath::Util
