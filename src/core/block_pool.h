// The store of the value cache's entry blocks: small blocks carved from chunks
// in sixteen-byte steps, blocks given back kept on one free list per size and
// handed out again to the next block of that size. Why not the C heap for each:
// every read from the store that caches a new key asks for one block that stays,
// which the heap's quick per-thread lists never hold, so each one would take
// the heap's slow path (about 240 instructions with its bookkeeping); here it is
// a pointer bump. The heap's per-block header goes too.
//
// Chunks go back to the C heap only with the pool. Blocks above kLargest come
// from the C heap and go back to it one by one. Not thread-safe: its owner's
// lock guards it.
#ifndef VCCBS_CORE_BLOCK_POOL_H
#define VCCBS_CORE_BLOCK_POOL_H

#include <cstddef>

namespace vccbs {

class KBlockPool {
public:
    KBlockPool() = default;
    ~KBlockPool();
    KBlockPool(const KBlockPool&) = delete;
    KBlockPool& operator=(const KBlockPool&) = delete;

    // Room for bytes (1 or more), aligned as malloc aligns; throws std::bad_alloc.
    char* allocate(std::size_t bytes);
    // Gives back a block that allocate(bytes) returned.
    void release(char* block, std::size_t bytes);
    // For the pool's owner as it goes: frees a block of bytes that did not come
    // from a chunk, and ignores one that did (the chunks go with the pool).
    static void forget(char* block, std::size_t bytes);
    // Whether a block of one size also has the room of the other.
    static bool sameRoom(std::size_t a, std::size_t b) {
        return a <= kLargest && b <= kLargest ? classOf(a) == classOf(b) : a == b;
    }

private:
    static constexpr std::size_t kGrain = 16;
    static constexpr std::size_t kLargest = 256;
    static constexpr std::size_t kClasses = kLargest / kGrain;
    // The chunk's first bytes link it to the chunk before it.
    static constexpr std::size_t kChunkHeader = kGrain;
    static constexpr std::size_t kFirstChunk = 512;
    static constexpr std::size_t kLargestChunk = 64 * 1024;

    static std::size_t classOf(std::size_t bytes) { return (bytes + kGrain - 1) / kGrain - 1; }
    static std::size_t roomOf(std::size_t cls) { return (cls + 1) * kGrain; }
    void push(std::size_t cls, char* block);
    // A fresh chunk, which holds any pooled block; the old one's rest goes to a free list.
    void addChunk();

    char* m_free[kClasses] = {};  // each list linked through its blocks' first bytes
    char* m_next = nullptr;       // the unused rest of the newest chunk
    char* m_end = nullptr;
    char* m_chunks = nullptr;  // the newest chunk
    std::size_t m_chunkSize = 0;
};

}  // namespace vccbs

#endif
