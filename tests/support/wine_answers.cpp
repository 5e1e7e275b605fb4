/*
 * Reads recorded answer files into rows of fields and converts hexadecimal fields to and from
 * bytes and UTF-16 units. Rows keep their fields as written, so the caller picks the decoder for
 * each one. A file that cannot be opened yields no rows, not an error.
 */
#include "support/wine_answers.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vccbs_test {

std::vector<std::vector<std::string>> wineAnswers(const std::string& file) {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(std::string(VCCBS_WINE_ANSWERS_DIR) + "/" + file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string field; fields >> field;) row.push_back(field);
        lines.push_back(std::move(row));
    }
    return lines;
}

std::string answerBytes(const std::string& hex) {
    std::string out;
    // The whitespace split cannot produce an empty field, so "-" stands for one.
    if (hex == "-") return out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::u16string answerUnits(const std::string& hex) {
    std::u16string out;
    if (hex == "-") return out;
    // Four digits make one unit, high digits first: "4F600041" gives 0x4F60, then 0x0041.
    for (std::size_t i = 0; i + 3 < hex.size(); i += 4)
        out.push_back(static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16)));
    return out;
}

std::string unitsHex(const std::u16string& units) {
    if (units.empty()) return "-";
    std::string out;
    char b[8];
    for (char16_t u : units) {
        // Zero padding keeps units four digits wide, as answerUnits needs: 0x41 becomes "0041".
        std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(u));
        out += b;
    }
    return out;
}

}  // namespace vccbs_test
