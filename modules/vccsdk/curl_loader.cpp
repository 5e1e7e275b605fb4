// makeHttpTransport on Linux and other POSIX systems: the libcurl transport from
// the module vccsdk_curl.so beside this one (curl_module.cpp), loaded on first
// use. It is the same build's module, found where this module's own file is, so
// it is trusted as far as this module is.
#include <dlfcn.h>

#include <atomic>
#include <string>

#include "http_transport.h"
#include "store_location.h"

namespace vccsdk {
namespace {

typedef HttpTransport* (*MakeTransport)(const TransportOptions*);

const char kTransportModule[] = "vccsdk_curl.so";

// Kept once found, and never unloaded: transports made from it may live to the
// end of the process. A module that cannot be loaded is tried again on the next
// call (dlopen counts its references, so two threads loading it at once share it).
std::atomic<MakeTransport> g_make{nullptr};

// Null, with the reason in error, when the module cannot be loaded.
MakeTransport transportFactory(std::string& error) {
    if (const MakeTransport found = g_make.load(std::memory_order_acquire)) return found;
    const std::string folder = moduleFolder();
    if (folder.empty()) {
        error = "the folder of the store module is unknown, so its transport module cannot be found";
        return nullptr;
    }
    const std::string path = folder + kTransportModule;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        error = "the transport module " + path + " cannot be loaded: " + (why ? why : "unknown error");
        return nullptr;
    }
    const MakeTransport make = reinterpret_cast<MakeTransport>(::dlsym(module, "vccsdkCurlTransport"));
    if (!make) {
        error = "the transport module " + path + " has no export vccsdkCurlTransport";
        return nullptr;
    }
    g_make.store(make, std::memory_order_release);
    return make;
}

}  // namespace

std::unique_ptr<HttpTransport> makeHttpTransport(const TransportOptions& options, std::string& error) {
    const MakeTransport make = transportFactory(error);
    if (!make) return nullptr;
    return std::unique_ptr<HttpTransport>(make(&options));
}

}  // namespace vccsdk
