// What the command groups of vccbs share: exit codes, the table and crypt
// options, key checks and quoting, the text rule for printed values, waiting
// for a queued operation, and the reasons the host gives when the store fails.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <vccbs/vccbs.h>

#include "command.h"

namespace vccbs_host {

// 0 success; 1 no value or a false answer; 2 usage or bad input; 3 the
// environment failed (no store module, the store or its database, a busy
// timeout, no device key, standard output).
enum ExitCode { kOk = 0, kFalse = 1, kUsage = 2, kEnvironment = 3 };

using vccbs_cli::Invocation;
using vccbs_cli::Option;
using vccbs_cli::UsageError;

inline vccbs::string vs(const std::string& s) { return vccbs::string(s); }

// The key under which the store keeps the name of the user's device key.
extern const char* const kDeviceKeyName;

// --type and --table, and --crypt; rows of the commands that take them.
std::vector<Option> tableOptions();
// options followed by more: a command's own options, then shared ones.
std::vector<Option> withOptions(std::vector<Option> options, const std::vector<Option>& more);
Option cryptOption(const std::string& defaultText);
Option forceOption();

struct Table {
    std::int32_t type = 0;
    std::string name;
};
// --type (0 to 2) and --table; type 1 needs a name.
Table tableOf(const Invocation& inv);
std::uint32_t cryptOf(const Invocation& inv);
// The table name the library gives single-key operations for a table.
std::string resolvedTableName(const Table& table);
bool isMainTable(const Table& table);

vccbs::BSReadOptions readOptions(const Table& table, std::uint32_t crypt);
vccbs::BSWriteOptions writeOptions(const Table& table, std::uint32_t crypt);
// The options of a queued batch (batch writes, removals, drop) that reports to
// onComplete; cryptMode is the batch's: 0 entries as given, 1 transformed.
vccbs::BSBatchOptions batchOptions(const Table& table, std::uint32_t cryptMode);

// Refuses an empty key and one with nothing after its first "/" (UsageError,
// prefixed with where).
void checkKey(const std::string& key, const std::string& where = std::string());
// Unless --force was given, refuses (UsageError) a command that would remove
// the entry that names the device key: what says what it would remove,
// forceDoes what --force does ("removes it"), tail ends the message.
void refuseDeviceKeyRemoval(const Invocation& inv, const std::string& what, const std::string& forceDoes,
                            const std::string& tail = std::string());
// The name under which the library reports a key: "abc" comes back as "abc/abc".
std::string reportedKey(const std::string& key);

// The default the host reads with: values from the store never hold a NUL byte,
// so this default is never a value.
vccbs::string missingValue();

// The line that says a value was not printed because it is not text.
std::string notTextLine(const std::string& key, std::uint32_t crypt);

// True for valid UTF-8 without a NUL byte.
bool isText(const std::string& bytes);
// A key as every listing prints it: as it is, unless it holds a control
// character, an "=", a byte that is not UTF-8, or begins with a double quote;
// then in double quotes with C escapes (\" \\ \n \r \t \xHH).
std::string quotedKey(const std::string& key);
// The inverse for a line of a key list or batch file: a line that begins with a
// double quote is a quoted key (rest: what follows its closing quote); any
// other is taken as it is up to stopAt (npos: the whole line). False for a
// quoted key that does not end or holds a bad escape.
bool unquoteKey(const std::string& line, char stopAt, std::string& key, std::string& rest);

// Base64 (standard alphabet, padded) of bytes, and back; false for text that
// is not such Base64.
std::string base64Encode(const std::string& bytes);
bool base64Decode(const std::string& text, std::string& bytes);

// Standard output of a value line; false when the output failed.
bool printLine(const std::string& text);

// The lines of text, numbered from 1, each without its "\n"; a last line
// without one counts too, an empty text has none.
struct Line {
    int number;
    std::string text;
};
std::vector<Line> numberedLines(const std::string& text);

// The keys of the table, sorted by their bytes (the store's order is that of
// the transformed keys). False after saying on standard error why the store
// could not list them (the caller exits kEnvironment).
bool tableKeys(const Invocation& inv, const Table& table, std::vector<std::string>& keys);

// Standard input, or FILE ("-" is standard input); folders and unreadable files
// are refused (UsageError).
std::string readInput(const std::vector<std::string>& args, std::string& source);

// The completion callback of the host's queued operations (one at a time), and
// the wait for it: true when it reported success within the host's patience.
void onComplete(bool ok, const vccbs::string& key, const vccbs::string& value, const vccbs::UserData& data);
bool waitForCompletion(bool queued);

// Why a library call failed, said on standard error; returns the exit status.
// A read that found nothing with a usable store is kFalse (says nothing unless
// missingMessage is given); every other failure is kEnvironment.
enum class Access { kRead, kWrite };
int explainFailure(const Invocation& inv, Access access, std::uint32_t crypt,
                   std::chrono::steady_clock::duration took, const std::string& missingMessage = std::string());
// True when the library has a usable store; false after saying why (the
// caller exits kEnvironment).
bool storeUsable(const Invocation& inv);

// The text of --version: the project's version, the store module and its store.
std::string versionText();

// Rows of the command groups.
std::vector<vccbs_cli::Command> valueCommands();
std::vector<vccbs_cli::Command> tableCommands();
std::vector<vccbs_cli::Command> batchCommands();
std::vector<vccbs_cli::Command> transferCommands();

}  // namespace vccbs_host
