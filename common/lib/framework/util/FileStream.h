#pragma once
// Byte streams: reading, writing and positioning interfaces, and a stream over a C-library FILE opened
// from a path. Positions and sizes are signed 32-bit byte counts.
#include <cstdio>
#include <memory>

#include "common/lib/framework/util/SmartPtr.h"
#include "common/lib/framework/util/String.h"

namespace Korvath::IOBase {

class InStream {
public:
    virtual ~InStream() = default;
    virtual int read(void* buffer, int count) = 0;
};

class OutStream {
public:
    virtual ~OutStream() = default;
    virtual int write(const void* data, int count) = 0;
};

class IOStream : public InStream, public OutStream {};

class IOStreamWithSeek : public IOStream {
public:
    virtual void open(bool forWriting) = 0;
    // False when the file could not be closed cleanly (buffered data may be lost); the stream is closed
    // afterwards in any case.
    virtual bool close() = 0;
    virtual int seek(int offset, int origin) = 0;   // 0 beginning, 1 current, 2 end
    virtual int size() = 0;
    virtual int tell() = 0;
    virtual void open(const Util::String& mode) = 0;
};

class FileStream : public IOStreamWithSeek {
public:
    ~FileStream() override;
    int read(void* buffer, int count) override;
    int write(const void* data, int count) override;
    void open(bool forWriting) override;
    using IOStreamWithSeek::open;
    bool close() override;
    int seek(int offset, int origin) override;
    int size() override;
    int tell() override;
    bool is_open() const { return file_ != nullptr; }

protected:
    FileStream() = default;
    // Takes an opened file, closing the previous one.
    void replace(std::FILE* file);

private:
    std::FILE* file_ = nullptr;
};

class PathFileStream : public FileStream {
public:
    static Util::SmartPtr<PathFileStream> create(const Util::String& path);
    // Opens the path with a C-library mode; OpenStreamException on failure (the stream keeps its file).
    void open(const Util::String& mode) override;
    using FileStream::open;
    const Util::String& path() const { return path_; }

private:
    explicit PathFileStream(const Util::String& path) : path_(path) {}
    Util::String path_;
};

}  // namespace Korvath::IOBase
