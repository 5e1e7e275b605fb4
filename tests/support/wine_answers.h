// Windows' answers recorded under Wine 8 by tools/gen/answers/record.sh
// (wine_answers/*.txt beside this file), for tests that replay the same cases on
// both platforms. Each line is one case of space-separated fields; text fields are
// hexadecimal (bytes two digits each, UTF-16 units four digits each, "-" for
// empty). The files say in their first lines what each field is.
#pragma once

#include <string>
#include <vector>

namespace vccbs_test {

// The fields of every line of the answer file (its name, e.g. "ini.txt") that is
// not a comment; empty when the file cannot be read.
std::vector<std::vector<std::string>> wineAnswers(const std::string& file);

// A byte field and a UTF-16 field as their contents.
std::string answerBytes(const std::string& hex);
std::u16string answerUnits(const std::string& hex);

// UTF-16 units as the answer files write them, for messages.
std::string unitsHex(const std::u16string& units);

}  // namespace vccbs_test
