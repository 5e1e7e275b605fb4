// Crash consistency of the reference store: a writer process (a scenario of this
// executable, using the library's public API and the real module beside it) is
// killed with SIGKILL at a random moment, again and again, on one store. After
// each kill the database must pass PRAGMA integrity_check, hold every write the
// writer had seen acknowledged (a queued write's callback with true, a batch's
// callback with true, a setValue that answered true), and hold each batch whole
// or not at all.
//
// VCCBS_CRASH_RUNS sets the number of kills (30 by default, for CI);
// scripts/crash.sh runs a larger count. Linux only: SIGKILL is how a process dies
// at an arbitrary instruction there; Windows has no counterpart that a test under
// Wine could trust to act like a crash of the store's file locks and mappings.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <vccbs/vccbs.h>

#include "support/completion.h"
#include "support/scenario.h"

extern char** environ;

namespace {

using vccbs_test::awaitCompletion;
using vccbs_test::recordCompletion;

constexpr int kBatchSize = 5;
const char kAbsent[] = "<absent>";

// ---- The writer (child) ----

// One line to the parent in one write(2): a line is there whole or not at all.
void tell(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) std::_Exit(9);
}

std::string writeKey(const std::string& run, long i) { return "c" + run + "/w/" + std::to_string(i); }
std::string setKey(const std::string& run, long i) { return "c" + run + "/s/" + std::to_string(i); }
std::string batchKey(const std::string& run, long b, int i) {
    return "c" + run + "/b" + std::to_string(b) + "/" + std::to_string(i);
}
std::string valueFor(const std::string& run, long i) { return "value " + run + "-" + std::to_string(i); }

// Writes until killed; argument: the run's name. Lines: "ready", then
// "W <i>" (queued write i acknowledged), "S <i>" (setValue i), "B <b>" (batch b).
VCCBS_SCENARIO(crashWriter) {
    VCCBS_SCENARIO_CHECK(vccbs_test::scenarioArgs().size() == 1);
    const std::string run = vccbs_test::scenarioArgs()[0];
    VCCBS_SCENARIO_CHECK(vccbs::setValue(vccbs::string("c" + run + "/start"), "1"));
    tell("ready");
    vccbs::BSBatchOptions batch;  // crypt mode 1: stored in the single-write form
    batch.callback = &recordCompletion;
    for (long i = 0;; ++i) {
        const std::string v = valueFor(run, i);
        if (vccbs::flushWrite(vccbs::string(writeKey(run, i)), vccbs::string(v), &recordCompletion,
                              vccbs::UserData()) &&
            awaitCompletion())
            tell("W " + std::to_string(i));
        if (vccbs::setValue(vccbs::string(setKey(run, i)), vccbs::string(v))) tell("S " + std::to_string(i));
        if (i % 3 == 0) {
            const long b = i / 3;
            vccbs::VCCBasicMultiConfigs c;
            for (int k = 0; k < kBatchSize; ++k)
                c.append(vccbs::string(batchKey(run, b, k)), vccbs::string(v));
            if (vccbs::basicService()->batchWrite(c, batch) && awaitCompletion())
                tell("B " + std::to_string(b));
        }
    }
}

// ---- The parent ----

struct Writer {
    pid_t pid = -1;
    int out = -1;  // read end of the writer's standard output
};

Writer startWriter(const std::string& run) {
    Writer w;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return w;
    std::string exe = vccbs_test::executablePath();
    if (exe.empty()) return w;
    std::string flag = "--vccbs-scenario=crashWriter";
    std::string arg = run;
    char* argv[] = {exe.data(), flag.data(), arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int rc = posix_spawn(&w.pid, exe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        w.pid = -1;
        return w;
    }
    w.out = fds[0];
    return w;
}

// Reads what is there within `ms` milliseconds (until end of file when ms < 0).
void readFrom(int fd, std::string& into, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 60000 : ms);
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        into.append(buffer, static_cast<std::size_t>(n));
        if (ms >= 0 && into.find("ready\n") != std::string::npos) return;
    }
}

std::string storeFile() { return vccbs_test::joinPath(vccbs_test::getEnv("VCCSDK_STORE"), "store.db"); }

