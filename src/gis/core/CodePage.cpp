#include "gis/core/CodePage.h"

#include "gis/core/CodePageTables.h"
#include "gis/core/TextCompare.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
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

// Bytes of code point `cp` in UTF-8.
size_t Utf8Length(char32_t cp) {
    if (cp < 0x80)
        return 1;
    return cp < 0x800 ? 2 : 3;
}

// Writes `cp` in UTF-8 at `out`; the end of what was written.
char* PutUtf8(char* out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // The tables hold BMP code points only (the generator checks it).
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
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

// The bytes of the code points below U+0800 (one- and two-byte UTF-8) in a code page, '?' where
// it has none: a direct look-up for the characters texts are mostly made of. Where two bytes
// decode to the same code point, the first entry of `encode` wins, as in EncodeUpper.
using ShortEncoding = std::array<char, 0x800>;

ShortEncoding MakeShortEncoding(const std::uint32_t* encode) {
    ShortEncoding table;
    table.fill('?');
    for (size_t cp = 0; cp < 0x80; ++cp)
        table[cp] = static_cast<char>(cp);
    for (size_t i = 128; i-- > 0;) {
        const std::uint32_t cp = encode[i] >> 8;
        if (cp >= 0x80 && cp < table.size())
            table[cp] = static_cast<char>(encode[i] & 0xFF);
    }
    return table;
}

const ShortEncoding& ShortEncodingOf(int codePage) {
    namespace t = codepage_tables;
    switch (codePage) {
        case CodePageWindows1252: {
            static const ShortEncoding table = MakeShortEncoding(t::Windows1252Encode);
            return table;
        }
        case CodePageCp852: {
            static const ShortEncoding table = MakeShortEncoding(t::Cp852Encode);
            return table;
        }
        case CodePageIso8859_2: {
            static const ShortEncoding table = MakeShortEncoding(t::Iso8859_2Encode);
            return table;
        }
        case CodePageWindows1250:
        default: {
            static const ShortEncoding table = MakeShortEncoding(t::Windows1250Encode);
            return table;
        }
    }
}

bool IsContinuationByte(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Writes the UTF-8 of `bytes` (single-byte code page `decode`) at `out`; the end of it.
char* DecodeInto(std::string_view bytes, const char16_t* decode, char* out) {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            *out++ = c;
        } else {
            out = PutUtf8(out, decode[b - 0x80]);
        }
    }
    return out;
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
    // Texts of a field's size are decoded on the stack and copied once; longer ones get their
    // exact length first, so that they are written in place without growing.
    char local[768];
    if (bytes.size() <= sizeof local / 3)
        return std::string(local, DecodeInto(bytes, decode, local));
    size_t length = 0;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        length += b < 0x80 ? 1 : Utf8Length(decode[b - 0x80]);
    }
    std::string out(length, '\0');
    DecodeInto(bytes, decode, out.data());
    return out;
}

std::string EncodeToCodePage(std::string_view utf8, int codePage) {
    if (codePage == CodePageUtf8 || IsAscii(utf8))
        return std::string(utf8);
    // Every character or malformed sequence takes at least one byte and gives exactly one.
    std::string out(utf8.size(), '\0');
    out.resize(EncodeToCodePageInto(utf8, codePage, out.data(), out.size()));
    return out;
}

size_t EncodeToCodePageInto(std::string_view utf8, int codePage, char* out, size_t capacity) {
    if (codePage == CodePageUtf8) {
        const size_t n = std::min(utf8.size(), capacity);
        std::copy_n(utf8.data(), n, out);
        return n;
    }
    const std::uint32_t* encode = TableOf(codePage).encode;
    const ShortEncoding& shortEncoding = ShortEncodingOf(codePage);
    const char* s = utf8.data();
    const size_t length = utf8.size();
    size_t i = 0;
    size_t written = 0;
    while (i < length && written < capacity) {
        const auto lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            out[written++] = s[i++];
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF && i + 1 < length &&
            IsContinuationByte(static_cast<unsigned char>(s[i + 1]))) {
            const auto second = static_cast<unsigned char>(s[i + 1]);
            out[written++] = shortEncoding[((lead & 0x1Fu) << 6) | (second & 0x3Fu)];
            i += 2;
            continue;
        }
        UChar32 cp = 0;
        // A malformed sequence (the longest prefix of a valid one, or a single byte) gives
        // cp < 0 and one '?'.
        U8_NEXT(s, i, length, cp);
        if (cp < 0) {
            out[written++] = '?';
        } else if (cp < 0x80) {
            out[written++] = static_cast<char>(cp);
        } else {
            out[written++] = EncodeUpper(encode, cp);
        }
    }
    return written;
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
