#include "gis/core/CodePage.h"

#include "gis/core/CodePageTables.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace gis {

namespace {

// A single-byte code page: `decode[b - 0x80]` is the code point of byte b; `encode` holds
// (code point << 8) | byte for the same 128 bytes, sorted by code point.
struct SingleByteTable {
    const char16_t* decode;
    const std::uint32_t* encode;
};

SingleByteTable TableOf(int codePage) {
    namespace t = codepage_tables;
    switch (codePage) {
        case CodePageWindows1252:
            return {t::Windows1252Decode, t::Windows1252Encode};
        case CodePageCp852:
            return {t::Cp852Decode, t::Cp852Encode};
        case CodePageIso8859_2:
            return {t::Iso8859_2Decode, t::Iso8859_2Encode};
        case CodePageWindows1250:
        default:
            return {t::Windows1250Decode, t::Windows1250Encode};
    }
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // The tables hold BMP code points only (the generator checks it).
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The byte of code point `cp` (>= 0x80) in the code page, or '?' when it has none.
char EncodeUpper(const std::uint32_t* encode, UChar32 cp) {
    if (cp > 0xFFFF)
        return '?';
    const std::uint32_t key = static_cast<std::uint32_t>(cp) << 8;
    const std::uint32_t* end = encode + 128;
    const std::uint32_t* it = std::lower_bound(encode, end, key);
    if (it == end || (*it >> 8) != static_cast<std::uint32_t>(cp))
        return '?';
    return static_cast<char>(*it & 0xFF);
}

}  // namespace

bool IsSupportedCodePage(int codePage) {
    switch (codePage) {
        case CodePageUtf8:
        case CodePageWindows1250:
        case CodePageWindows1252:
        case CodePageCp852:
        case CodePageIso8859_2:
            return true;
        default:
            return false;
    }
}

std::string DecodeFromCodePage(std::string_view bytes, int codePage) {
    if (codePage == CodePageUtf8 || IsAscii(bytes))
        return std::string(bytes);
    const char16_t* decode = TableOf(codePage).decode;
    std::string out;
    out.reserve(bytes.size() * 2);
    size_t runStart = 0;  // the ASCII run in progress, copied as a whole
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80) {
            out.append(bytes.data() + runStart, i - runStart);
            AppendUtf8(out, decode[b - 0x80]);
            runStart = i + 1;
        }
    }
    out.append(bytes.data() + runStart, bytes.size() - runStart);
    return out;
}

std::string EncodeToCodePage(std::string_view utf8, int codePage) {
    if (codePage == CodePageUtf8 || IsAscii(utf8))
        return std::string(utf8);
    const std::uint32_t* encode = TableOf(codePage).encode;
    std::string out;
    out.reserve(utf8.size());
    const char* s = utf8.data();
    const size_t length = utf8.size();
    size_t i = 0;
    while (i < length) {
        UChar32 cp = 0;
        // A malformed sequence (the longest prefix of a valid one, or a single byte) gives
        // cp < 0 and one '?'.
        U8_NEXT(s, i, length, cp);
        if (cp < 0) {
            out += '?';
        } else if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else {
            out += EncodeUpper(encode, cp);
        }
    }
    return out;
}

size_t LengthInCodePage(std::string_view utf8, int codePage) {
    if (codePage == CodePageUtf8)
        return utf8.size();
    // One byte per code point or malformed sequence, as EncodeToCodePage writes them.
    const char* s = utf8.data();
    const size_t length = utf8.size();
    size_t i = 0;
    size_t count = 0;
    while (i < length) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
        } else {
            UChar32 cp = 0;
            U8_NEXT(s, i, length, cp);
        }
        ++count;
    }
    return count;
}

}  // namespace gis
