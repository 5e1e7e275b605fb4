// The mixed workload of the stress test: threads issuing value, setValue, remove,
// flushRead, flushWrite, flushRemove, batchWrite and batchRemove against the
// service, with a model of what each key must hold.
//
// Every thread owns its keys, so that the last acknowledged write of a key is
// well defined: a key written synchronously (setValue, remove) is acknowledged
// when the call returns true, in the thread's own order; a key written through
// the queue (flushWrite, flushRemove and the batches) is acknowledged when its
// completion callback reports true. Callbacks run one at a time on the worker in
// queue order, the order in which the store applied the operations, so the
// callbacks themselves keep the model of the queued keys.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace stress {

struct Sizes {
    int threads = 4;
    int operationsPerThread = 5000;
};

struct Outcome {
    std::uint64_t tried = 0;           // operations issued
    std::uint64_t writes = 0;          // of them writes: setValue, remove, queued operations
    std::uint64_t acknowledged = 0;    // sync calls that returned true, callbacks that reported true
    std::uint64_t queued = 0;          // queued operations accepted by the service
    std::uint64_t callbacksOnce = 0;   // queued operations whose callback ran exactly once
    std::uint64_t callbacksWrong = 0;  // queued operations whose callback ran zero or several times
    std::uint64_t failures = 0;        // calls or callbacks that reported false
    // value / flushRead answers or callback arguments that differ from the model,
    // and callbacks of one thread's operations out of their queue order.
    std::uint64_t mismatches = 0;
};

// What the store must hold at the end: key to value; a key that must be absent
// maps to kAbsent.
typedef std::map<std::string, std::string> Expected;
extern const char kAbsent[];

// Runs the workload on the service of this process from `sizes.threads` threads,
// then clearBasicService(); fills the outcome and what the store must hold.
void run(const Sizes& sizes, std::uint32_t seed, Outcome& outcome, Expected& expected);

// "key\tvalue" lines, and their reading.
std::string serialise(const Expected& expected);
Expected parse(const std::string& text);

}  // namespace stress
