// Key files: one DER PKCS #8 RSA private key per name, in a folder only its user
// may enter (0700), each file 0600. A key is written to a temporary file in the
// same folder, synced, and linked to its final name, so a half-written key is
// never visible and two processes creating one name find out atomically.
#include "platform/keystore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include "platform/guid.h"

namespace vccbs::platform::keystore {
namespace {

// Handles point at objects of this base, so freeObject serves both kinds.
struct Object {
    virtual ~Object() = default;
};

struct Provider : Object {};

struct Key : Object {
    std::string folder;
    std::string fileName;
    std::uint32_t bits = 0;  // requested length, until finalised
    bool persisted = false;
    std::unique_ptr<CryptoPP::RSAES_PKCS1v15_Encryptor> encryptor;
    std::unique_ptr<CryptoPP::RSAES_PKCS1v15_Decryptor> decryptor;
};

constexpr std::uint32_t kDefaultBits = 2048;
constexpr std::uint32_t kMinBits = 512;
constexpr std::uint32_t kMaxBits = 16384;

CryptoPP::RandomNumberGenerator& randomPool() {
    thread_local CryptoPP::AutoSeededRandomPool pool;
    return pool;
}

bool isHex(wchar c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" -> its file name (lower case, as the
// Windows store compares names without case); empty for any other name.
std::string fileNameOf(const wchar* name) {
    if (!name) return std::string();
    std::string file;
    std::size_t i = 0;
    for (; name[i] && i < 39; ++i) {
        const wchar c = name[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        bool ok;
        if (i == 0)
            ok = c == '{';
        else if (i == 37)
            ok = c == '}';
        else if (dash)
            ok = c == '-';
        else
            ok = isHex(c);
        if (!ok) return std::string();
        file += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    if (i != 38) return std::string();
    return file + ".key";
}

bool makeFolder(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolder(path.substr(0, slash))) return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool readFile(const std::string& path, std::string& data, bool& missing) {
    missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        missing = errno == ENOENT;
        return false;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
        if (data.size() > (1u << 20)) {  // no key file is this large
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

void useKey(Key& key, const CryptoPP::RSA::PrivateKey& privateKey) {
    key.decryptor.reset(new CryptoPP::RSAES_PKCS1v15_Decryptor(privateKey));
    key.encryptor.reset(new CryptoPP::RSAES_PKCS1v15_Encryptor(*key.decryptor));
    key.persisted = true;
}

// Loads the key file of key; kBadKeyset when it is missing or unusable.
Status load(Key& key) {
    std::string der;
    bool missing = false;
    if (!readFile(key.folder + "/" + key.fileName, der, missing)) return kBadKeyset;
    try {
        CryptoPP::RSA::PrivateKey privateKey;
        CryptoPP::StringSource source(der, true);
        privateKey.BERDecode(source);
        if (!privateKey.Validate(randomPool(), 1)) return kBadKeyset;
        useKey(key, privateKey);
        return kSuccess;
    } catch (const CryptoPP::Exception&) {
        return kBadKeyset;
    }
}

std::string temporaryName() {
    Guid g;
    if (!createGuid(g)) return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string name = ".tmp-";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&g);
    for (std::size_t i = 0; i < sizeof g; ++i) {
        name += digits[p[i] >> 4];
        name += digits[p[i] & 15];
    }
    return name;
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

Key* keyOf(Handle h) { return dynamic_cast<Key*>(reinterpret_cast<Object*>(h)); }

}  // namespace

std::string keyStoreFolder(bool create) {
    std::string folder = environment("VCCBS_KEYSTORE");
    if (folder.empty()) {
        const std::string data = environment("XDG_DATA_HOME");
        if (!data.empty() && data[0] == '/') {
            folder = data + "/vccbs/keys";
        } else {
            const std::string home = environment("HOME");
            if (home.empty()) return std::string();
            folder = home + "/.local/share/vccbs/keys";
        }
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (create && !makeFolder(folder)) return std::string();
    return folder;
}

Status openProvider(Handle& provider) {
    provider = reinterpret_cast<Handle>(static_cast<Object*>(new Provider()));
    return kSuccess;
}

Status openKey(Handle provider, const wchar* name, Handle& key) {
    if (!provider) return kInvalidParameter;
    const std::string file = fileNameOf(name);
    if (file.empty()) return kInvalidParameter;
    const std::string folder = keyStoreFolder(false);
    if (folder.empty()) return kBadKeyset;
    std::unique_ptr<Key> k(new Key());
    k->folder = folder;
    k->fileName = file;
    const Status status = load(*k);
    if (status != kSuccess) return status;
    key = reinterpret_cast<Handle>(static_cast<Object*>(k.release()));
    return kSuccess;
}

Status createPersistedKey(Handle provider, const wchar* name, Handle& key) {
    if (!provider) return kInvalidParameter;
    const std::string file = fileNameOf(name);
    if (file.empty()) return kInvalidParameter;
    const std::string folder = keyStoreFolder(true);
    if (folder.empty()) return kFailure;
    struct stat st;
    if (::lstat((folder + "/" + file).c_str(), &st) == 0) return kExists;
    Key* k = new Key();
    k->folder = folder;
    k->fileName = file;
    key = reinterpret_cast<Handle>(static_cast<Object*>(k));
    return kSuccess;
}

Status setKeyLength(Handle key, std::uint32_t bits) {
    Key* k = keyOf(key);
    if (!k || k->persisted) return kInvalidParameter;
    if (bits < kMinBits || bits > kMaxBits || bits % 64 != 0) return kInvalidParameter;
    k->bits = bits;
    return kSuccess;
}

Status finalizeKey(Handle key) {
    Key* k = keyOf(key);
    if (!k || k->persisted) return kInvalidParameter;
    CryptoPP::RSA::PrivateKey privateKey;
    std::string der;
    try {
        privateKey.GenerateRandomWithKeySize(randomPool(), k->bits ? k->bits : kDefaultBits);
        CryptoPP::StringSink sink(der);
        privateKey.DEREncode(sink);
    } catch (const CryptoPP::Exception&) {
        return kFailure;
    }

    const std::string temp = temporaryName();
    if (temp.empty()) return kFailure;
    const std::string tempPath = k->folder + "/" + temp;
    const std::string finalPath = k->folder + "/" + k->fileName;
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return kFailure;
    const bool written = writeAll(fd, der) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(tempPath.c_str());
        return kFailure;
    }
    const int linked = ::link(tempPath.c_str(), finalPath.c_str());
    const int linkError = errno;
    ::unlink(tempPath.c_str());
    if (linked != 0) {
        if (linkError != EEXIST) return kFailure;
        // Another process made the name first: its key is the one to use, if it opens.
        return load(*k) == kSuccess ? kSuccess : kExists;
    }
    syncFolder(k->folder);
    useKey(*k, privateKey);
    return kSuccess;
}

Status encrypt(Handle key, const unsigned char* input, std::uint32_t length, unsigned char* output,
               std::uint32_t capacity, std::uint32_t& size) {
    Key* k = keyOf(key);
    if (!k || !k->persisted || (!input && length)) return kInvalidParameter;
    const std::size_t cipherLength = k->encryptor->FixedCiphertextLength();
    if (length > k->encryptor->FixedMaxPlaintextLength()) return kInvalidParameter;
    if (!output) {
        size = static_cast<std::uint32_t>(cipherLength);
        return kSuccess;
    }
    if (capacity < cipherLength) return kBufferTooSmall;
    try {
        k->encryptor->Encrypt(randomPool(), input, length, output);
    } catch (const CryptoPP::Exception&) {
        return kFailure;
    }
    size = static_cast<std::uint32_t>(cipherLength);
    return kSuccess;
}

Status decrypt(Handle key, const unsigned char* input, std::uint32_t length, unsigned char* output,
               std::uint32_t capacity, std::uint32_t& size) {
    Key* k = keyOf(key);
    if (!k || !k->persisted || !input) return kInvalidParameter;
    const std::size_t maxPlain = k->decryptor->FixedMaxPlaintextLength();
    if (!output) {
        size = static_cast<std::uint32_t>(maxPlain);
        return kSuccess;
    }
    if (length != k->decryptor->FixedCiphertextLength()) return kBadData;
    std::unique_ptr<unsigned char[]> plain(new unsigned char[maxPlain]);
    CryptoPP::DecodingResult result;
    try {
        result = k->decryptor->Decrypt(randomPool(), input, length, plain.get());
    } catch (const CryptoPP::Exception&) {
        return kBadData;
    }
    if (!result.isValidCoding) return kBadData;
    if (result.messageLength > capacity) return kBufferTooSmall;
    std::memcpy(output, plain.get(), result.messageLength);
    size = static_cast<std::uint32_t>(result.messageLength);
    return kSuccess;
}

Status deleteKey(Handle key) {
    Key* k = keyOf(key);
    if (!k) return kInvalidParameter;
    Status status = kSuccess;
    if (k->persisted && ::unlink((k->folder + "/" + k->fileName).c_str()) != 0) status = kFailure;
    delete k;
    return status;
}

Status freeObject(Handle object) {
    if (!object) return kInvalidParameter;
    delete reinterpret_cast<Object*>(object);
    return kSuccess;
}

}  // namespace vccbs::platform::keystore
