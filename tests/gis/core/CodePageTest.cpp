/*
 * Tests conversion between UTF-8 and a set of single-byte code pages, in both directions, together
 * with the length count, the parsing of code page names and encoding into a fixed buffer. Whole
 * ranges are run through round trips, so a wrong table entry shows up as a byte or character that
 * does not come back, and tables of known letters pin the round trips to the right characters. The
 * remaining cases fix what happens at the edges: characters a page lacks, malformed UTF-8, NUL
 * bytes, short buffers and unsupported page numbers.
 */
#include "gis/core/CodePage.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace gis {
namespace {

// UTF-8 is left out because a lone byte from 0x80 up is not a character there, so the byte-by-byte
// cases would not hold for it.
const std::vector<int> kSingleBytePages = {
    CodePageWindows1250, CodePageWindows1251, CodePageWindows1252, CodePageWindows1253,
    CodePageWindows1254, CodePageWindows1255, CodePageWindows1256, CodePageWindows1257,
    CodePageWindows1258, CodePageCp852,       CodePageIso8859_1,   CodePageIso8859_2,
    CodePageIso8859_5,   CodePageIso8859_16};

std::string Byte(int b) {
    return std::string(1, static_cast<char>(b));
}

// Contains the NUL byte at index 0, so it must be passed on as a std::string and never as a C
// string.
std::string AllBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

TEST(CodePageTest, EverySingleByteDecodesToItsOwnCodePointAndEncodesBack) {
    const std::string all = AllBytes();
    for (const int page : kSingleBytePages) {
        SCOPED_TRACE(page);
        const std::string decoded = DecodeFromCodePage(all, page);
        EXPECT_EQ(decoded.substr(0, 128), all.substr(0, 128)) << "ASCII must decode to itself";
        // The decoded text is longer than 256 bytes in UTF-8, but its length in the page must
        // again be one per character.
        EXPECT_EQ(LengthInCodePage(decoded, page), 256u) << "one character per byte";
        EXPECT_EQ(EncodeToCodePage(decoded, page), all);

        // Byte by byte: no two bytes share a character, and each comes back alone.
        std::set<std::string> characters;
        for (int b = 0; b < 256; ++b) {
            const std::string ch = DecodeFromCodePage(Byte(b), page);
            characters.insert(ch);
            EXPECT_EQ(EncodeToCodePage(ch, page), Byte(b)) << "byte " << b;
        }
        // The set drops duplicates, so 256 entries prove that no two bytes decode to the same
        // character, which the way back depends on.
        EXPECT_EQ(characters.size(), 256u);
    }
}

// Both directions are checked against fixed bytes, because a round trip alone would also pass with
// two letters swapped. For "ą" the three pages differ throughout: 0xB9, 0xA5 and 0xB1.
TEST(CodePageTest, PolishLettersHaveTheirBytesInEachCodePage) {
    struct Letter {
        const char* utf8;
        int cp1250;
        int cp852;
        int iso8859_2;
    };
    const Letter letters[] = {
        {"ą", 0xB9, 0xA5, 0xB1}, {"ć", 0xE6, 0x86, 0xE6}, {"ę", 0xEA, 0xA9, 0xEA},
        {"ł", 0xB3, 0x88, 0xB3}, {"ń", 0xF1, 0xE4, 0xF1}, {"ó", 0xF3, 0xA2, 0xF3},
        {"ś", 0x9C, 0x98, 0xB6}, {"ź", 0x9F, 0xAB, 0xBC}, {"ż", 0xBF, 0xBE, 0xBF},
        {"Ą", 0xA5, 0xA4, 0xA1}, {"Ć", 0xC6, 0x8F, 0xC6}, {"Ę", 0xCA, 0xA8, 0xCA},
        {"Ł", 0xA3, 0x9D, 0xA3}, {"Ń", 0xD1, 0xE3, 0xD1}, {"Ó", 0xD3, 0xE0, 0xD3},
        {"Ś", 0x8C, 0x97, 0xA6}, {"Ź", 0x8F, 0x8D, 0xAC}, {"Ż", 0xAF, 0xBD, 0xAF},
    };
    for (const Letter& l : letters) {
        SCOPED_TRACE(l.utf8);
        const std::pair<int, int> pages[] = {{CodePageWindows1250, l.cp1250},
                                             {CodePageCp852, l.cp852},
                                             {CodePageIso8859_2, l.iso8859_2}};
        for (const auto& [page, byte] : pages) {
            EXPECT_EQ(EncodeToCodePage(l.utf8, page), Byte(byte)) << "code page " << page;
            EXPECT_EQ(DecodeFromCodePage(Byte(byte), page), l.utf8) << "code page " << page;
        }
    }
}

TEST(CodePageTest, LettersOfTheOtherCodePagesHaveTheirBytes) {
    const struct {
        int page;
        int byte;
        const char* utf8;
    } cases[] = {
        {CodePageWindows1251, 0xC4, "Д"}, {CodePageWindows1251, 0xFF, "я"},
        {CodePageWindows1252, 0xE9, "é"}, {CodePageWindows1252, 0x80, "€"},
        {CodePageWindows1253, 0xC1, "Α"}, {CodePageWindows1254, 0xF0, "ğ"},
        {CodePageWindows1255, 0xE0, "א"}, {CodePageWindows1256, 0xC7, "ا"},
        {CodePageWindows1257, 0xE0, "ą"}, {CodePageWindows1258, 0xF0, "đ"},
        {CodePageIso8859_1, 0xE9, "é"},   {CodePageIso8859_1, 0x80, "\u0080"},
        {CodePageIso8859_5, 0xB4, "Д"},   {CodePageIso8859_16, 0xA1, "Ą"},
        {CodePageIso8859_16, 0xA4, "€"},  {CodePageIso8859_16, 0xAA, "Ș"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + " " + c.utf8);
        EXPECT_EQ(DecodeFromCodePage(Byte(c.byte), c.page), c.utf8);
        EXPECT_EQ(EncodeToCodePage(c.utf8, c.page), Byte(c.byte));
    }
}

// Letter case, surrounding white space and the separators shown do not matter. Names that are
// unknown, have a prefix without digits, or hold a number too long for an int give 0 instead of
// failing.
TEST(CodePageTest, CodePageNamesAsDeclarationsWriteThem) {
    const struct {
        const char* name;
        int page;
    } cases[] = {
        {"UTF-8", CodePageUtf8},
        {"utf8", CodePageUtf8},
        {" UTF-8\r\n", CodePageUtf8},
        {"65001", CodePageUtf8},
        {"1250", CodePageWindows1250},
        {"CP1250", CodePageWindows1250},
        {"windows-1250", CodePageWindows1250},
        {"ANSI 1250", CodePageWindows1250},
        {"ANSI_1252", CodePageWindows1252},
        {"1251", CodePageWindows1251},
        {"1258", CodePageWindows1258},
        {"852", CodePageCp852},
        {"CP852", CodePageCp852},
        {"DOS852", CodePageCp852},
        {"ISO-8859-2", CodePageIso8859_2},
        {"ISO8859_2", CodePageIso8859_2},
        {"88592", CodePageIso8859_2},
        {"8859-1", CodePageIso8859_1},
        {"28592", CodePageIso8859_2},
        {"ISO-8859-5", CodePageIso8859_5},
        {"ISO-8859-16", CodePageIso8859_16},
        {"885916", CodePageIso8859_16},
        {"", 0},
        {"LATIN2", 0},
        {"437", 0},
        {"ISO-8859-3", 0},
        {"12345678901", 0},
        {"CP", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodePageFromName(c.name), c.page);
    }
    // Every supported code page's own name reads back as it.
    for (const int page : kSingleBytePages)
        EXPECT_EQ(CodePageFromName(CodePageName(page)), page) << CodePageName(page);
    EXPECT_EQ(CodePageName(CodePageUtf8), "UTF-8");
    EXPECT_EQ(CodePageName(CodePageWindows1250), "1250");
    EXPECT_EQ(CodePageName(CodePageIso8859_2), "ISO-8859-2");
    // A number without support has an empty name, the counterpart of the 0 that an unknown name
    // gives.
    EXPECT_EQ(CodePageName(437), "");
}

TEST(CodePageTest, TextConvertsBetweenCodePagesThroughUtf8) {
    const std::string text = "Zażółć gęślą jaźń: ŁĄKA, Źródło";
    const std::string in1250 = EncodeToCodePage(text, CodePageWindows1250);
    // The text holds only Polish letters and ASCII, so the size is one byte per character and no
    // question mark may appear further down.
    EXPECT_EQ(in1250.size(), LengthInCodePage(text, CodePageWindows1250));
    const std::string in852 =
        EncodeToCodePage(DecodeFromCodePage(in1250, CodePageWindows1250), CodePageCp852);
    // Guards against a conversion that does nothing: "ą" is 0xB9 in Windows-1250 but 0xA5 in
    // CP852, so the bytes have to differ.
    EXPECT_NE(in852, in1250);
    EXPECT_EQ(DecodeFromCodePage(in852, CodePageCp852), text);
    EXPECT_EQ(in852.find('?'), std::string::npos);
}

TEST(CodePageTest, BytesDecodeToKnownCharacters) {
    struct Case {
        int page;
        int byte;
        const char* utf8;
    };
    const Case cases[] = {
        {CodePageWindows1250, 0x80, "€"},
        {CodePageWindows1252, 0x80, "€"},
        {CodePageWindows1252, 0x9C, "œ"},
        {CodePageWindows1252, 0xE9, "é"},
        {CodePageCp852, 0x80, "Ç"},
        {CodePageCp852, 0xFF, "\u00A0"},
        {CodePageIso8859_2, 0x80, "\u0080"},
        {CodePageIso8859_2, 0xFF, "˙"},
        // Bytes the code page leaves undefined: the code point of the same number.
        {CodePageWindows1250, 0x81, "\u0081"},
        {CodePageWindows1250, 0x83, "\u0083"},
        {CodePageWindows1250, 0x88, "\u0088"},
        {CodePageWindows1250, 0x90, "\u0090"},
        {CodePageWindows1250, 0x98, "\u0098"},
        {CodePageWindows1252, 0x81, "\u0081"},
        {CodePageWindows1252, 0x8D, "\u008D"},
        {CodePageWindows1252, 0x8F, "\u008F"},
        {CodePageWindows1252, 0x90, "\u0090"},
        {CodePageWindows1252, 0x9D, "\u009D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code page " << c.page << ", byte " << c.byte);
        EXPECT_EQ(DecodeFromCodePage(Byte(c.byte), c.page), c.utf8);
        // Undefined bytes must come back too, so data holding them survives being read and written
        // again.
        EXPECT_EQ(EncodeToCodePage(c.utf8, c.page), Byte(c.byte));
    }
}

// One question mark stands for one character, however many bytes it has: "日本" is six bytes and
// gives two marks, and the four-byte emoji gives one. The length is counted by the same rule, so
// it has to agree with the size of the encoded text.
TEST(CodePageTest, CharactersOutsideTheCodePageEncodeAsQuestionMark) {
    struct Case {
        int page;
        const char* utf8;
        const char* expected;
    };
    const Case cases[] = {
        {CodePageCp852, "5 €", "5 ?"},
        {CodePageIso8859_2, "5 €", "5 ?"},
        {CodePageWindows1252, "Łąka", "??ka"},
        {CodePageWindows1250, "Œuvre", "?uvre"},
        {CodePageWindows1250, "日本", "??"},
        {CodePageWindows1250, "a😀b", "a?b"},
        // U+0080 is no undefined byte of Windows-1250 (0x80 is the euro sign there).
        {CodePageWindows1250, "\u0080", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code page " << c.page << ", text " << c.utf8);
        const std::string encoded = EncodeToCodePage(c.utf8, c.page);
        EXPECT_EQ(encoded, c.expected);
        EXPECT_EQ(LengthInCodePage(c.utf8, c.page), encoded.size());
    }
}

TEST(CodePageTest, MalformedUtf8EncodesAsQuestionMarkAndPassesThroughUtf8) {
    struct Case {
        const char* utf8;
        const char* expected;
    };
    // A cut-off sequence whose bytes so far are valid counts once, so E2 82 gives one mark. Bytes
    // that can't begin or continue a valid sequence count one by one, so the three bytes of a
    // surrogate give three marks. Decoding picks up again at the next good byte, which keeps the
    // "x" and the last "ł".
    const Case cases[] = {
        {"\xFF", "?"},
        {"a\xC5", "a?"},               // truncated at the end
        {"\xC5x", "?x"},               // lead byte without its trail byte
        {"\xE2\x82x", "?x"},           // truncated three-byte sequence counts once
        {"\x80\x80", "??"},            // stray trail bytes count each
        {"\xC0\xAF", "??"},            // overlong form of '/'
        {"\xED\xA0\x80", "???"},       // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", "????"},  // beyond U+10FFFF
        {"\xC5\x82\xFF\xC5\x82", "\xB3?\xB3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.utf8)));
        const std::string encoded = EncodeToCodePage(c.utf8, CodePageWindows1250);
        EXPECT_EQ(encoded, c.expected);
        EXPECT_EQ(LengthInCodePage(c.utf8, CodePageWindows1250), encoded.size());
        // With UTF-8 as the target nothing is validated or replaced: malformed bytes pass
        // unchanged both ways, and the length is the plain byte count.
        EXPECT_EQ(EncodeToCodePage(c.utf8, CodePageUtf8), c.utf8);
        EXPECT_EQ(DecodeFromCodePage(c.utf8, CodePageUtf8), c.utf8);
        EXPECT_EQ(LengthInCodePage(c.utf8, CodePageUtf8), std::string(c.utf8).size());
    }
}

TEST(CodePageTest, LengthCountsCharactersInSingleBytePagesAndBytesInUtf8) {
    EXPECT_EQ(LengthInCodePage("Łąka", CodePageWindows1250), 4u);
    EXPECT_EQ(LengthInCodePage("Łąka", CodePageCp852), 4u);
    // "Ł" and "ą" take two bytes each, "k" and "a" one: 2+2+1+1 = 6.
    EXPECT_EQ(LengthInCodePage("Łąka", CodePageUtf8), 6u);
    EXPECT_EQ(LengthInCodePage("a😀b", CodePageWindows1250), 3u);
    // The emoji takes four bytes in UTF-8, so 1+4+1 = 6, but in a single-byte page it counts as
    // one character.
    EXPECT_EQ(LengthInCodePage("a😀b", CodePageUtf8), 6u);
    EXPECT_EQ(LengthInCodePage("", CodePageWindows1250), 0u);
}

TEST(CodePageTest, AsciiAndNulBytesAreKeptInEveryCodePage) {
    // The explicit length is needed because the constructor from a C string would stop at the NUL
    // after "id". The 15 bytes are 2+1+4+1+7.
    const std::string text("id\0name\tGmina 7", 15);
    for (const int page : {CodePageUtf8, CodePageWindows1250, CodePageWindows1252, CodePageCp852,
                           CodePageIso8859_2}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(DecodeFromCodePage(text, page), text);
        EXPECT_EQ(EncodeToCodePage(text, page), text);
        EXPECT_EQ(LengthInCodePage(text, page), text.size());
    }
    // Mixed with a non-ASCII byte the NUL still survives.
    const std::string mixed("\0\xB9", 2);
    // Three bytes: the NUL and the two bytes of "ą".
    EXPECT_EQ(DecodeFromCodePage(mixed, CodePageWindows1250), std::string("\0ą", 3));
    EXPECT_EQ(EncodeToCodePage(std::string("\0ą", 3), CodePageWindows1250), mixed);
}

// UTF-8 of a code point below U+10000.
std::string Utf8Of(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Covers the 1920 code points from U+0080 to U+07FF. It catches an encoder that puts a similar
// byte in place of a character the page lacks, since that byte would decode to something else.
TEST(CodePageTest, EveryTwoByteCharacterEncodesToTheByteThatDecodesToItOrAQuestionMark) {
    for (const int page : kSingleBytePages) {
        SCOPED_TRACE(page);
        for (char32_t cp = 0x80; cp < 0x800; ++cp) {
            const std::string ch = Utf8Of(cp);
            const std::string encoded = EncodeToCodePage(ch, page);
            // Stops at the first wrong size, as a broken table could otherwise report thousands of
            // failures.
            ASSERT_EQ(encoded.size(), 1u) << "U+" << std::hex << static_cast<int>(cp);
            // No character in this range is itself a question mark, so the mark can only mean that
            // the page lacks the character.
            if (encoded != "?") {
                EXPECT_EQ(DecodeFromCodePage(encoded, page), ch) << std::hex << int(cp);
            }
        }
    }
}

TEST(CodePageTest, TextsOfAnyLengthDecodeAsTheirBytesDoOneByOne) {
    // Around the length up to which a text is decoded on the stack, and far beyond.
    const std::string all = AllBytes();
    for (const int page : kSingleBytePages) {
        for (const size_t length :
             {size_t{1}, size_t{255}, size_t{256}, size_t{257}, size_t{3000}}) {
            SCOPED_TRACE(std::to_string(page) + " " + std::to_string(length));
            std::string bytes;
            std::string expected;
            for (size_t i = 0; i < length; ++i) {
                // 37 is odd, so the steps run through all 256 byte values before one repeats: 128,
                // 165, 202, 239, 20 and so on. Starting at 128 makes even the text of length 1 a
                // byte outside ASCII.
                const int b = static_cast<int>((i * 37 + 128) % 256);
                // Decoding the bytes singly gives the expected text, which ties long texts to the
                // per-byte results of the cases above.
                bytes += static_cast<char>(b);
                expected += DecodeFromCodePage(Byte(b), page);
            }
            EXPECT_EQ(DecodeFromCodePage(bytes, page), expected);
        }
    }
}

TEST(CodePageTest, EncodingIntoABufferGivesThePrefixOfTheEncodedText) {
    // ASCII, Polish letters, a three-byte character, one outside the code pages, malformed
    // sequences (a stray continuation byte, an overlong lead, a cut-off character at the end).
    const std::string text = "Zażółć 12 \xE2\x82\xAC \xE4\xB8\xAD \x80 \xC0\xAF gęś\xC5";
    for (const int page : {CodePageWindows1250, CodePageWindows1252, CodePageCp852,
                           CodePageIso8859_2, CodePageUtf8}) {
        SCOPED_TRACE(page);
        const std::string whole = EncodeToCodePage(text, page);
        // Runs from no room at all to two bytes more than needed, so it meets a cut at every
        // position as well as a buffer that is not filled.
        for (size_t capacity = 0; capacity <= whole.size() + 2; ++capacity) {
            // The extra byte past the capacity is a marker: if it is no longer '#', the encoder
            // has written too far.
            std::string buffer(capacity + 1, '#');
            const size_t n = EncodeToCodePageInto(text, page, buffer.data(), capacity);
            // Comparing with a byte prefix also fixes the returned count as the smaller of the
            // capacity and the full size. In UTF-8 the cut may fall inside a character, so the
            // buffer can end in part of one.
            EXPECT_EQ(buffer.substr(0, n), whole.substr(0, capacity)) << capacity;
            EXPECT_EQ(buffer[capacity], '#') << "written past the capacity " << capacity;
        }
    }
}

TEST(CodePageTest, UnsupportedCodePageIsTreatedAsWindows1250) {
    for (const int page : {CodePageUtf8, CodePageWindows1250, CodePageWindows1252, CodePageCp852,
                           CodePageIso8859_2}) {
        EXPECT_TRUE(IsSupportedCodePage(page)) << page;
    }
    for (const int page : kSingleBytePages)
        EXPECT_TRUE(IsSupportedCodePage(page)) << page;
    // Includes 0, the value CodePageFromName gives for an unknown name, so passing that result
    // straight on means working in Windows-1250. Negative numbers are accepted in the same way.
    for (const int page : {0, -1, 437, 866, 28593, 65000}) {
        SCOPED_TRACE(page);
        EXPECT_FALSE(IsSupportedCodePage(page));
        // 0xB9 and 0xB3 are "ą" and "ł" in Windows-1250. In CP852 and ISO-8859-2 the byte for "ą"
        // is another one, so the result shows which page was used.
        EXPECT_EQ(DecodeFromCodePage("\xB9\xB3", page), "ął");
        EXPECT_EQ(EncodeToCodePage("ął", page), "\xB9\xB3");
        EXPECT_EQ(LengthInCodePage("ął", page), 2u);
    }
}

}  // namespace
}  // namespace gis
