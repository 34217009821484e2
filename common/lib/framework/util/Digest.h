#pragma once
// The framework's digest interface, the built-in MD5 digest and the replaceable digest creator.
#include "common/lib/framework/util/ByteBuffer.h"
#include "common/lib/framework/util/Md5.h"
#include "common/lib/framework/util/SmartPtr.h"

namespace Korvath::Util {

class IDigest {
public:
    virtual ~IDigest() = default;
    virtual void update(const ByteBuffer& data) = 0;
    virtual ByteBuffer getDigest() = 0;
};

class RSAMD5Digest : public IDigest {
public:
    RSAMD5Digest();
    ~RSAMD5Digest() override;
    void update(const ByteBuffer& data) override;
    // 16 bytes. Asking again gives the same digest; updating after it starts a new computation.
    ByteBuffer getDigest() override;

private:
    Md5Context context_;
    bool finished_ = false;
    ByteBuffer result_;
};

class MD5Digest {
public:
    using Creator = SmartPtr<IDigest> (*)();
    // Installs a creator; returns the one installed before (createRSAMD5Digest when none was).
    static Creator setCreator(Creator creator);
    static SmartPtr<IDigest> createRSAMD5Digest();
};

}  // namespace Korvath::Util
