/*
 * Hands out small blocks from a free list of their size class or, when that is empty, from the
 * unused end of the newest chunk. Blocks carry no size of their own, so the caller must give back
 * the same byte count it asked for.
 */
#include "core/block_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vccbs {

KBlockPool::~KBlockPool() {
    while (char* chunk = m_chunks) {
        // The link lies inside the chunk, so it is read before the chunk is freed.
        std::memcpy(&m_chunks, chunk, sizeof m_chunks);
        std::free(chunk);
    }
}

char* KBlockPool::allocate(std::size_t bytes) {
    if (bytes > kLargest) {
        char* block = static_cast<char*>(std::malloc(bytes));
        if (!block) throw std::bad_alloc();
        return block;
    }
    // For 40 bytes the class is (40 + 15) / 16 - 1 = 2, whose room is 48.
    const std::size_t cls = classOf(bytes);
    if (char* block = m_free[cls]) {
        std::memcpy(&m_free[cls], block, sizeof(char*));
        return block;
    }
    const std::size_t room = roomOf(cls);
    if (static_cast<std::size_t>(m_end - m_next) < room) addChunk();
    char* const block = m_next;
    m_next += room;
    return block;
}

void KBlockPool::release(char* block, std::size_t bytes) {
    if (bytes > kLargest)
        std::free(block);
    else
        push(classOf(bytes), block);
}

void KBlockPool::forget(char* block, std::size_t bytes) {
    if (bytes > kLargest) std::free(block);
}

void KBlockPool::push(std::size_t cls, char* block) {
    std::memcpy(block, &m_free[cls], sizeof(char*));
    m_free[cls] = block;
}

void KBlockPool::addChunk() {
    // Chunks double up to kLargestChunk, so that a table of a few keys takes
    // little and a large one asks the heap seldom.
    const std::size_t size = m_chunkSize == 0 ? kFirstChunk : std::min(m_chunkSize * 2, kLargestChunk);
    char* const chunk = static_cast<char*>(std::malloc(size));
    if (!chunk) throw std::bad_alloc();
    static_assert(kLargest + kChunkHeader <= kFirstChunk, "every chunk holds the largest block");
    const auto rest = static_cast<std::size_t>(m_end - m_next);
    // With 240 bytes left and 256 wanted, the rest becomes a free block of class 14, whose room is
    // exactly 240.
    if (rest >= kGrain) push(classOf(rest), m_next);  // a multiple of kGrain, below kLargest
    std::memcpy(chunk, &m_chunks, sizeof m_chunks);
    m_chunks = chunk;
    m_chunkSize = size;
    m_next = chunk + kChunkHeader;
    m_end = chunk + size;
}

}  // namespace vccbs
