#include "core/worker.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "core/work_items.h"
#include "platform/debug.h"

namespace vccbs {

KAsyncWorker::KAsyncWorker() : m_state(std::make_shared<State>()) {}

KAsyncWorker::~KAsyncWorker() { stop(); }

void KAsyncWorker::stop() {
    {
        KMutexLock lock(m_state->mutex);
        m_state->running = false;
    }
    m_state->wakeUp.notifyAll();
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();  // the loop drains the queue before it ends
        return;
    }
    // On the worker's own thread: no self-join. The items still queued are
    // processed here, in order; the loop then finds the queue empty and ends.
    std::deque<KAsyncItem> rest;
    {
        KMutexLock lock(m_state->mutex);
        rest.swap(m_state->queue);
    }
    while (!rest.empty()) {
        KAsyncItem item = std::move(rest.front());
        rest.pop_front();
        process(item);
    }
    m_thread.detach();
}

void KAsyncWorker::start() {
    KMutexLock lock(m_state->mutex);
    m_state->running = true;
}

bool KAsyncWorker::startThread() {
    try {
        m_thread = std::thread(&KAsyncWorker::loop, m_state);
        return true;
    } catch (const std::exception& e) {
        // No allocation here: the thread may have failed for want of memory.
        char line[256];
        std::snprintf(line, sizeof line,
                      "vccbs: the worker thread could not be started (%s); queued work runs on the calling thread\n",
                      e.what());
        platform::debugOutput(line);
    } catch (...) {
        platform::debugOutput("vccbs: the worker thread could not be started; queued work runs on the calling thread\n");
    }
    return false;
}

void KAsyncWorker::push(KAsyncItem item) {
    bool queued = false;
    {
        KMutexLock lock(m_state->mutex);
        // A thread that ended (stopped from its own callback, then started
        // again) is replaced the same way.
        if (m_state->running && (m_thread.joinable() || startThread())) {
            m_state->queue.push_back(std::move(item));
            queued = true;
        }
    }
    if (queued) {
        m_state->wakeUp.notifyOne();
    } else {
        process(item);
    }
}

bool KAsyncWorker::running() const {
    KMutexLock lock(m_state->mutex);
    return m_state->running;
}

void KAsyncWorker::process(const KAsyncItem& item) {
    try {
        processAsyncItem(item);
    } catch (...) {
        // processAsyncItem reports a failed item through its callback itself.
    }
}

void KAsyncWorker::loop(std::shared_ptr<State> state) {
    state->mutex.lock();
    for (;;) {
        if (!state->queue.empty()) {
            KAsyncItem item = std::move(state->queue.front());
            state->queue.pop_front();
            state->mutex.unlock();
            process(item);  // throws nothing
            item.reset();
            state->mutex.lock();
            continue;
        }
        if (!state->running) break;
        state->wakeUp.wait(state->mutex);
    }
    state->mutex.unlock();
}

}  // namespace vccbs
