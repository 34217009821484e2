/*
 * Implements a byte block shared by reference count and copied before a write. Copying a buffer
 * only raises the count; the mutating methods go through unshare or swap in another block, so
 * other holders keep their bytes. The last release frees both the bytes and the block.
 */
#include "common/lib/framework/util/ByteBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/lib/framework/util/FrameworkExceptions.h"
#include "platform/base/TaskMemory.h"

namespace Korvath::Util {

namespace {

ByteBufferRepr* emptyBlock() {
    // Never freed: ByteBuffers in other statics may outlive any exit-time release.
    static ByteBufferRepr* const shared = new ByteBufferRepr;
    // The static pointer keeps the initial count of 1, so a buffer using this block sees at least
    // 2. unshare therefore replaces the block rather than letting it be written, and release does
    // not free it.
    shared->count.fetch_add(1);
    return shared;
}

ByteBufferRepr* newBlock(int n) {
    auto* r = new ByteBufferRepr;
    if (n > 0) {
        r->data = static_cast<uint8_t*>(platform::CoTaskMemAlloc(static_cast<size_t>(n)));
        if (!r->data) {
            // No buffer owns the block yet, so it must be deleted here or it would leak.
            delete r;
            throw std::bad_alloc();
        }
        r->size = n;
    }
    return r;
}

}  // namespace

ByteBuffer::ByteBuffer() : repr_(emptyBlock()) {}

ByteBuffer::ByteBuffer(int n) : repr_(newBlock(n)) {}

ByteBuffer::ByteBuffer(int n, unsigned char fill) : repr_(newBlock(n)) {
    if (repr_->data) std::memset(repr_->data, fill, static_cast<size_t>(n));
}

// A null source gives an empty buffer whatever n says.
ByteBuffer::ByteBuffer(const void* bytes, int n) : repr_(newBlock(bytes ? n : 0)) {
    if (repr_->data) std::memcpy(repr_->data, bytes, static_cast<size_t>(n));
}

ByteBuffer::ByteBuffer(const ByteBuffer& other) : repr_(other.repr_) { repr_->count.fetch_add(1); }

ByteBuffer::~ByteBuffer() { release(); }

void ByteBuffer::release() {
    if (repr_ && repr_->count.fetch_sub(1) == 1) {
        platform::CoTaskMemFree(repr_->data);
        delete repr_;
    }
    // Callers other than the destructor must set repr_ again at once, since the other methods
    // dereference it unchecked.
    repr_ = nullptr;
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
    ByteBufferRepr* next = other.repr_;
    // Counting first keeps the block alive when a buffer is assigned to itself.
    next->count.fetch_add(1);
    release();
    repr_ = next;
    return *this;
}

void ByteBuffer::unshare() {
    if (repr_->count.load() == 1) return;
    // The copy is made before the old block is let go, so a failed allocation leaves the buffer
    // unchanged.
    ByteBufferRepr* copy = newBlock(repr_->size);
    if (copy->data) std::memcpy(copy->data, repr_->data, static_cast<size_t>(repr_->size));
    release();
    repr_ = copy;
}

uint8_t* ByteBuffer::data() {
    unshare();
    return repr_->data;
}

uint8_t* ByteBuffer::operator[](int i) {
    unshare();
    return repr_->data + i;
}

const uint8_t* ByteBuffer::check_range(int i) const {
    // As unsigned, -1 becomes 4294967295, so one comparison refuses both negative indexes and
    // those at or past the size.
    if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(repr_->size))
        throw OutOfRangeException(u"ByteBuffer::check_range", 459, kByteBufferSourceFile);
    return repr_->data + i;
}

uint8_t* ByteBuffer::begin() {
    unshare();
    return repr_->data;
}

uint8_t* ByteBuffer::end() {
    unshare();
    return repr_->data ? repr_->data + repr_->size : nullptr;
}

void ByteBuffer::clear() {
    unshare();
    platform::CoTaskMemFree(repr_->data);
    repr_->data = nullptr;
    repr_->size = 0;
}

void ByteBuffer::resize(int n) {
    n = std::max(n, 0);
    // Runs before the size check, so even a resize to the present size leaves the block unshared.
    unshare();
    if (repr_->size == n) return;
    if (n == 0) {
        clear();
        return;
    }
    void* p = platform::CoTaskMemRealloc(repr_->data, static_cast<size_t>(n));
    // The old bytes are still held by repr_ here, because a failed reallocation does not free
    // them.
    if (!p) throw std::bad_alloc();
    repr_->data = static_cast<uint8_t*>(p);
    repr_->size = n;
}

void ByteBuffer::grow_to(int n) {
    if (static_cast<uint32_t>(repr_->size) < static_cast<uint32_t>(n)) resize(n);
}

void ByteBuffer::assign(const void* bytes, int n) {
    // The copy is complete before the old block is released, so bytes may point into this buffer.
    ByteBuffer fresh(bytes, n);
    *this = fresh;
}

void ByteBuffer::append(const void* bytes, int n) {
    if (!bytes || n <= 0) return;
    // The bytes may lie inside this buffer, which resize may move.
    const ByteBuffer source(bytes, n);
    // resize overwrites the size, so the offset for the new bytes must be taken first.
    const int old = repr_->size;
    resize(old + n);
    std::memcpy(repr_->data + old, source.data(), static_cast<size_t>(n));
}

void ByteBuffer::append(const ByteBuffer& other) {
    if (other.is_empty()) return;
    // Holding a second reference keeps the source bytes in place when a buffer is appended to
    // itself; const access does not unshare them.
    const ByteBuffer keep(other);
    append(keep.data(), keep.size());
}

bool ByteBuffer::operator==(const ByteBuffer& other) const {
    return size() == other.size() && (size() == 0 || std::memcmp(data(), other.data(), static_cast<size_t>(size())) == 0);
}

}  // namespace Korvath::Util
