/*
 * Builds the chain a store test runs on: a SQLite mirror, an HTTP transport picked by the
 * endpoints' scheme, an etcd client over that transport and a store over the client and the
 * mirror. The order of construction matters, as each part is handed the ones before it, and the
 * store is resumed only when the mirror opened. Client and store log through callbacks into one
 * list under a mutex, which the line helpers copy out before they search it.
 */
#include "store_rig.h"

#include "etcd_cluster.h"
#include "regular_file.h"

namespace etcd_test {

vccsdk::Bytes bytes(const std::string& s) { return vccsdk::Bytes{s.data(), s.size()}; }

namespace {

// A PEM file's bytes, as the module's settings read them; "" without a file.
std::string pemBytes(const std::string& path) {
    std::string text;
    bool openToOthers = false;
    if (path.empty() ||
        vccsdk::readRegularFile(path, 4u << 20, text, openToOthers) != vccsdk::FileRead::kRead)
        return std::string();
    return text;
}

}  // namespace

StoreRig::StoreRig(const Options& o, const std::string& mirrorFile) {
    mirrorOpen = mirror.open(mirrorFile, 10000);
    const std::vector<std::string> endpoints = etcd_test::splitEndpoints(o.endpoints);
    // As the module chooses: its own client for http:// alone, libcurl for https://.
    if (o.endpoints.compare(0, 7, "http://") == 0 && o.endpoints.find("https://") == std::string::npos)
        transport.reset(new vccsdk::SocketTransport(1000));
    else
        transport.reset(new vccsdk::CurlTransport(vccsdk::TransportOptions{
            1000, o.caCert, o.cert, o.key, pemBytes(o.caCert), pemBytes(o.cert), pemBytes(o.key)}));
    client.reset(new vccsdk::EtcdClient(
        vccsdk::EtcdClient::Options{endpoints, o.user, o.password, o.deadlineMs, o.requestTimeoutMs},
        *transport, [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        }));
    store.reset(new vccsdk::EtcdStore(*client, mirror, o.prefix, o.retryMs, [this](const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }));
    if (mirrorOpen) store->resume();
}

std::vector<std::string> StoreRig::logLines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::size_t StoreRig::countLines(const std::string& part) {
    // Counts lines, not occurrences: a line holding part twice adds one.
    std::size_t n = 0;
    for (const std::string& l : logLines())
        if (l.find(part) != std::string::npos) ++n;
    return n;
}

}  // namespace etcd_test
