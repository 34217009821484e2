/*
 * Fixed-width Windows types and result codes, with values that match Windows so that numeric
 * comparisons carry over. Win32 codes are unsigned and use zero for success; an HRESULT is signed
 * and means failure when negative.
 */
#pragma once
// Windows vocabulary kept where callers branch on it. UTF-16 code units are char16_t.
#include <cstdint>

namespace platform {

using WCHAR = char16_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;   // Windows long is 32 bits
using ULONG = uint32_t;
using BOOL = int32_t;
using HRESULT = int32_t;
using LANGID = uint16_t;
using BSTR = char16_t*;

constexpr BOOL TRUE_ = 1;
constexpr BOOL FALSE_ = 0;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_CANCELLED = 1223;

constexpr HRESULT S_OK = 0;
// Not an error: it passes `succeeded`.
constexpr HRESULT S_FALSE = 1;
// The literal does not fit a signed 32-bit value; the cast makes it -2147467259, so `failed` sees
// the sign.
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
// The same value as `hresultFromWin32(ERROR_INVALID_PARAMETER)`: 87 is 0x57.
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// HRESULT_FROM_WIN32
constexpr HRESULT hresultFromWin32(DWORD e) {
    // Zero stays S_OK, and a value with the top bit set is taken as an HRESULT already. Otherwise
    // 2 becomes 0x80070002.
    return static_cast<int32_t>(e) <= 0 ? static_cast<HRESULT>(e)
                                        : static_cast<HRESULT>((e & 0x0000FFFFu) | 0x80070000u);
}
constexpr bool succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool failed(HRESULT hr) { return hr < 0; }

}  // namespace platform
