// Lending a raw buffer to an outside writer. While a buffer is lent the String is frozen; `commit` takes
// the written text back and never reads past the size that was lent.
#include <cstring>

#include "common/lib/util/Conversion.h"
#include "common/lib/util/String.h"
#include "common/lib/util/StringInternal.h"
#include "platform/base/TaskMemory.h"

namespace Meridane::Util {

void* String::lend(int32_t kind, int n, size_t unitSize) {
    if (n < 0) detail::throwOutOfRange();
    if (repr_->lentKind == kind && n == 0) return repr_->lentBuffer;
    unshare();
    StringRepr* r = repr_;
    if (r->lentKind != kind) r->free_out_buffer();
    const size_t oldBytes = static_cast<size_t>(r->lentSize) * unitSize;
    const size_t bytes = static_cast<size_t>(n) * unitSize;
    // One spare unit, zeroed: a writer that writes nothing still leaves a terminated text.
    auto* block = static_cast<char*>(detail::taskRealloc(r->lentBuffer, bytes + unitSize));
    if (bytes + unitSize > oldBytes) std::memset(block + oldBytes, 0, bytes + unitSize - oldBytes);
    r->lentBuffer = block;
    r->lentKind = kind;
    r->lentSize = n;
    return block;
}

char* String::out_buffer_ansi(int n) { return static_cast<char*>(lend(LENT_ANSI, n, 1)); }

char16_t* String::out_buffer_wide(int n) { return static_cast<char16_t*>(lend(LENT_WIDE, n, sizeof(char16_t))); }

char* String::out_buffer_utf8(int n) { return static_cast<char*>(lend(LENT_UTF8, n, 1)); }

platform::BSTR* String::out_bstr() {
    if (repr_->lentKind == LENT_BSTR) return &repr_->lentBstr;
    unshare();
    repr_->free_out_buffer();
    repr_->lentKind = LENT_BSTR;
    return &repr_->lentBstr;
}

namespace {

// Units to take from a lent buffer of `size` units: n, or up to the terminator for npos, never past size.
template <typename Unit>
int takenUnits(const Unit* buffer, int32_t size, int n) {
    if (n != npos) return n < size ? n : size;
    int i = 0;
    while (i < size && buffer[i] != 0) ++i;
    return i;
}

}  // namespace

int String::commit(int n) {
    StringRepr* r = repr_;
    if (!r->frozen()) return r->count.load(std::memory_order_relaxed);
    if (n < 0) detail::throwOutOfRange();
    String committed;
    try {
        switch (r->lentKind) {
        case LENT_WIDE: {
            const auto* wide = static_cast<const char16_t*>(r->lentBuffer);
            committed = String(wide, takenUnits(wide, r->lentSize, n));
            break;
        }
        case LENT_ANSI: {
            const auto* ansiText = static_cast<const char*>(r->lentBuffer);
            committed = String(ansiText, takenUnits(ansiText, r->lentSize, n));
            break;
        }
        case LENT_BSTR: {
            const int32_t size = static_cast<int32_t>(platform::SysStringLen(r->lentBstr));
            committed = String(r->lentBstr, n < size ? n : size);
            break;
        }
        default: {
            const auto* utf8 = static_cast<const char*>(r->lentBuffer);
            committed = utf8_to_string(utf8, takenUnits(utf8, r->lentSize, n));
            break;
        }
        }
    } catch (...) {
        // A text that cannot be taken back ends the lending all the same; the old text stays.
        r->free_out_buffer();
        throw;
    }
    r->free_out_buffer();
    return replace_repr(committed.repr_, true);
}

}  // namespace Meridane::Util

