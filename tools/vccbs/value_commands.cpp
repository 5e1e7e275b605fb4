// Single values: get, set, remove, queue-set, queue-remove, and functional
// switches.
#include <iostream>
#include <iterator>

#include "host.h"

namespace vccbs_host {

namespace {

using Clock = std::chrono::steady_clock;

// The VALUE argument, or standard input for "-" (without one line end at its end).
std::string valueArgument(const Invocation& inv) {
    if (inv.args()[1] != "-") return inv.args()[1];
    std::string value = vccbs_cli::readStandardInput();
    if (!value.empty() && value.back() == '\n') {
        value.pop_back();
        if (!value.empty() && value.back() == '\r') value.pop_back();
    }
    if (value.find('\0') != std::string::npos)
        throw UsageError("the value on standard input holds a NUL byte; nothing was stored");
    return value;
}

// A removal of the entry that names the device key, refused without --force.
void checkRemoval(const Invocation& inv, const Table& table, const std::string& key) {
    if (isMainTable(table) && key == kDeviceKeyName)
        refuseDeviceKeyRemoval(inv, std::string(kDeviceKeyName) + " names this user's device key", "removes it");
}

int printValue(const Invocation& inv, const std::string& key, const std::string& value, std::uint32_t crypt) {
    if (inv.has("--raw")) vccbs_cli::useBinaryOutput();
    if (!isText(value) && !inv.has("--raw")) {
        std::cerr << notTextLine(key, crypt);
        return kFalse;
    }
    printLine(value);
    return kOk;
}

int runGet(const Invocation& inv) {
    const std::string key = inv.args()[0];
    checkKey(key);
    const Table table = tableOf(inv);
    const std::uint32_t crypt = cryptOf(inv);
    const vccbs::string missing = missingValue();
    const Clock::time_point start = Clock::now();
    const vccbs::string v = inv.has("--flush") ? vccbs::flushRead(vs(key), missing, readOptions(table, crypt))
                                               : vccbs::value(vs(key), missing, readOptions(table, crypt));
    if (!(v == missing)) return printValue(inv, key, v.str(), crypt);
    if (inv.has("--default")) {
        // A failed store is said and fails the command, default or not.
        const int code = explainFailure(inv, Access::kRead, crypt, Clock::now() - start);
        if (code != kFalse) return code;
        printLine(inv.value("--default"));
        return kOk;
    }
    // The library answers the default both for no value and for a value that
    // does not decrypt (crypt mode 1 with another key than the writer's).
    return explainFailure(inv, Access::kRead, crypt, Clock::now() - start,
                          quotedKey(key) + (crypt == vccbs::CryptDevice
                                                ? ": no value, or one this user's key cannot decrypt"
                                                : ": no value"));
}

// What set, remove and their queued forms share: the key and table of the
// command line, the crypt mode and VALUE of a write, the guard on the device
// key's name entry for a removal, and the answer for a write the library
// refused. write(key, table, crypt, value) makes the library call.
template <class Write>
int runKeyWrite(const Invocation& inv, bool removal, Write&& write) {
    const std::string key = inv.args()[0];
    checkKey(key);
    const Table table = tableOf(inv);
    if (removal) checkRemoval(inv, table, key);
    const std::uint32_t crypt = removal ? 0 : cryptOf(inv);
    const std::string value = removal ? std::string() : valueArgument(inv);
    const Clock::time_point start = Clock::now();
    if (write(vs(key), table, crypt, vs(value))) return kOk;
    return explainFailure(inv, Access::kWrite, crypt, Clock::now() - start);
}

int runSet(const Invocation& inv) {
    return runKeyWrite(inv, false, [](const vccbs::string& key, const Table& table, std::uint32_t crypt,
                                      const vccbs::string& value) {
        return vccbs::setValue(key, value, writeOptions(table, crypt));
    });
}

int runRemove(const Invocation& inv) {
    return runKeyWrite(inv, true, [](const vccbs::string& key, const Table& table, std::uint32_t crypt,
                                     const vccbs::string&) { return vccbs::remove(key, writeOptions(table, crypt)); });
}

int runQueueSet(const Invocation& inv) {
    return runKeyWrite(inv, false, [](const vccbs::string& key, const Table& table, std::uint32_t crypt,
                                      const vccbs::string& value) {
        return waitForCompletion(
            vccbs::flushWrite(key, value, &onComplete, vccbs::UserData(), writeOptions(table, crypt)));
    });
}

int runQueueRemove(const Invocation& inv) {
    return runKeyWrite(inv, true, [](const vccbs::string& key, const Table& table, std::uint32_t crypt,
                                     const vccbs::string&) {
        return waitForCompletion(vccbs::flushRemove(key, &onComplete, vccbs::UserData(), writeOptions(table, crypt)));
    });
}

int runSwitch(const Invocation& inv) {
    const std::string name = inv.args()[0];
    const vccbs::string v = vccbs::functionalConfig(vs(name));
    if (v.empty()) {
        if (!storeUsable(inv)) return kEnvironment;
        std::cerr << "vccbs: switch " << quotedKey(name)
                  << " is not set: neither the factory table of the installed version (factory_<version>) nor "
                     "section Support of the product files (cfgs/oem.ini, cfgs/product.dat) holds it\n";
        if (inv.has("--bool")) printLine("false");
        return kFalse;
    }
    if (inv.has("--bool")) {
        const bool on = vccbs::functionalConfigBool(vs(name));
        printLine(on ? "true" : "false");
        return on ? kOk : kFalse;
    }
    return printValue(inv, name, v.str(), 0);
}

const char* const kStdinValue =
    "With VALUE \"-\" the value is standard input, all of it but one line end at\n"
    "its very end, so that a secret need not appear in the process list (a value\n"
    "\"-\" itself: printf -- - | vccbs set KEY -).\n";

const Option kRaw{"--raw", "", "print the value as it is, also when it is not text"};

}  // namespace

std::vector<vccbs_cli::Command> valueCommands() {
    return {
        {"get", "KEY", "print a value (cached read; --flush reads the store)",
         "Prints the value of KEY. Without --flush the library's cache may answer.\n"
         "When there is no value to print (none is stored, or a crypt-mode-1 value that\n"
         "this user's device key cannot decrypt), it prints nothing, says so on standard\n"
         "error and exits 1, unless --default gives the text to print instead. A value\n"
         "that is not text (valid UTF-8) is printed only with --raw: read without\n"
         "--crypt 1, a crypt-mode-1 value is cipher text. When the store fails, the\n"
         "command says why and exits 3, with --default too.\n",
         withOptions({{"--flush", "", "read through the store, refreshing the cache"},
               {"--default", "TEXT", "printed (exit 0) when KEY has no value"},
               cryptOption("0"),
               kRaw},
              tableOptions()),
         1, 1, &runGet},
        {"set", "KEY VALUE", "write a value (VALUE \"-\": read from standard input)",
         std::string("Writes VALUE under KEY.\n") + kStdinValue, withOptions({cryptOption("0")}, tableOptions()), 2, 2,
         &runSet},
        {"remove", "KEY", "remove a value",
         "Removes KEY. The entry that names this user's device key is removed only\n"
         "with --force.\n",
         withOptions({forceOption()}, tableOptions()), 1, 1, &runRemove},
        {"queue-set", "KEY VALUE", "queue a write and wait for it (VALUE \"-\" as for set)",
         std::string("Queues a durable write of VALUE under KEY on the library's worker and waits\n"
                     "for its completion callback; exits 3 when the callback reports failure.\n") +
             kStdinValue,
         withOptions({cryptOption("0")}, tableOptions()), 2, 2, &runQueueSet},
        {"queue-remove", "KEY", "queue a removal and wait for its completion",
         "Queues a durable removal of KEY and waits for its completion callback. The\n"
         "entry that names this user's device key is removed only with --force.\n",
         withOptions({forceOption()}, tableOptions()), 1, 1, &runQueueRemove},
        {"switch", "NAME", "print a functional switch (--bool: as true/false)",
         "Prints the functional switch NAME (the factory table of the installed\n"
         "version first, then section Support of the product files); when neither\n"
         "holds it, says so and exits 1.\n",
         {{"--bool", "", "print true or false; exit 0 for true, 1 for false"}, kRaw}, 1, 1, &runSwitch},
    };
}

}  // namespace vccbs_host
