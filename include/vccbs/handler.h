// The contract between the configuration library and a configuration-center SDK
// module. An SDK module includes only this header: it implements ICCHandler and
// exports, with C linkage,
//
//     ICCHandler* createCCHandlerCallback();   // make the handler
//     void        deleteCCHandlerCallback();   // dispose of it
//
// Virtual slot numbers are declaration order, the destructor first. Every slot
// the library does not use is a reserved placeholder that keeps the numbering.
//
// Strings are NUL-terminated 8-bit texts. Buffers returned through CCBuffer are
// allocated by the module with malloc() and released by the library with free(),
// from the C run-time heap that both share.
#ifndef VCCBS_HANDLER_H
#define VCCBS_HANDLER_H

#include <cstdint>

// A value returned by the handler: data is null when there is no value; a
// negative length means that data is NUL-terminated.
struct CCBuffer {
    char* data;
    std::int32_t length;
};

// Run-argument types.
enum : std::uint32_t {
    CCRunArgNone = 0,
    CCRunArgBool = 1,
    CCRunArgInt32 = 2,
    CCRunArgRaw3 = 3,
    CCRunArgRaw4 = 4,
    CCRunArgText = 5,
    CCRunArgRaw6 = 6,
};

// One named run argument, returned by value. A text payload (type 5) is a copy
// allocated with malloc() that belongs to the caller.
struct CCRunArgValue {
    std::uint32_t type;
    union {
        bool boolean;
        std::int32_t int32;
        std::uint64_t raw;
        char* text;
        unsigned char bytes[8];
    } payload;
};

// Named arguments handed to the handler when it is initialised.
class ICCRunArgs {
public:
    virtual ~ICCRunArgs() {}
    virtual CCRunArgValue get(const char* name) const = 0;
};

// Ordered key to value pairs. Returned pointers stay valid until the collection changes.
class IConfigs {
public:
    virtual ~IConfigs() {}
    virtual void appendSized(const char* key, std::int32_t keyLength, const char* value,
                             std::int32_t valueLength) = 0;
    virtual void append(const char* key, const char* value) = 0;
    virtual void remove(const char* key) = 0;
    virtual const char* keyAt(std::uint64_t index) const = 0;
    virtual const char* valueOf(const char* key) const = 0;
    virtual const char* valueAt(std::uint64_t index) const = 0;
    virtual std::uint64_t size() const = 0;
    virtual void clear() = 0;
};

// Ordered keys without duplicates.
class IKeyList {
public:
    virtual ~IKeyList() {}
    virtual void append(const char* key) = 0;
    virtual void remove(const char* key) = 0;
    virtual const char* at(std::uint64_t index) const = 0;
    virtual std::uint64_t size() const = 0;
};

// Answers whether the factory version number recorded in the store equals the
// installed product version. The handler may call it at any time, from any thread.
class ICCFactoryConfigVerify {
public:
    virtual ~ICCFactoryConfigVerify() {}
    virtual bool verify() = 0;
};

// The configuration-center handler. The library calls it from host threads and
// from its background worker at the same time, without a lock of its own.
// Keys arrive encrypted on read, write, remove, batchRead and readFactory, values
// on write; batchWrite and batchRemove get the caller's collection unchanged, and
// their flag (and that of batchRead) is true when the caller's crypt mode is 1.
// The trailing int is always 0.
class ICCHandler {
public:
    // Slot 0.
    virtual ~ICCHandler() {}
    // 1: initialise with the run arguments; false refuses the installation.
    virtual bool init(ICCRunArgs* runArgs) = 0;
    // 2: whether the handler can be used now.
    virtual bool isUsable() = 0;
    // 3: reserved.
    virtual bool reserved3() { return false; }
    // 4: read a value into out (data null when there is none).
    virtual bool read(const char* table, const char* key, CCBuffer* out, int reserved) = 0;
    // 5: write a value; flush asks for a durable write.
    virtual bool write(const char* table, const char* key, const char* value, bool flush, int reserved) = 0;
    // 6: remove a key.
    virtual bool remove(const char* table, const char* key, bool flush, int reserved) = 0;
    // 7 to 9: reserved.
    virtual bool reserved7() { return false; }
    virtual bool reserved8() { return false; }
    virtual bool reserved9() { return false; }
    // 10: remove every entry of a table.
    virtual bool dropTable(const char* table, int reserved) = 0;
    // 11: write a collection of key and value pairs.
    virtual bool batchWrite(const char* table, IConfigs* configs, bool cryptFlag, int reserved) = 0;
    // 12: remove a list of keys.
    virtual bool batchRemove(const char* table, IKeyList* keys, bool cryptFlag, int reserved) = 0;
    // 13: read a list of keys into out as key and value pairs.
    virtual bool batchRead(const char* table, IKeyList* keys, IConfigs* out, bool cryptFlag,
                           int reserved) = 0;
    // 14: reserved.
    virtual bool reserved14() { return false; }
    // 15: list the keys of a table into out.
    virtual bool tableKeys(const char* table, IKeyList* out, int reserved) = 0;
    // 16: whether the handler already has a factory-configuration verifier.
    virtual bool hasFactoryConfigVerify() = 0;
    // 17: hand the handler the library's verifier (it stays the library's).
    virtual void setFactoryConfigVerify(ICCFactoryConfigVerify* verify) = 0;
    // 18: reserved.
    virtual bool reserved18() { return false; }
    // 19: read from the factory table; state is the library's 32-bit state for the handler.
    virtual bool readFactory(const char* table, const char* key, CCBuffer* out, std::int32_t* state,
                             int reserved) = 0;
};

// The SDK module's two exports.
typedef ICCHandler* (*CCCreateHandlerCallback)();
typedef void (*CCDeleteHandlerCallback)();

#endif  // VCCBS_HANDLER_H
