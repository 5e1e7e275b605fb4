// The text forms of a stored ciphertext, shared by the XOR transform and the
// device-bound crypt, which differ only in their marker characters:
//   - no '@': the whole text is one Base64 value;
//   - the last '@' followed by the invalid marker: "@Invalid";
//   - the last '@' followed by a list marker: the text before it, split at ',',
//     is a list of texts of any form; their plaintexts are joined by single
//     spaces (empty ones skipped) after what the output already holds;
//   - the last '@' followed by anything else (or nothing): the text before it is
//     one Base64 value.
// Lists are walked with an explicit stack, so a stored text nested a million
// levels deep costs memory in proportion to its length, never stack depth.
#ifndef VCCBS_CRYPT_CIPHER_TEXT_H
#define VCCBS_CRYPT_CIPHER_TEXT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vccbs/mutable_string.h>

namespace vccbs {

struct CipherTextMarkers {
    char invalid;
    char list;
    char listAlt;
};

namespace cipher_text_detail {

enum class Form { value, invalid, list };

struct Piece {
    std::size_t begin;
    std::size_t end;
};

// The form of s[begin, end) and the end of the Base64 text or list in it.
inline Form classify(const char* s, std::size_t begin, std::size_t end, const CipherTextMarkers& m,
                     std::size_t& contentEnd) {
    std::size_t at = end;
    while (at > begin && s[at - 1] != '@') --at;
    if (at == begin) {
        contentEnd = end;
        return Form::value;
    }
    --at;  // the last '@'
    contentEnd = at;
    const char marker = at + 1 < end ? s[at + 1] : '\0';
    if (marker == m.invalid) return Form::invalid;
    if (marker == m.list || marker == m.listAlt) return Form::list;
    return Form::value;
}

inline void join(std::string& out, const char* text, std::size_t length) {
    if (length == 0) return;
    if (!out.empty()) out += ' ';
    out.append(text, length);
}

}  // namespace cipher_text_detail

// Decrypts input into output by the rules above. decryptValue(text, length, plain)
// turns one Base64 value into its plaintext (cut at its first NUL) and returns
// false when it fails, with plain then empty.
template <class DecryptValue>
bool decryptCipherText(std::string_view input, qn_mutable_string& output, const CipherTextMarkers& markers,
                       DecryptValue&& decryptValue) {
    using namespace cipher_text_detail;
    const char* s = input.data();
    const std::size_t n = input.size();
    std::string plain;
    std::size_t contentEnd = 0;
    const Form top = classify(s, 0, n, markers, contentEnd);
    if (top == Form::invalid) {
        output = qn_mutable_string("@Invalid");
        return true;
    }
    if (top == Form::value) {
        const bool ok = decryptValue(s, contentEnd, plain);
        output = qn_mutable_string(plain.data(), static_cast<std::ptrdiff_t>(plain.size()));
        return ok;
    }

    // A list. Every piece of every level is a range of the input, and a comma
    // separates pieces on exactly one level, so one sorted table of the commas
    // serves all levels.
    std::vector<std::uint32_t> commas;
    for (std::size_t i = 0; i < contentEnd; ++i)
        if (s[i] == ',') commas.push_back(static_cast<std::uint32_t>(i));
    std::vector<Piece> pending;  // the pieces still to do, the next one last
    auto pushPieces = [&](std::size_t begin, std::size_t end) {
        if (begin == end) return;  // an empty list has no piece
        auto first = std::lower_bound(commas.begin(), commas.end(), begin);
        auto last = std::lower_bound(first, commas.end(), end);
        std::size_t pieceEnd = end;
        // A comma at the very end starts no further piece.
        if (last != first && *(last - 1) + 1 == end) {
            --last;
            pieceEnd = *last;
        }
        while (last != first) {
            --last;
            pending.push_back(Piece{*last + 1u, pieceEnd});
            pieceEnd = *last;
        }
        pending.push_back(Piece{begin, pieceEnd});
    };

    std::string joined(output.data(), output.size());
    bool ok = true;
    pushPieces(0, contentEnd);
    while (!pending.empty()) {
        const Piece piece = pending.back();
        pending.pop_back();
        switch (classify(s, piece.begin, piece.end, markers, contentEnd)) {
            case Form::invalid:
                join(joined, "@Invalid", 8);
                break;
            case Form::list:
                pushPieces(piece.begin, contentEnd);
                break;
            case Form::value:
                plain.clear();
                if (!decryptValue(s + piece.begin, contentEnd - piece.begin, plain)) ok = false;
                join(joined, plain.data(), plain.size());
                break;
        }
    }
    output = qn_mutable_string(joined.data(), static_cast<std::ptrdiff_t>(joined.size()));
    return ok;
}

}  // namespace vccbs

#endif
