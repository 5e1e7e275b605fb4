// Reaches the recording SDK module that the library loaded into this process.
#pragma once

#include <string>

namespace recording {

// Whether the library has loaded the module (it is not loaded here otherwise).
bool loaded();
void command(const char* words);
std::string log();
// How often a line starting with prefix appears in the log.
int count(const std::string& prefix);
void put(const char* table, const char* key, const char* value);
// The handler's verifier asked: 1, 0, or -1 without one.
int verify();
// The module's export, for handing its callbacks over by hand.
void* symbol(const char* name);

}  // namespace recording
