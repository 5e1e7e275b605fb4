// Runs another program with extra environment variables and standard input text,
// and captures its exit status and output.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace e2e_test {

struct ProgramResult {
    bool started = false;
    int exitCode = -1;
    std::string out;  // "\r\n" read as "\n"
    std::string err;
    std::string startError;  // why the program did not start, when it did not
    std::string describe() const;
};

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const std::string& input = std::string());

}  // namespace e2e_test
