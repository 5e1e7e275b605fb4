// vccbs-pack sign-digests FOLDER KEY: writes FOLDER/md5.ini, the signed list of
// the digests of every file in FOLDER, with the private key in the file KEY.
// A file whose name the INI rules would read as something else (a line break,
// '=', '[', ']', blanks around it) or fold into another's (letter case) is
// refused before anything is written: its entry could add or shadow another.
// The list replaces the old one atomically (a temporary file beside it,
// flushed, renamed into place).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "crypt/base64.h"
#include "crypt/md5.h"
#include "crypt/rsa_sign.h"
#include "file_access.h"

namespace vccbs_pack {

namespace {

namespace fs = std::filesystem;

bool readBytes(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A key file in DER, or in PEM ("PRIVATE KEY" or "RSA PRIVATE KEY"): the DER bytes.
std::string keyDer(const std::string& file) {
    if (file.find("-----BEGIN") == std::string::npos) return file;
    std::string base64;
    std::istringstream lines(file);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("-----", 0) == 0) continue;
        for (char c : line)
            if (c != '\r' && c != ' ' && c != '\t') base64 += c;
    }
    std::string der(vccbs::base64DecodedLength(base64.size()), '\0');
    der.resize(vccbs::base64Decode(base64.data(), base64.size(), reinterpret_cast<unsigned char*>(&der[0])));
    return der;
}

// What the INI reader drops around a name or a value.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0x1A;
}

// Why a file name cannot be an entry of the list; empty when it can.
std::string nameFault(const std::string& name) {
    if (name.find_first_of("\r\n") != std::string::npos) return "holds a line break";
    if (name.find('=') != std::string::npos) return "holds '='";
    if (name.find_first_of("[]") != std::string::npos) return "holds '[' or ']'";
    if (isBlank(name.front()) || isBlank(name.back())) return "begins or ends with a blank";
    return std::string();
}

// The name as one line of text: control characters as \r, \n, \t or \xNN.
std::string printable(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return utf8ToConsole(out);
}

// Names compare as the INI reader compares keys: ASCII letters without case.
std::string folded(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// One line naming the first file that cannot be listed; false when there is one.
bool namesListable(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> byFold;
    for (const std::string& name : names) {
        const std::string fault = nameFault(name);
        if (!fault.empty()) {
            std::fprintf(stderr, "vccbs-pack: cannot list \"%s\": its name %s\n", printable(name).c_str(),
                         fault.c_str());
            return false;
        }
        byFold.emplace_back(folded(name), name);
    }
    std::sort(byFold.begin(), byFold.end());
    for (std::size_t i = 1; i < byFold.size(); ++i)
        if (byFold[i].first == byFold[i - 1].first) {
            std::fprintf(stderr,
                         "vccbs-pack: cannot list \"%s\": its name differs from \"%s\" only in letter case\n",
                         printable(byFold[i].second).c_str(), printable(byFold[i - 1].second).c_str());
            return false;
        }
    return true;
}

std::string md5Text(const std::string& bytes) {
    const auto digest =
        vccbs::md5HexString(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string text;
    for (auto unit : digest) text += static_cast<char>(unit);
    return text;
}

}  // namespace

int runSignDigests(const std::vector<std::string>& args) {
    const fs::path folder = fs::u8path(consoleToUtf8(args[0]));
    std::string keyFile;
    if (!readBytes(fs::u8path(consoleToUtf8(args[1])), keyFile)) {
        std::fprintf(stderr, "vccbs-pack: cannot read the key %s\n", args[1].c_str());
        return kFailed;
    }
    const std::string key = keyDer(keyFile);

    std::error_code error;
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_regular_file(error)) continue;
        const std::string name = entry.path().filename().u8string();
        if (name != "md5.ini") names.push_back(name);
    }
    if (error) {
        std::fprintf(stderr, "vccbs-pack: cannot list %s\n", args[0].c_str());
        return kFailed;
    }
    if (names.empty()) {
        std::fprintf(stderr, "vccbs-pack: %s holds no file to list\n", args[0].c_str());
        return kFailed;
    }
    std::sort(names.begin(), names.end());
    if (!namesListable(names)) return kFailed;

    std::string body = "[General]\r\n";
    for (const std::string& name : names) {
        std::string bytes;
        if (!readBytes(folder / fs::u8path(name), bytes)) {
            std::fprintf(stderr, "vccbs-pack: cannot read %s\n", utf8ToConsole(name).c_str());
            return kFailed;
        }
        body += name + "=" + md5Text(bytes) + "\r\n";
    }
    // The trailer: the signature of the body's MD5 digits, twice the modulus
    // length in hexadecimal digits.
    const std::string trailer = vccbs::rsaSha1SignHex(key, md5Text(body));
    if (trailer.empty()) {
        std::fprintf(stderr, "vccbs-pack: %s is not an RSA private key (PEM or DER)\n", args[1].c_str());
        return kFailed;
    }
    std::string reason;
    const std::string listPath = args[0] +
                                 (args[0].empty() || args[0].back() == '/' || args[0].back() == '\\'
                                      ? ""
                                      : std::string(1, static_cast<char>(fs::path::preferred_separator))) +
                                 "md5.ini";
    if (!replaceFile(listPath, body + trailer, reason)) {
        std::fprintf(stderr, "vccbs-pack: cannot write md5.ini in %s: %s\n", args[0].c_str(), reason.c_str());
        return kFailed;
    }
    const std::size_t bits = trailer.size() * 4;
    if (bits < 2048)
        std::fprintf(stderr,
                     "vccbs-pack: warning: a %zu-bit key; keys this short can be factored, so the list is an "
                     "integrity check, not protection: use at least 2048 bits\n",
                     bits);
    // Four bits a hexadecimal digit of the signature, which is as long as the modulus.
    std::printf("md5.ini: %zu files, a %zu-bit key\n", names.size(), bits);
    return kOk;
}

}  // namespace vccbs_pack
