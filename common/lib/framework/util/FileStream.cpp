/*
 * Implements a seekable byte stream on a C-library FILE. FileStream owns the handle: null means
 * closed, and then reads and writes give 0 and positioning gives -1. PathFileStream opens its path
 * and hands the handle over through replace, and the destructor closes whatever is still held.
 */
#include "common/lib/framework/util/FileStream.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/lib/framework/util/StreamExceptions.h"

namespace Korvath::IOBase {

// A failed close goes unreported here; code that must know calls close() first.
FileStream::~FileStream() { close(); }

int FileStream::read(void* buffer, int count) {
    if (!file_ || count <= 0) return 0;
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), file_));
}

int FileStream::write(const void* data, int count) {
    if (!file_ || count <= 0) return 0;
    return static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(count), file_));
}

void FileStream::open(bool forWriting) { open(Util::String(forWriting ? u"wb" : u"rb")); }

bool FileStream::close() {
    if (!file_) return true;
    std::FILE* file = file_;
    // Cleared before fclose because the handle is unusable afterwards even on failure; a second
    // close() then just returns true.
    file_ = nullptr;
    return std::fclose(file) == 0;
}

void FileStream::replace(std::FILE* file) {
    close();
    file_ = file;
}

int FileStream::seek(int offset, int origin) {
    static const int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (!file_ || origin < 0 || origin > 2) return -1;
    if (std::fseek(file_, offset, kOrigins[origin]) != 0) return -1;
    return tell();
}

int FileStream::size() {
    if (!file_) return -1;
    const long position = std::ftell(file_);
    if (position < 0) return -1;
    std::fseek(file_, 0, SEEK_END);
    const long end = std::ftell(file_);
    std::fseek(file_, position, SEEK_SET);
    return static_cast<int>(end);
}

int FileStream::tell() {
    if (!file_) return -1;
    return static_cast<int>(std::ftell(file_));
}

Util::SmartPtr<PathFileStream> PathFileStream::create(const Util::String& path) {
    return Util::SmartPtr<PathFileStream>(new PathFileStream(path));
}

void PathFileStream::open(const Util::String& mode) {
    std::FILE* file = std::fopen(path_.utf8(), mode.ansi());
    if (!file) {
        // Saved at once, since building the strings below may change errno.
        const int error = errno;
        throw OpenStreamException(path_, Util::String(std::strerror(error)));
    }
    replace(file);
}

}  // namespace Korvath::IOBase
