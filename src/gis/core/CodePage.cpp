#include "gis/core/CodePage.h"

#include "gis/core/CodePageTables.h"
#include "gis/core/TextCompare.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace gis {

namespace {

// A single-byte code page: `decode[b - 0x80]` is the code point of byte b; `encode` holds
// (code point << 8) | byte for the same 128 bytes, sorted by code point.
struct SingleByteTable {
    const char16_t* decode;
    const std::uint32_t* encode;
};

struct CodePageEntry {
    int codePage;
    SingleByteTable table;
};

constexpr size_t kCodePageCount = 14;

// Windows-1250 first: the table of an unsupported code page.
const std::array<CodePageEntry, kCodePageCount>& CodePageEntries() {
    namespace t = codepage_tables;
    static const std::array<CodePageEntry, kCodePageCount> entries = {{
        {CodePageWindows1250, {t::Windows1250Decode, t::Windows1250Encode}},
        {CodePageWindows1251, {t::Windows1251Decode, t::Windows1251Encode}},
        {CodePageWindows1252, {t::Windows1252Decode, t::Windows1252Encode}},
        {CodePageWindows1253, {t::Windows1253Decode, t::Windows1253Encode}},
        {CodePageWindows1254, {t::Windows1254Decode, t::Windows1254Encode}},
        {CodePageWindows1255, {t::Windows1255Decode, t::Windows1255Encode}},
        {CodePageWindows1256, {t::Windows1256Decode, t::Windows1256Encode}},
        {CodePageWindows1257, {t::Windows1257Decode, t::Windows1257Encode}},
        {CodePageWindows1258, {t::Windows1258Decode, t::Windows1258Encode}},
        {CodePageCp852, {t::Cp852Decode, t::Cp852Encode}},
        {CodePageIso8859_1, {t::Iso8859_1Decode, t::Iso8859_1Encode}},
        {CodePageIso8859_2, {t::Iso8859_2Decode, t::Iso8859_2Encode}},
        {CodePageIso8859_5, {t::Iso8859_5Decode, t::Iso8859_5Encode}},
        {CodePageIso8859_16, {t::Iso8859_16Decode, t::Iso8859_16Encode}},
    }};
    return entries;
}

// The position of the code page in CodePageEntries(), 0 (Windows-1250) when it has none.
size_t EntryIndexOf(int codePage) {
    const auto& entries = CodePageEntries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].codePage == codePage)
            return i;
    }
    return 0;
}

SingleByteTable TableOf(int codePage) {
    return CodePageEntries()[EntryIndexOf(codePage)].table;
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
    // Built on first use of each code page; a function-local static is thread-safe to start.
    static const auto tables = [] {
        std::array<ShortEncoding, kCodePageCount> all;
        for (size_t i = 0; i < kCodePageCount; ++i)
            all[i] = MakeShortEncoding(CodePageEntries()[i].table.encode);
        return all;
    }();
    return tables[EntryIndexOf(codePage)];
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
    if (codePage == CodePageUtf8)
        return true;
    const auto& entries = CodePageEntries();
    return std::any_of(entries.begin(), entries.end(),
                       [codePage](const CodePageEntry& e) { return e.codePage == codePage; });
}

int CodePageFromName(std::string_view name) {
    // Upper-cased, without blanks, '-' and '_': "iso-8859-2" and "ISO8859_2" both give
    // "ISO88592".
    std::string key;
    for (const char c : name) {
        if (c == ' ' || c == '\t' || c == '-' || c == '_' || c == '\r' || c == '\n')
            continue;
        key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    if (key == "UTF8" || key == "65001" || key == "CP65001")
        return CodePageUtf8;
    for (const std::string_view prefix : {"WINDOWS", "ANSI", "CP", "OEM", "DOS"}) {
        if (key.starts_with(prefix)) {
            key.erase(0, prefix.size());
            break;
        }
    }
    if (key.starts_with("ISO"))
        key.erase(0, 3);
    if (key.empty() || key.size() > 6 ||
        !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    int number = std::stoi(key);
    // "88592" is ISO 8859-2 and "885916" ISO 8859-16; "28592" is already the Windows number.
    if (key.starts_with("8859") && key.size() > 4) {
        const int part = std::stoi(key.substr(4));
        number = part == 16 ? CodePageIso8859_16 : 28590 + part;
    }
    return number != CodePageUtf8 && IsSupportedCodePage(number) ? number : 0;
}

std::string CodePageName(int codePage) {
    if (codePage == CodePageUtf8)
        return "UTF-8";
    if (!IsSupportedCodePage(codePage))
        return {};
    if (codePage == CodePageIso8859_16)
        return "ISO-8859-16";
    if (codePage > 28590 && codePage < 28600)
        return "ISO-8859-" + std::to_string(codePage - 28590);
    return std::to_string(codePage);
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

std::string Utf8FromMixed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const char* s = text.data();
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 cp = 0;
        U8_NEXT(s, i, length, cp);
        const std::string_view run(s + start, static_cast<size_t>(i - start));
        if (cp < 0)
            out += DecodeFromCodePage(run, CodePageWindows1250);
        else
            out += run;
    }
    return out;
}

}  // namespace gis
