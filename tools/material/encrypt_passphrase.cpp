// Build tool: encrypts the TLS key's pass phrase the way the server decrypts it (AES-128-CBC, key and IV
// from EVP_BytesToKey with SHA-1, 8 bytes of salt, a 12-character password and 1024 iterations) and
// prints the Base64 ciphertext.
//   encrypt_passphrase <passphrase file> <password file> <salt file> <iv text file>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

static std::string readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: encrypt_passphrase <passphrase> <password> <salt> <iv text> <output>\n";
        return 2;
    }
    std::string plain = readAll(argv[1]), password = readAll(argv[2]), salt = readAll(argv[3]), ivText = readAll(argv[4]);
    if (password.size() < 12 || salt.size() < 8 || ivText.size() < 16 || plain.empty()) {
        std::cerr << "encrypt_passphrase: material too short\n";
        return 1;
    }
    unsigned char key[64] = {}, iv[16] = {};
    std::copy_n(ivText.data(), 16, iv);
    if (!EVP_BytesToKey(EVP_aes_128_cbc(), EVP_sha1(), reinterpret_cast<const unsigned char*>(salt.data()),
                        reinterpret_cast<const unsigned char*>(password.data()), 12, 1024, key, iv))
        return 1;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::vector<unsigned char> cipher(plain.size() + 16);
    int n = 0, tail = 0;
    if (!ctx || !EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) ||
        !EVP_EncryptUpdate(ctx.get(), cipher.data(), &n, reinterpret_cast<const unsigned char*>(plain.data()),
                           static_cast<int>(plain.size())) ||
        !EVP_EncryptFinal_ex(ctx.get(), cipher.data() + n, &tail))
        return 1;
    cipher.resize(static_cast<size_t>(n + tail));
    std::vector<unsigned char> b64(4 * ((cipher.size() + 2) / 3) + 1);
    int len = EVP_EncodeBlock(b64.data(), cipher.data(), static_cast<int>(cipher.size()));
    std::ofstream out(argv[5], std::ios::binary | std::ios::trunc);
    out << std::string(reinterpret_cast<char*>(b64.data()), static_cast<size_t>(len));
    return out.good() ? 0 : 1;
}
