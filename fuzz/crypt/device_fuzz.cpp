// Any text through the device-bound crypt's text and byte forms, with a real key
// (a small one, made once in a temporary key store) and without one.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypt/crypt_layer.h"
#include "crypt/device_crypt.h"

namespace {
vccbs::KBasicCNGCrypt* g_opened = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/vccbs-fuzz-keys-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    setenv("VCCBS_KEYSTORE", folder, 1);
    const qn_mutable_string name = vccbs::newGuidString();
    g_opened = new vccbs::KBasicCNGCrypt();
    if (!g_opened->open(name.c_str(), 1024)) std::abort();
    // The open key lives in memory; the fuzzer ends without running exit
    // handlers, so its file and folder go now.
    unlink((std::string(folder) + "/" + name.c_str() + ".key").c_str());
    rmdir(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qn_mutable_string input(reinterpret_cast<const char*>(data), static_cast<std::ptrdiff_t>(size));
    vccbs::KBasicCNGCrypt unopened;
    for (vccbs::KDeviceBindCrypt* c : {static_cast<vccbs::KDeviceBindCrypt*>(g_opened),
                                       static_cast<vccbs::KDeviceBindCrypt*>(&unopened)}) {
        qn_mutable_string out("prefix");
        c->decrypt(input, out);
        for (bool base64 : {true, false}) {
            char* buffer = nullptr;
            c->decryptData(data, static_cast<std::int32_t>(size), &buffer, base64);
            std::free(buffer);
        }
    }
    if (size > 0 && size <= 117) {  // what PKCS #1 v1.5 takes with a 1024-bit key
        qn_mutable_string cipher;
        if (!g_opened->encrypt(input, cipher)) std::abort();
        qn_mutable_string back;
        if (!g_opened->decrypt(cipher, back)) std::abort();
    }
    return 0;
}
