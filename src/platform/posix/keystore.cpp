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
#include <new>
#include <string>

#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include "platform/guid.h"
#include "platform/posix/key_folder.h"
#include "platform/posix/unique_fd.h"

namespace vccbs::platform::keystore {

using posix::UniqueFd;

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

// What a look for a key file found.
enum class Loaded {
    key,      // a valid key, now in use
    absent,   // no file of that name
    damaged,  // a file read whole that is not a valid key: it never will be one
    failed,   // refused, or not readable now: it may be the key all the same
};

Loaded loadedOf(Found found) {
    if (found == Found::yes) return Loaded::key;
    return found == Found::absent ? Loaded::absent : Loaded::failed;
}

// Reads an opened key file whole; false when a read fails (told), and too large
// is set for a file larger than any key.
bool readAll(int fd, const std::string& path, std::string& data, bool& tooLarge) {
    tooLarge = false;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            keyStoreNotice("cannot read " + path + ": " + systemErrorText(errno));
            return false;
        }
        if (got == 0) return true;
        data.append(buffer, static_cast<std::size_t>(got));
        if (data.size() > (1u << 20)) {
            tooLarge = true;
            return true;
        }
    }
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

// Loads the key file of key from its folder.
Loaded load(Key& key) {
    UniqueFd folder;
    const Found folderFound = openKeyFolder(key.folder, false, folder.receive());
    if (folderFound != Found::yes) return loadedOf(folderFound);
    UniqueFd fd;
    const Found fileFound = openKeyFile(folder.get(), key.folder, key.fileName, false, fd.receive());
    folder.reset();
    if (fileFound != Found::yes) return loadedOf(fileFound);
    const std::string path = key.folder + "/" + key.fileName;
    std::string der;
    bool tooLarge = false;
    const bool read = readAll(fd.get(), path, der, tooLarge);
    fd.reset();
    if (!read) return Loaded::failed;
    if (tooLarge) {
        keyStoreNotice(path + " is larger than any key: not a valid key");
        return Loaded::damaged;
    }
    try {
        CryptoPP::RSA::PrivateKey privateKey;
        CryptoPP::StringSource source(der, true);
        privateKey.BERDecode(source);
        if (!privateKey.Validate(randomPool(), 1)) {
            keyStoreNotice(path + " does not hold a valid key");
            return Loaded::damaged;
        }
        useKey(key, privateKey);
        return Loaded::key;
    } catch (const CryptoPP::Exception& e) {
        // Only the content's own faults condemn the file; anything else (the random
        // source cannot be opened now, say) may pass.
        const bool content = e.GetErrorType() == CryptoPP::Exception::INVALID_DATA_FORMAT ||
                             e.GetErrorType() == CryptoPP::Exception::INVALID_ARGUMENT;
        keyStoreNotice(path + (content ? " does not hold a valid key: " : " cannot be loaded now: ") +
                       e.what());
        return content ? Loaded::damaged : Loaded::failed;
    } catch (const std::bad_alloc&) {
        keyStoreNotice(path + " cannot be loaded now: out of memory");
        return Loaded::failed;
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

// Writes der to the temporary file temp of the folder, syncs it and links it to
// the key's name. When another process linked the name first, its key is the one
// to use if it loads; a file there that is no key is a taken name.
Status persist(int folder, Key& k, const std::string& temp, const std::string& der) {
    UniqueFd fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        keyStoreNotice("cannot write a key in " + k.folder + ": " + systemErrorText(errno));
        return kFailure;
    }
    const bool written = writeAll(fd.get(), der) && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!written) {
        ::unlinkat(folder, temp.c_str(), 0);
        return kFailure;
    }
    const int linked = ::linkat(folder, temp.c_str(), folder, k.fileName.c_str(), 0);
    const int linkError = errno;
    ::unlinkat(folder, temp.c_str(), 0);
    if (linked != 0) {
        if (linkError != EEXIST) return kFailure;
        switch (load(k)) {
            case Loaded::key:
                return kSuccess;
            case Loaded::damaged:
                return kExists;
            case Loaded::absent:  // removed again meanwhile
            case Loaded::failed:
                break;
        }
        return kFailure;
    }
    ::fsync(folder);
    return kSuccess;
}

Key* keyOf(Handle h) { return dynamic_cast<Key*>(reinterpret_cast<Object*>(h)); }

}  // namespace

std::string keyStoreFolder(bool create) {
    std::string path;
    UniqueFd fd;
    if (openKeyFolder(create, fd.receive(), &path) != Found::yes) return std::string();
    return path;
}

Status openProvider(Handle& provider) {
    provider = reinterpret_cast<Handle>(static_cast<Object*>(new Provider()));
    return kSuccess;
}

Status openKey(Handle provider, const wchar* name, Handle& key) {
    if (!provider) return kInvalidParameter;
    const std::string file = fileNameOf(name);
    if (file.empty()) return kInvalidParameter;
    const std::string folder = configuredKeyFolder();
    if (folder.empty()) return kBadKeyset;
    std::unique_ptr<Key> k(new Key());
    k->folder = folder;
    k->fileName = file;
    switch (load(*k)) {
        case Loaded::key:
            key = reinterpret_cast<Handle>(static_cast<Object*>(k.release()));
            return kSuccess;
        case Loaded::absent:
        case Loaded::damaged:  // creation then finds the name taken
            return kBadKeyset;
        case Loaded::failed:
            break;
    }
    return kFailure;
}

Status createPersistedKey(Handle provider, const wchar* name, Handle& key) {
    if (!provider) return kInvalidParameter;
    const std::string file = fileNameOf(name);
    if (file.empty()) return kInvalidParameter;
    std::string path;
    UniqueFd folder;
    if (openKeyFolder(true, folder.receive(), &path) != Found::yes) return kFailure;
    struct stat st;
    const int looked = ::fstatat(folder.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    const int error = errno;
    folder.reset();
    if (looked == 0) return kExists;
    if (error != ENOENT) return kFailure;
    Key* k = new Key();
    k->folder = path;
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
    UniqueFd folder;
    if (openKeyFolder(k->folder, true, folder.receive()) != Found::yes) return kFailure;
    const Status status = persist(folder.get(), *k, temp, der);
    folder.reset();
    if (status == kSuccess && !k->persisted) useKey(*k, privateKey);  // not another's key
    return status;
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
    if (k->persisted) {
        UniqueFd folder;
        if (openKeyFolder(k->folder, false, folder.receive()) != Found::yes ||
            ::unlinkat(folder.get(), k->fileName.c_str(), 0) != 0)
            status = kFailure;
    }
    delete k;
    return status;
}

Status freeObject(Handle object) {
    if (!object) return kInvalidParameter;
    delete reinterpret_cast<Object*>(object);
    return kSuccess;
}

}  // namespace vccbs::platform::keystore
