#pragma once
// The framework's own exceptions for strings, buffers, smart pointers, conversions and the catalog.
#include "common/lib/framework/util/Exception.h"

namespace Korvath::Util {

// Source-file texts carried by the exceptions (the names the framework has always reported).
inline constexpr const char16_t* kStringSourceFile = u"common\\lib\\framework\\util\\src\\string";
inline constexpr const char16_t* kByteBufferSourceFile = u"common\\lib\\framework\\util\\src\\bytebuffer";
inline constexpr const char16_t* kSmartPtrSourceFile = u"common\\lib\\framework\\util\\include\\smartptr";
inline constexpr const char16_t* kSmartPtrImplSourceFile = u"common\\lib\\framework\\util\\src\\smartptr";

class StringFrozen : public DebugException {
public:
    StringFrozen(const String& function, int line, const String& file);
};

class OutOfRangeException : public DebugException {
public:
    OutOfRangeException(const String& function, int line, const String& file);
};

class StaleWeakPointerException : public DebugException {
public:
    StaleWeakPointerException(const String& function, int line, const String& file);
};

class NullPointerDereferenceException : public DebugException {
public:
    NullPointerDereferenceException(const String& function, int line, const String& file);
};

class NonUniquePointerException : public DebugException {
public:
    NonUniquePointerException(const String& function, const String& file);
};

// Encodings by their catalog-0 ids: 26 "ANSI", 27 "Unicode", 28 "UTF-8".
class ConversionFailed : public UserException {
public:
    ConversionFailed(int from, int to);
};

class CatalogEntryNotFound : public UserException {
public:
    CatalogEntryNotFound(int category, int id);
};

}  // namespace Korvath::Util
