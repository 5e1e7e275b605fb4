// An etcd store as the module builds it, over a real cluster, with a SQLite
// mirror in a temporary folder and the log lines kept for the test.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "curl_transport.h"
#include "etcd_client.h"
#include "etcd_store.h"
#include "socket_transport.h"
#include "sqlite_store.h"

namespace etcd_test {

struct StoreRig {
    struct Options {
        std::string endpoints;  // comma-separated
        std::string prefix = "/vccbs/test/";
        std::string user, password;
        std::string caCert, cert, key;
        long deadlineMs = 5000;
        long requestTimeoutMs = 1000;
        long retryMs = 300;
    };
    StoreRig(const Options& o, const std::string& mirrorFile);

    std::vector<std::string> logLines();
    // The mirror's table of a table of the store's prefix and cluster.
    std::string mirrored(const std::string& table) {
        return store->mirrorTable(store->clusterId(), vccsdk::Bytes{table.data(), table.size()});
    }
    std::size_t countLines(const std::string& part);

    vccsdk::SqliteStore mirror;
    std::unique_ptr<vccsdk::HttpTransport> transport;
    std::unique_ptr<vccsdk::EtcdClient> client;
    std::unique_ptr<vccsdk::EtcdStore> store;
    bool mirrorOpen = false;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

vccsdk::Bytes bytes(const std::string& s);

}  // namespace etcd_test
