#pragma once
// The framework's reference-counted byte block in task memory, copied on write. Copies share the bytes
// until one of them is written.
#include <atomic>
#include <cstdint>

namespace Korvath::Util {

struct ByteBufferRepr {
    uint8_t* data = nullptr;        // task memory; null exactly when size is 0
    std::atomic<int32_t> count{1};
    int32_t size = 0;
};

class ByteBuffer {
public:
    ByteBuffer();
    explicit ByteBuffer(int n);                  // contents not initialised
    ByteBuffer(int n, unsigned char fill);
    ByteBuffer(const void* bytes, int n);
    ByteBuffer(const ByteBuffer& other);
    ~ByteBuffer();
    ByteBuffer& operator=(const ByteBuffer& other);

    int size() const { return repr_->size; }
    bool is_empty() const { return repr_->size == 0; }
    const uint8_t* data() const { return repr_->data; }
    uint8_t* data();                             // unshares
    uint8_t* operator[](int i);                  // unshares; no range check
    const uint8_t* check_range(int i) const;     // range-checked read pointer
    uint8_t* begin();                            // unshare; null when empty
    uint8_t* end();
    const uint8_t* begin() const { return repr_->data; }
    const uint8_t* end() const { return repr_->data ? repr_->data + repr_->size : nullptr; }

    void clear();
    void resize(int n);                          // bytes added are not initialised
    void set_size(int n) { resize(n); }
    void grow_to(int n);                         // never shrinks
    void assign(const void* bytes, int n);
    void append(const void* bytes, int n);
    void append(const ByteBuffer& other);
    void unshare();

    bool operator==(const ByteBuffer& other) const;
    bool operator!=(const ByteBuffer& other) const { return !(*this == other); }
    int share_count() const { return repr_->count.load(); }

private:
    void release();
    ByteBufferRepr* repr_;
};

class String;
String base64_encode(const ByteBuffer& bytes, int lineLength);
ByteBuffer base64_decode(const String& text);

}  // namespace Korvath::Util