std::string integrityCheck() {
    sqlite3* db = nullptr;
    std::string answer = "cannot open";
    if (sqlite3_open_v2(storeFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            answer = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return answer;
}

std::string stored(const std::string& key) { return vccbs::flushRead(vccbs::string(key), kAbsent).str(); }

// The checks after one kill; returns the acknowledged writes found missing and
// appends what went wrong to `problems`.
int checkRun(const std::string& run, const std::string& lines, std::vector<std::string>& problems) {
    int lost = 0;
    long lastBatch = -1;
    std::istringstream in(lines);
    std::string kind;
    long i = 0;
    while (in >> kind) {
        if (kind == "ready") continue;
        in >> i;
        if (kind == "W" || kind == "S") {
            const std::string key = kind == "W" ? writeKey(run, i) : setKey(run, i);
            if (stored(key) != valueFor(run, i)) {
                ++lost;
                problems.push_back("run " + run + ": acknowledged " + key + " holds " + stored(key));
            }
        } else if (kind == "B") {
            lastBatch = i;
            for (int k = 0; k < kBatchSize; ++k) {
                if (stored(batchKey(run, i, k)) != valueFor(run, i * 3)) {
                    ++lost;
                    problems.push_back("run " + run + ": acknowledged batch " + std::to_string(i) +
                                       " lacks " + batchKey(run, i, k));
                }
            }
        }
    }
    // The batch being written when the writer died: whole or absent.
    for (long b = lastBatch + 1; b <= lastBatch + 2; ++b) {
        int present = 0;
        for (int k = 0; k < kBatchSize; ++k) present += stored(batchKey(run, b, k)) != kAbsent;
        if (present != 0 && present != kBatchSize)
            problems.push_back("run " + run + ": batch " + std::to_string(b) + " is stored in part (" +
                               std::to_string(present) + " of " + std::to_string(kBatchSize) + ")");
    }
    const std::string integrity = integrityCheck();
    if (integrity != "ok") problems.push_back("run " + run + ": integrity_check says " + integrity);
    return lost;
}

int crashRuns() {
    const std::string text = vccbs_test::getEnv("VCCBS_CRASH_RUNS");
    const int n = text.empty() ? 0 : std::atoi(text.c_str());
    return n > 0 ? n : 30;
}

TEST(CrashConsistency, AcknowledgedWritesSurviveSigkillAtAnyMoment) {
    vccbs_test::TempDir dir("vccbs-crash");
    // The writers inherit these; this process reads the same store.
    vccbs_test::makeDirectory(dir.file("registry"));
    vccbs_test::makeDirectory(dir.file("store"));
    vccbs_test::setEnv("VCCBS_REGISTRY", dir.file("registry"));
    vccbs_test::setEnv("VCCBS_KEYSTORE", dir.file("keys"));
    vccbs_test::setEnv("VCCSDK_STORE", dir.file("store"));
    vccbs_test::setEnv("XDG_DATA_HOME", dir.file("data"));
    vccbs_test::setEnv("XDG_CONFIG_HOME", dir.file("config"));

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayMs(0, 250);
    const int runs = crashRuns();
    int survived = 0, lost = 0;
    long acknowledged = 0;
    std::vector<std::string> problems;
    for (int r = 0; r < runs; ++r) {
        const std::string run = std::to_string(r);
        Writer w = startWriter(run);
        ASSERT_GT(w.pid, 0);
        std::string lines;
        readFrom(w.out, lines, 60000);
        const bool ready = lines.find("ready\n") != std::string::npos;
        if (ready) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        ::kill(w.pid, SIGKILL);
        int status = 0;
        ::waitpid(w.pid, &status, 0);
        readFrom(w.out, lines, -1);
        ::close(w.out);
        ASSERT_TRUE(ready) << "run " << run << ": the writer never got ready; it said: " << lines;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "run " << run << " ended by itself";
        for (const char* p = lines.c_str(); (p = std::strchr(p, '\n')); ++p) ++acknowledged;
        const std::size_t before = problems.size();
        const int missing = checkRun(run, lines, problems);
        lost += missing;
        if (problems.size() == before) ++survived;
    }
    vccbs::clearBasicService();
    for (const std::string& p : problems) ADD_FAILURE() << p;
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(survived, runs);
    // Each run's first line is "ready": without acknowledged operations beyond
    // those, nothing was checked.
    EXPECT_GT(acknowledged - runs, 0) << "no writer acknowledged any operation before its kill";
    // test | tried | survived | lost
    std::printf("crash (SIGKILL of a writer) | %d | %d | %d   (%ld acknowledged operations)\n", runs,
                survived, lost, acknowledged - runs);
    for (const char* v :
         {"VCCBS_REGISTRY", "VCCBS_KEYSTORE", "VCCSDK_STORE", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        vccbs_test::unsetEnv(v);
}

}  // namespace
