#pragma once

#include <string>
#include <string_view>

// Conversion between the program's UTF-8 and the code pages layer files are stored in.
//
// Single-byte code pages convert losslessly: every byte of a file decodes to one code point, and
// that code point encodes back to the same byte. A byte the code page leaves undefined (0x81 in
// Windows-1250, for instance) decodes to the code point of the same number (U+0081), which no
// defined byte of these code pages uses, so it survives a read and a write unchanged. Characters
// a code page cannot hold encode as '?'.
namespace gis {

inline constexpr int CodePageUtf8 = 65001;
inline constexpr int CodePageWindows1250 = 1250;
inline constexpr int CodePageWindows1252 = 1252;
inline constexpr int CodePageCp852 = 852;
inline constexpr int CodePageIso8859_2 = 28592;
inline constexpr int CodePageWindows1251 = 1251;
inline constexpr int CodePageWindows1253 = 1253;
inline constexpr int CodePageWindows1254 = 1254;
inline constexpr int CodePageWindows1255 = 1255;
inline constexpr int CodePageWindows1256 = 1256;
inline constexpr int CodePageWindows1257 = 1257;
inline constexpr int CodePageWindows1258 = 1258;
inline constexpr int CodePageIso8859_1 = 28591;
inline constexpr int CodePageIso8859_5 = 28595;
// ISO 8859-16 has no number of its own among Windows code pages; the next free one in the
// ISO 8859 row stands for it.
inline constexpr int CodePageIso8859_16 = 28606;

// The code page files are stored in when neither the layer nor the viewer names one.
inline constexpr int DefaultFileCodePage = CodePageWindows1250;

// True for the code pages this module converts (the constants above).
bool IsSupportedCodePage(int codePage);

// The code page a text names, as `.cpg` files and similar declarations write it: "UTF-8",
// "UTF8", "1250", "CP1250", "Windows-1250", "ANSI 1250", "ANSI_1250", "DOS852", "ISO-8859-2",
// "ISO8859_2", "8859-2", "88592" and the like, ignoring case and surrounding blanks. 0 when the
// text names no supported code page.
int CodePageFromName(std::string_view name);

// The name a `.cpg` file gives the code page: "UTF-8", the Windows number ("1250"), or
// "ISO-8859-n"; empty for an unsupported code page.
std::string CodePageName(int codePage);

// Bytes of a file in `codePage` to UTF-8. UTF-8 input is passed through unchanged.
// An unsupported code page is treated as Windows-1250.
std::string DecodeFromCodePage(std::string_view bytes, int codePage);

// Text that should be UTF-8 but may hold bytes of a Windows-1250 name (a file name from a
// Windows tree), as valid UTF-8: every malformed run's bytes taken as the Windows-1250
// characters they are; valid UTF-8 unchanged.
std::string Utf8FromMixed(std::string_view text);

// UTF-8 to the bytes of `codePage`. In a single-byte code page each malformed UTF-8 sequence (a
// byte that starts no character, or the valid start of a cut-off one) encodes as one '?'; for
// UTF-8 the bytes pass through unchanged. An unsupported code page is treated as Windows-1250.
std::string EncodeToCodePage(std::string_view utf8, int codePage);

// EncodeToCodePage(utf8, codePage) cut to its first `capacity` bytes, written at `out`
// without building a string; the number of bytes written.
size_t EncodeToCodePageInto(std::string_view utf8, int codePage, char* out, size_t capacity);

// The length of a UTF-8 text once stored in `codePage`: characters for a single-byte code page
// (a Polish letter counts one), bytes for UTF-8; always EncodeToCodePage(utf8, codePage).size().
size_t LengthInCodePage(std::string_view utf8, int codePage);

}  // namespace gis
