// vccbs-pack sign-digests FOLDER KEY: writes FOLDER/md5.ini, the signed list of
// the digests of every file in FOLDER, with the private key in the file KEY.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "crypt/base64.h"
#include "crypt/md5.h"
#include "crypt/rsa_sign.h"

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
    std::ofstream out(folder / "md5.ini", std::ios::binary | std::ios::trunc);
    out << body << trailer;
    out.close();
    if (!out) {
        std::fprintf(stderr, "vccbs-pack: cannot write md5.ini in %s\n", args[0].c_str());
        return kFailed;
    }
    // Four bits a hexadecimal digit of the signature, which is as long as the modulus.
    std::printf("md5.ini: %zu files, a %zu-bit key\n", names.size(), trailer.size() * 4);
    return kOk;
}

}  // namespace vccbs_pack
