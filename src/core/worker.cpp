#include "core/worker.h"

#include <utility>

#include "core/work_items.h"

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
    {
        KMutexLock lock(m_state->mutex);
        if (m_state->running) return;
        m_state->running = true;
    }
    try {
        m_thread = std::thread(&KAsyncWorker::loop, m_state);
    } catch (...) {
        std::deque<KAsyncItem> rest;
        {
            KMutexLock lock(m_state->mutex);
            m_state->running = false;
            rest.swap(m_state->queue);
        }
        for (const KAsyncItem& item : rest) process(item);
        throw;
    }
}

void KAsyncWorker::push(KAsyncItem item) {
    bool queued = false;
    {
        KMutexLock lock(m_state->mutex);
        if (m_state->running) {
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
