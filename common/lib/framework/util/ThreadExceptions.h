#pragma once
// Thread errors (catalog category 14): summary 14/0, reason 14/code, action 14/3.
#include "common/lib/framework/util/Exception.h"

namespace Korvath::Thread {

class ThreadException : public Util::UserException {
public:
    explicit ThreadException(int code);
};

// A wait was attempted with a lock that is not held.
class LockException : public ThreadException {
public:
    LockException() : ThreadException(1) {}
};

// A lock or a thread could not be made.
class ThreadResourceException : public ThreadException {
public:
    ThreadResourceException() : ThreadException(2) {}
};

}  // namespace Korvath::Thread
