#pragma once
// The PEM files the WebSocket library reads its TLS material from: private (0600) temporary files in
// the per-user temporary folder, removed as soon as the library has read them and on every failure path.
#include <optional>
#include <string>

namespace Server {

class TempFile {
public:
    TempFile() = default;
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempFile& operator=(TempFile&& other) noexcept;
    ~TempFile() { remove(); }
    const std::string& path() const { return path_; }
    void remove();

private:
    std::string path_;
};

// Writes `text` to a new "qivXXXXXX" file in `folder`; an empty TempFile when it cannot be made or written.
TempFile writeTlsFile(const std::string& text, const std::string& folder);

struct TlsFiles {
    TempFile certificate;
    TempFile key;
    TempFile ca;
    void removeAll();
};

// The given certificate chain and key, or the built-in ones when either is empty; the CA is always the
// built-in one. The certificate in use is also stored at `currentCertificatePath` (when not empty).
TlsFiles createTlsFiles(const std::string& certificatePem, const std::string& keyPem, const std::string& folder,
                        const std::string& currentCertificatePath);

}  // namespace Server
