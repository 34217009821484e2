#pragma once
// Copy-on-write byte block in COM task memory, so that either deliverable may free it.
#include <atomic>
#include <cstdint>

namespace Meridane::Util {

struct ByteBufferRepr {
    uint8_t* data = nullptr;   // null exactly when size is 0
    std::atomic<int32_t> count{1};
    int32_t size = 0;
};

struct ZeroFill {};
inline constexpr ZeroFill zero_fill{};

class ByteBuffer {
public:
    ByteBuffer() noexcept;
    explicit ByteBuffer(int n);   // contents not initialised
    ByteBuffer(int n, ZeroFill);
    ByteBuffer(const void* bytes, int n);
    ByteBuffer(const ByteBuffer& other) noexcept;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(const ByteBuffer& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    int size() const { return repr_->size; }
    bool empty() const { return repr_->size == 0; }
    const uint8_t* data() const { return repr_->data; }
    // One past the last byte; null for an empty ByteBuffer.
    const uint8_t* end() const { return repr_->data ? repr_->data + repr_->size : nullptr; }
    // For writing: unshares first.
    uint8_t* begin();

    // Bytes added are not initialised; 0 frees the data.
    void resize(int n);
    void unshare();
    // Pointer to byte i; throws OutOfRangeException unless 0 <= i < size.
    const uint8_t* check_range(int i) const;

    const ByteBufferRepr* repr() const { return repr_; }
    // Points this ByteBuffer at `other` (taking a reference first when asked), releases the old block and
    // returns the count left on it.
    int replace_block(ByteBufferRepr* other, bool addReference);

private:
    ByteBufferRepr* repr_;
};

bool operator==(const ByteBuffer& a, const ByteBuffer& b);
inline bool operator!=(const ByteBuffer& a, const ByteBuffer& b) { return !(a == b); }

}  // namespace Meridane::Util
