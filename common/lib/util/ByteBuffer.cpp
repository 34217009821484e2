/*
 * Keeps bytes in reference-counted blocks that copies share until one of them is to be written.
 * Copying only raises the count; begin() and resize() call unshare() first, which gives this
 * ByteBuffer a block of its own. Default-constructed and moved-from objects share one static empty
 * block, so they need no allocation. The last reference dropped through releaseBlock() frees both
 * the bytes and the block.
 */
#include "common/lib/util/ByteBuffer.h"

#include <cstring>
#include <new>

#include "common/lib/util/Exception.h"
#include "platform/base/TaskMemory.h"

namespace Meridane::Util {

namespace {

constexpr const char16_t* kByteBufferSource = u"common\\lib\\util\\src\\bytebuffer";

[[noreturn]] void throwOutOfRange() { throw OutOfRangeException(u"ByteBuffer::check_range", 459, kByteBufferSource); }

ByteBufferRepr* emptyBlock() noexcept {
    // Holds a reference of its own, so it is never written in place or freed.
    static ByteBufferRepr empty;
    return &empty;
}

// A block of n bytes (count 1), contents not initialised.
ByteBufferRepr* newBlock(int n) {
    if (n < 0) throwOutOfRange();
    uint8_t* data = nullptr;
    if (n > 0) {
        data = static_cast<uint8_t*>(platform::CoTaskMemAlloc(static_cast<size_t>(n)));
        if (!data) throw std::bad_alloc();
    }
    ByteBufferRepr* block;
    // The bytes have no owner yet, so they are freed here if the block cannot be made.
    try {
        block = new ByteBufferRepr;
    } catch (...) {
        platform::CoTaskMemFree(data);
        throw;
    }
    block->data = data;
    block->size = n;
    return block;
}

int32_t releaseBlock(ByteBufferRepr* block) noexcept {
    // fetch_sub returns the count before the drop: with two owners it gives 2, and 1 is left. The
    // acquire and release order lets the last owner free the block only after the others have
    // finished with it.
    const int32_t left = block->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        platform::CoTaskMemFree(block->data);
        delete block;
    }
    return left;
}

}  // namespace

ByteBuffer::ByteBuffer() noexcept : repr_(emptyBlock()) { repr_->count.fetch_add(1, std::memory_order_relaxed); }

ByteBuffer::ByteBuffer(int n) : repr_(newBlock(n)) {}

ByteBuffer::ByteBuffer(int n, ZeroFill) : repr_(newBlock(n)) {
    if (n > 0) std::memset(repr_->data, 0, static_cast<size_t>(n));
}

ByteBuffer::ByteBuffer(const void* bytes, int n) : repr_(newBlock(n)) {
    if (n > 0) std::memcpy(repr_->data, bytes, static_cast<size_t>(n));
}

ByteBuffer::ByteBuffer(const ByteBuffer& other) noexcept : repr_(other.repr_) {
    repr_->count.fetch_add(1, std::memory_order_relaxed);
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept : repr_(other.repr_) {
    other.repr_ = emptyBlock();
    other.repr_->count.fetch_add(1, std::memory_order_relaxed);
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) noexcept {
    // The new reference is taken before the old one is dropped, so self-assignment of a sole owner
    // goes 1, 2, 1 and frees nothing.
    replace_block(other.repr_, true);
    return *this;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    // Without this test a self-move would swap in the empty block and lose the bytes.
    if (this != &other) {
        ByteBufferRepr* old = repr_;
        repr_ = other.repr_;
        other.repr_ = emptyBlock();
        other.repr_->count.fetch_add(1, std::memory_order_relaxed);
        releaseBlock(old);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() {
    releaseBlock(repr_);
    repr_ = nullptr;
}

int ByteBuffer::replace_block(ByteBufferRepr* other, bool addReference) {
    if (addReference) other->count.fetch_add(1, std::memory_order_relaxed);
    ByteBufferRepr* old = repr_;
    repr_ = other;
    return releaseBlock(old);
}

void ByteBuffer::unshare() {
    // The static empty block counts at least 2 while a ByteBuffer uses it, so it is replaced by a
    // new block of size 0 and begin() returns null.
    if (repr_->count.load(std::memory_order_acquire) == 1) return;
    ByteBufferRepr* copy = newBlock(repr_->size);
    if (repr_->size > 0) std::memcpy(copy->data, repr_->data, static_cast<size_t>(repr_->size));
    replace_block(copy, false);
}

uint8_t* ByteBuffer::begin() {
    unshare();
    return repr_->data;
}

void ByteBuffer::resize(int n) {
    if (n < 0) throwOutOfRange();
    unshare();
    ByteBufferRepr* block = repr_;
    if (block->size == n) return;
    // Handled apart because CoTaskMemRealloc to 0 bytes frees the block and returns null, which
    // would look like a failed allocation.
    if (n == 0) {
        platform::CoTaskMemFree(block->data);
        block->data = nullptr;
    } else {
        void* grown = platform::CoTaskMemRealloc(block->data, static_cast<size_t>(n));
        // The old data and size are still in place when this throws.
        if (!grown) throw std::bad_alloc();
        block->data = static_cast<uint8_t*>(grown);
    }
    block->size = n;
}

const uint8_t* ByteBuffer::check_range(int i) const {
    // One unsigned comparison covers both ends: -1 becomes 4294967295, above any size.
    if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(repr_->size)) throwOutOfRange();
    return repr_->data + i;
}

bool operator==(const ByteBuffer& a, const ByteBuffer& b) {
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), static_cast<size_t>(a.size())) == 0);
}

}  // namespace Meridane::Util
