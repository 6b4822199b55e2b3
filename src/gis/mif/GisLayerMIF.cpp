#include "gis/mif/GisLayerMIF.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "gis/core/CodePage.h"
#include "gis/core/FileNames.h"
#include "gis/core/GisException.h"
#include "gis/core/GisValue.h"
#include "gis/core/NumberText.h"
#include "gis/core/RandomAccessFile.h"
#include "gis/core/TextCompare.h"
#include "gis/vector/GisCoordinateSystem.h"

namespace gis {

namespace {

constexpr size_t kMaxLineBytes = 16384;
constexpr size_t kBufferBytes = 1 << 20;
constexpr size_t kBufferPadding = 1;  // the byte 0 after the data
constexpr int kEllipseSteps = 90;

// ---- line reading ---------------------------------------------------------------------------

// Bytes that end a line (LF, NUL, 26) or are dropped from it (CR).
constexpr std::array<bool, 256> kLineStop = [] {
    std::array<bool, 256> stop{};
    stop['\n'] = stop['\r'] = stop[0] = stop[26] = true;
    return stop;
}();

// The first byte in [p, limit) that ends or is dropped from a line, or `limit`.
const char* FindLineStop(const char* p, const char* limit) {
    while (p < limit && !kLineStop[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

// Lines of a text file read through a buffer of its own. A line ends at LF, a byte 0 or a byte
// 26 (not part of it) or after its `maxLineBytes`th byte; CR is dropped wherever it stands.
class LineReader {
public:
    explicit LineReader(size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

    // Opens the file `path` (named `shownPath` in errors); throws 0030 when it cannot be
    // opened or is neither a regular file nor, where `pipeAllowed`, a named pipe (whose open
    // waits for its writer). A device would never end (/dev/zero) or never answer.
    void Open(const std::filesystem::path& path, const std::string& shownPath, bool pipeAllowed) {
        shownPath_ = shownPath;
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::file_type type = fs::status(path, ec).type();
        if (type != fs::file_type::regular && !(pipeAllowed && type == fs::file_type::fifo)) {
            // The reasons RandomAccessFile gives for a file it does not open.
            ThrowOpenError(type == fs::file_type::not_found   ? ENOENT
                           : type == fs::file_type::directory ? EISDIR
                           : ec                               ? ec.value()
                                                              : kNotRegularFileError);
        }
        in_.open(path, std::ios::binary);
        if (!in_.is_open())
            ThrowOpenError(errno);
        // One byte more for the 0 after the bytes read.
        buffer_ = std::make_unique<char[]>(kBufferBytes + kBufferPadding);
    }
    bool IsOpen() const { return in_.is_open(); }
    // Lines Next has returned so far.
    long long LinesRead() const { return linesRead_; }

    bool AtEnd() { return pos_ == length_ && !Fill(); }

    // The unread bytes of the buffer (refilled when it is used up; none at the end of the
    // file), followed by a byte 0, for callers that read a line of a known form in place.
    // Advance(n) takes n of them.
    std::string_view Peek() {
        if (pos_ == length_)
            Fill();
        return std::string_view(buffer_.get() + pos_, length_ - pos_);
    }
    void Advance(size_t bytes) { pos_ += bytes; }

    // The bytes that ended the line Next returned last, as they stand in the file: LF, CR LF,
    // a byte 0 or 26; empty for a line cut at the byte limit or ended by the end of the file.
    std::string_view LastLineEnd() const { return std::string_view(lineEnd_, lineEndLength_); }

    // The next line, valid until the next call; false when the file has no more bytes.
    bool Next(std::string_view& line) {
        if (pos_ == length_ && !Fill())
            return false;
        // Most lines lie wholly in the buffer and end in LF or CR LF: a view, nothing copied.
        const char* begin = buffer_.get() + pos_;
        const size_t available = length_ - pos_;
        const char* limit = begin + std::min(available, maxLineBytes_);
        const char* p = FindLineStop(begin, limit);
        ++linesRead_;
        if (p < limit) {
            const size_t run = static_cast<size_t>(p - begin);
            if (*p != '\r') {
                line = std::string_view(begin, run);
                pos_ += run + 1;
                SetLineEnd(*p, false);
                return true;
            }
            if (run + 1 < available && p[1] == '\n') {
                line = std::string_view(begin, run);
                pos_ += run + 2;
                SetLineEnd('\n', true);
                return true;
            }
        }
        ReadSlow(spill_);
        line = spill_;
        return true;
    }

private:
    // A line crossing the end of the buffer, holding a lone CR, or reaching the byte limit.
    void ReadSlow(std::string& line) {
        line.clear();
        lineEndLength_ = 0;
        bool afterCr = false;  // the byte before the one that ends the line was a CR
        for (;;) {
            if (pos_ == length_ && !Fill())
                return;
            const char* begin = buffer_.get() + pos_;
            const char* end = buffer_.get() + length_;
            const char* p = begin;
            while (p < end && !kLineStop[static_cast<unsigned char>(*p)])
                ++p;
            const size_t run = static_cast<size_t>(p - begin);
            const size_t room = maxLineBytes_ - line.size();
            if (run >= room) {
                line.append(begin, room);
                pos_ += room;
                return;
            }
            line.append(begin, run);
            pos_ += run;
            if (run != 0)
                afterCr = false;
            if (p == end)
                continue;
            ++pos_;
            if (*p != '\r') {
                SetLineEnd(*p, afterCr && *p == '\n');
                return;
            }
            afterCr = true;
        }
    }

    void SetLineEnd(char stop, bool afterCr) {
        lineEndLength_ = 0;
        if (afterCr)
            lineEnd_[lineEndLength_++] = '\r';
        lineEnd_[lineEndLength_++] = stop;
    }

    bool Fill() {
        if (!in_.is_open() || in_.eof())
            return false;
        in_.read(buffer_.get(), static_cast<std::streamsize>(kBufferBytes));
        // A read that fails (not the end of the file) must not pass for the end: the objects
        // after it would vanish without a word.
        if (in_.bad())
            throw GisException(GisError::FileMapping, shownPath_);
        length_ = static_cast<size_t>(in_.gcount());
        buffer_[length_] = 0;
        pos_ = 0;
        return length_ > 0;
    }

    [[noreturn]] void ThrowOpenError(int error) const {
        throw GisException::WithDetail(GisError::FileMapping, shownPath_, ", ",
                                       std::system_category().message(error), 0);
    }

    size_t maxLineBytes_;
    std::string shownPath_;
    long long linesRead_ = 0;
    std::ifstream in_;
    std::unique_ptr<char[]> buffer_;
    size_t pos_ = 0;
    size_t length_ = 0;
    std::string spill_;
    char lineEnd_[2] = {};
    size_t lineEndLength_ = 0;
};

// ---- text helpers ---------------------------------------------------------------------------

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char UpperChar(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The first position of `upperWord` in `line` with a..z taken as A..Z, or npos.
size_t FindUpper(std::string_view line, std::string_view upperWord) {
    for (size_t i = 0; i + upperWord.size() <= line.size(); ++i) {
        size_t k = 0;
        while (k < upperWord.size() && UpperChar(line[i + k]) == upperWord[k])
            ++k;
        if (k == upperWord.size())
            return i;
    }
    return std::string_view::npos;
}

// Which of the style keywords BRUSH, SYMBOL and PEN stand anywhere in `line` (a..z taken as
// A..Z), found in one pass.
struct StyleKeywords {
    bool brush = false;
    bool symbol = false;
    bool pen = false;
};

// The first letters of BRUSH, SYMBOL and PEN in either case: most bytes of a style line are
// passed over with one look-up.
constexpr std::array<bool, 256> kStyleInitial = [] {
    std::array<bool, 256> initial{};
    for (const char c : std::string_view("BSPbsp"))
        initial[static_cast<unsigned char>(c)] = true;
    return initial;
}();

StyleKeywords FindStyleKeywords(std::string_view line) {
    StyleKeywords found;
    const auto at = [line](size_t i, std::string_view upperWord) {
        if (i + upperWord.size() > line.size())
            return false;
        for (size_t k = 1; k < upperWord.size(); ++k) {
            if (UpperChar(line[i + k]) != upperWord[k])
                return false;
        }
        return true;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        if (!kStyleInitial[static_cast<unsigned char>(line[i])])
            continue;
        switch (UpperChar(line[i])) {
            case 'B':
                found.brush = found.brush || at(i, "BRUSH");
                break;
            case 'S':
                found.symbol = found.symbol || at(i, "SYMBOL");
                break;
            case 'P':
                found.pen = found.pen || at(i, "PEN");
                break;
            default:
                break;
        }
    }
    return found;
}

// A line of two words separated by spaces or tabs, with nothing the full word split would
// change (no quotes, no other control characters): 0..3 words (3 meaning more than two), or
// -1 when the full split must decide.
int PlainTwoWords(std::string_view line, std::string_view& first, std::string_view& second) {
    int words = 0;
    size_t i = 0;
    const size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == n)
            return words;
        const size_t start = i;
        while (i < n && line[i] != ' ' && line[i] != '\t') {
            const char c = line[i];
            if (static_cast<unsigned char>(c) < 32 || c == '"' || c == '\'')
                return -1;
            ++i;
        }
        if (words == 2)
            return 3;
        (words == 0 ? first : second) = line.substr(start, i - start);
        ++words;
    }
}

// Texts rebuilt while splitting a line (values whose doubled quotes are undone), valid until the
// pool is cleared; their memory is kept for the next line.
class TextPool {
public:
    void Clear() { used_ = 0; }
    std::string& Add() {
        if (used_ == texts_.size())
            texts_.emplace_back();  // a deque: the texts already handed out stay where they are
        std::string& text = texts_[used_++];
        text.clear();
        return text;
    }

private:
    std::deque<std::string> texts_;
    size_t used_ = 0;
};

// Splits into words by a set of separators (runs give no empty words). Each word is trimmed; a
// word enclosed in a pair of the same quote loses it, and doubled quotes of that kind inside
// become single. Views point into `line` or into `scratch`, which the call clears.
class WordSplitter {
public:
    explicit WordSplitter(std::string_view separators) {
        for (char c : separators)
            isSeparator_[static_cast<unsigned char>(c)] = true;
    }

    void Split(std::string_view line, std::vector<std::string_view>& words,
               TextPool& scratch) const {
        words.clear();
        scratch.Clear();
        line = Trim(line);
        size_t i = 0;
        const size_t n = line.size();
        while (i < n) {
            while (i < n && isSeparator_[static_cast<unsigned char>(line[i])])
                ++i;
            if (i == n)
                break;
            const size_t start = i;
            while (i < n && !isSeparator_[static_cast<unsigned char>(line[i])])
                ++i;
            std::string_view word = Trim(line.substr(start, i - start));
            if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') &&
                word.back() == word.front()) {
                const char quote = word.front();
                word = word.substr(1, word.size() - 2);
                const char pair[2] = {quote, quote};
                if (word.find(std::string_view(pair, 2)) != std::string_view::npos) {
                    std::string& undoubled = scratch.Add();
                    for (size_t k = 0; k < word.size(); ++k) {
                        undoubled += word[k];
                        if (word[k] == quote && k + 1 < word.size() && word[k + 1] == quote)
                            ++k;
                    }
                    word = undoubled;
                }
            }
            words.push_back(word);
        }
    }

private:
    std::array<bool, 256> isSeparator_{};
};

const WordSplitter& SpaceTab() {
    static const WordSplitter splitter(" \t");
    return splitter;
}

// The first `c` in [p, end), or `end`.
const char* FindByte(const char* p, const char* end, char c) {
    const void* found = std::memchr(p, c, static_cast<size_t>(end - p));
    return found != nullptr ? static_cast<const char*>(found) : end;
}

// Splits values separated by `delimiter`, a double quote protecting a value (a doubled one
// inside stands for one). A character after a value that is neither white space nor the
// delimiter (a space delimiter excepted) makes the whole line yield nothing. A quoted value
// without its closing quote runs to the end of the line; the answer is then the offset in `line`
// of its first character (after the quote), else npos.
size_t DelimitedSplit(std::string_view line, char delimiter, std::vector<std::string_view>& values,
                      TextPool& scratch) {
    values.clear();
    scratch.Clear();
    size_t open = std::string_view::npos;
    const auto isSpace = [delimiter](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 1 && u <= 32 && !(c == '\t' && delimiter == '\t');
    };
    const char* const begin = line.data();
    const char* const end = begin + line.size();
    const char* p = begin;
    while (p < end && isSpace(*p))
        ++p;
    while (p < end) {
        std::string_view value;
        if (*p == '"') {
            const char* const valueStart = ++p;
            const char* valueEnd = end;
            std::string* rebuilt = nullptr;  // only when doubled quotes must be undone
            for (;;) {
                const char* const segment = p;
                const char* const q = FindByte(p, end, '"');
                if (q == end || q + 1 == end || q[1] != '"') {
                    // A missing closing quote lets the value run to the end of the line.
                    valueEnd = q;
                    if (q == end)
                        open = static_cast<size_t>(valueStart - begin);
                    if (rebuilt)
                        rebuilt->append(segment, valueEnd);
                    p = q == end ? end : q + 1;
                    break;
                }
                if (!rebuilt)
                    rebuilt = &scratch.Add();
                rebuilt->append(segment, q + 1);
                p = q + 2;
            }
            value = rebuilt
                        ? Trim(*rebuilt)
                        : std::string_view(valueStart, static_cast<size_t>(valueEnd - valueStart));
        } else {
            const char* const stop = FindByte(p, end, delimiter);
            const char* last = stop;
            while (last > p && isSpace(last[-1]))
                --last;
            value = std::string_view(p, static_cast<size_t>(last - p));
            p = stop;
        }
        values.push_back(value);
        while (p < end && isSpace(*p))
            ++p;
        if (p == end)
            break;
        if (*p == delimiter) {
            if (p == end - 1)
                values.emplace_back();
            ++p;
            while (p < end && isSpace(*p))
                ++p;
            continue;
        }
        if (delimiter != ' ') {
            values.clear();
            return std::string_view::npos;
        }
    }
    return open;
}

// Whether `text` from `from` on holds a closing double quote: one not doubled (a quote at the
// end of the text closes too), read as DelimitedSplit reads it.
bool HasClosingQuote(std::string_view text, size_t from) {
    for (size_t q = text.find('"', from); q != std::string_view::npos; q = text.find('"', q + 2)) {
        if (q + 1 == text.size() || text[q + 1] != '"')
            return true;
    }
    return false;
}

// ---- numbers ----------------------------------------------------------------------------------

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// "[-]digits[.digits]" with at most 15 digits: the digits are exact in a double and so is the
// power of ten, so one division gives the correctly rounded value.
bool ParsePlainDecimal(std::string_view text, double& value) {
    const char* p = text.data();
    const char* end = p + text.size();
    const bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    std::uint64_t mantissa = 0;
    int digits = 0;
    int fraction = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
        if (++digits > 15)
            return false;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && *p >= '0' && *p <= '9') {
            mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
            ++fraction;
            if (++digits > 15)
                return false;
        }
    }
    if (p != end || digits == 0)
        return false;
    value = static_cast<double>(mantissa) / kPowersOfTen[fraction];
    if (negative)
        value = -value;
    return true;
}

// A number of the common form "[-]digits[.digits]": digits on both sides of a point, 15 digits
// at most, so that the digits are exact in a double and so is the power of ten.
struct PlainNumber {
    std::uint64_t digits = 0;  // all digits, the point left out
    size_t fraction = 0;       // how many of them stand after the point
    bool negative = false;

    // The correctly rounded value (one division of exact values), as ParsePlainDecimal and
    // TextToFloat give it.
    double Value() const {
        const double value = static_cast<double>(digits) / kPowersOfTen[fraction];
        return negative ? -value : value;
    }
};

// Appends the digits at `p` to `digits`, two at a time where it can: the end of them. With
// `Bounded` false the digits must be followed by a byte that is no digit (`end` is not read).
template <bool Bounded>
[[gnu::always_inline]] inline const char* TakeDigits(const char* p, const char* end,
                                                     std::uint64_t& digits) {
    const auto digitAt = [end](const char* at) -> unsigned {
        if (Bounded && at >= end)
            return 10;
        return static_cast<unsigned>(static_cast<unsigned char>(*at)) - '0';
    };
    for (;;) {
        const unsigned first = digitAt(p);
        if (first > 9)
            return p;
        const unsigned second = digitAt(p + 1);
        if (second > 9) {
            digits = digits * 10 + first;
            return p + 1;
        }
        digits = digits * 100 + (first * 10 + second);
        p += 2;
    }
}

// The number of the common form at `p`: its end, or null when the bytes there do not start
// with that form or go on with more digits. With `Bounded` false the text must be followed by
// a byte that is no digit and no point (the scan does not look at `end`).
template <bool Bounded>
[[gnu::always_inline]] inline const char* ScanPlainNumber(const char* p, const char* end,
                                                          PlainNumber& number) {
    number.negative = (!Bounded || p < end) && *p == '-';
    if (number.negative)
        ++p;
    std::uint64_t digits = 0;
    const char* afterWhole = TakeDigits<Bounded>(p, end, digits);
    size_t count = static_cast<size_t>(afterWhole - p);
    if (count == 0)
        return nullptr;
    p = afterWhole;
    size_t fraction = 0;
    if ((!Bounded || p < end) && *p == '.') {
        ++p;
        const char* afterFraction = TakeDigits<Bounded>(p, end, digits);
        fraction = static_cast<size_t>(afterFraction - p);
        if (fraction == 0)
            return nullptr;
        count += fraction;
        p = afterFraction;
    }
    // More digits may have wrapped the sum; they are left to the general rules.
    if (count > 15)
        return nullptr;
    number.digits = digits;
    number.fraction = fraction;
    return p;
}

template <bool Bounded>
[[gnu::always_inline]] inline const char* ScanPlainNumber(const char* p, const char* end,
                                                          double& value) {
    PlainNumber number;
    p = ScanPlainNumber<Bounded>(p, end, number);
    if (p != nullptr)
        value = number.Value();
    return p;
}

bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// A vertex line "x y" of two numbers of the common form (ScanPlainNumber) between spaces or
// tabs, ended by LF or CR LF, read in place from the bytes [p, end), after which stands a byte 0
// (LineReader::Peek): the length of the line with its end, or 0 for a line of any other form,
// one that runs past `end` or one as long as the byte limit of a line (the general reading then
// decides).
size_t PlainVertexLine(const char* const begin, const char* const end, Point2D& vertex) {
    const char* p = begin;
    while (IsSpaceOrTab(*p))
        ++p;
    p = ScanPlainNumber<false>(p, end, vertex.X);
    if (p == nullptr || !IsSpaceOrTab(*p))
        return 0;
    while (IsSpaceOrTab(*p))
        ++p;
    p = ScanPlainNumber<false>(p, end, vertex.Y);
    if (p == nullptr)
        return 0;
    while (IsSpaceOrTab(*p))
        ++p;
    const size_t length = static_cast<size_t>(p - begin);
    if (p >= end || length >= kMaxLineBytes)
        return 0;
    if (*p == '\n')
        return length + 1;
    if (*p == '\r' && p + 1 < end && p[1] == '\n')
        return length + 2;
    return 0;
}

// A decimal number with "." or "," as separator (the thread's adaptive rule), no locale.
std::optional<double> ParseNumber(std::string_view text) {
    text = Trim(text);
    if (text.empty())
        return std::nullopt;
    double value = 0;
    if (ParsePlainDecimal(text, value))
        return value;
    const char first = text[0];
    const char second = text.size() > 1 ? text[1] : '\0';
    const bool plainStart = (first >= '0' && first <= '9') || first == '.' ||
                            (first == '-' && ((second >= '0' && second <= '9') || second == '.'));
    if (plainStart) {
        const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && stop == text.data() + text.size())
            return value;
    }
    return TextToFloat(text);
}

std::optional<int> ParseInteger(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A fault inside an object or a Columns clause; Open reports it as 0090 with the line number.
struct StructureError {};

double Number(std::string_view text) {
    if (auto v = ParseNumber(text))
        return *v;
    throw StructureError{};
}

int Integer(std::string_view text) {
    if (auto v = ParseInteger(text))
        return *v;
    throw StructureError{};
}

std::string_view Word(const std::vector<std::string_view>& words, size_t index) {
    return index < words.size() ? words[index] : std::string_view();
}

std::string ReplaceBackslashN(std::string text) {
    // Most texts hold no backslash: one plain pass tells.
    size_t at = 0;
    while (at < text.size() && text[at] != '\\')
        ++at;
    while ((at = text.find("\\n", at)) != std::string::npos) {
        text.replace(at, 2, "\r");
        ++at;
    }
    return text;
}

// ---- code pages and values --------------------------------------------------------------------

// The code page a Charset clause names (the names are the format's own, any case); 0 for
// Neutral, for a name of a code page not converted here, and for any other text.
int CodePageOfCharset(std::string_view name) {
    struct Charset {
        std::string_view name;
        int codePage;
    };
    static constexpr Charset kCharsets[] = {
        {"WindowsLatin2", CodePageWindows1250},
        {"WindowsLatin1", CodePageWindows1252},
        {"WindowsCyrillic", CodePageWindows1251},
        {"WindowsGreek", CodePageWindows1253},
        {"WindowsTurkish", CodePageWindows1254},
        {"WindowsHebrew", CodePageWindows1255},
        {"WindowsArabic", CodePageWindows1256},
        {"WindowsBalticRim", CodePageWindows1257},
        {"WindowsVietnamese", CodePageWindows1258},
        {"ISO8859_1", CodePageIso8859_1},
        {"ISO8859_2", CodePageIso8859_2},
        {"ISO8859_5", CodePageIso8859_5},
        {"ISO8859_16", CodePageIso8859_16},
        {"CodePage852", CodePageCp852},
        {"UTF-8", CodePageUtf8},
    };
    for (const Charset& charset : kCharsets) {
        if (EqualsIgnoreCaseAscii(name, charset.name))
            return charset.codePage;
    }
    return 0;
}

// The digits of `text` from `at` on, `count` of them, as a number; -1 when one is no digit.
int DigitsAt(std::string_view text, size_t at, size_t count) {
    int value = 0;
    for (size_t k = at; k < at + count; ++k) {
        const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(text[k])) - '0';
        if (digit > 9)
            return -1;
        value = value * 10 + static_cast<int>(digit);
    }
    return value;
}

// A date of a .mid row: "yyyymmdd" as the format writes it, or three numbers with a separator
// as other writers put them (day and month of one or two digits, the year of four):
// - "yyyy/mm/dd", "yyyy-mm-dd", "yyyy.mm.dd": the year first;
// - "dd.mm.yyyy", "dd-mm-yyyy": the day first, as these separators are used;
// - "dd/mm/yyyy" and "mm/dd/yyyy" cannot be told apart by their form: a first number above 12
//   is a day, a second one above 12 is a day; when both are 12 or less the date is only
//   certain if they are equal, otherwise there is none.
// Nothing for any other text and for a date that does not exist.
std::optional<GisDate> MidDate(std::string_view value) {
    if (value.size() == 8 && DigitsAt(value, 0, 8) >= 0) {
        const GisDate date{DigitsAt(value, 0, 4), DigitsAt(value, 4, 2), DigitsAt(value, 6, 2)};
        if (date.IsValid())
            return date;
        return std::nullopt;
    }
    // Three runs of digits and the two separators between them.
    int numbers[3] = {};
    size_t lengths[3] = {};
    char separator = 0;
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t start = at;
        while (at < value.size() && value[at] >= '0' && value[at] <= '9')
            ++at;
        lengths[i] = at - start;
        if (lengths[i] == 0 || lengths[i] > 4)
            return std::nullopt;
        numbers[i] = DigitsAt(value, start, lengths[i]);
        if (i == 2)
            break;
        if (at == value.size() || (separator != 0 && value[at] != separator))
            return std::nullopt;
        separator = value[at++];
    }
    if (at != value.size() || (separator != '/' && separator != '-' && separator != '.'))
        return std::nullopt;
    GisDate date;
    if (lengths[0] == 4 && lengths[1] <= 2 && lengths[2] <= 2) {
        date = {numbers[0], numbers[1], numbers[2]};
    } else if (lengths[2] == 4 && lengths[0] <= 2 && lengths[1] <= 2) {
        const bool dayFirst = separator != '/' || numbers[0] > 12 || numbers[0] == numbers[1];
        const bool monthFirst = separator == '/' && numbers[1] > 12;
        if (dayFirst == monthFirst)
            return std::nullopt;  // both above 12, or a '/' date whose order is not certain
        date = dayFirst ? GisDate{numbers[2], numbers[1], numbers[0]}
                        : GisDate{numbers[2], numbers[0], numbers[1]};
    } else {
        return std::nullopt;
    }
    if (!date.IsValid())
        return std::nullopt;
    return date;
}

// A Time value "hhmmss" or "hhmmssmmm" (as the format writes it) as "hh:mm:ss"; a DateTime
// value "yyyymmddhhmmss" or "yyyymmddhhmmssmmm" as "yyyy/mm/dd hh:mm:ss" (the milliseconds are
// left out). Nothing for a value of another form or one that names no moment.
std::optional<std::string> MidTimeText(std::string_view value, bool withDate) {
    const size_t time = withDate ? 8 : 0;
    if (value.size() != time + 6 && value.size() != time + 9)
        return std::nullopt;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    if (withDate &&
        !GisDate{DigitsAt(value, 0, 4), DigitsAt(value, 4, 2), DigitsAt(value, 6, 2)}.IsValid())
        return std::nullopt;
    if (DigitsAt(value, time, 2) > 23 || DigitsAt(value, time + 2, 2) > 59 ||
        DigitsAt(value, time + 4, 2) > 59)
        return std::nullopt;
    std::string text;
    if (withDate) {
        text.append(value.substr(0, 4)).append("/").append(value.substr(4, 2));
        text.append("/").append(value.substr(6, 2)).append(" ");
    }
    text.append(value.substr(time, 2)).append(":").append(value.substr(time + 2, 2));
    text.append(":").append(value.substr(time + 4, 2));
    return text;
}

// ---- the reading pass -------------------------------------------------------------------------

// What a Columns entry's values become: its field (-1 for a type that gives none) and, for
// the string fields of Time and DateTime columns, the form their text is rewritten in.
enum class ColumnForm : std::uint8_t { Plain, Time, DateTime };
struct Column {
    int field = -1;
    ColumnForm form = ColumnForm::Plain;
};

class MifReader {
public:
    // `codePage` decodes both files; unless `codePageIsExplicit`, a Charset clause naming a
    // code page replaces it from that clause on.
    MifReader(GisLayerMIF& layer, int codePage, bool codePageIsExplicit)
        : layer_(layer), codePage_(codePage), codePageIsExplicit_(codePageIsExplicit) {}

    void Run(const std::string& mifPath) {
        path_ = mifPath;
        // A .mif may be a named pipe fed by another program: its open waits for the writer.
        mif_.Open(ResolveFileName(mifPath), mifPath, true);
        // A .mid that is there but cannot be read (no permission, a pipe, a device, a link to
        // nothing) fails the layer: its objects must not pass for ones without attributes.
        const std::filesystem::path asked =
            std::filesystem::path(mifPath).replace_extension(".mid");
        const std::filesystem::path midPath = ResolveFileName(asked);
        std::error_code ec;
        if (std::filesystem::symlink_status(midPath, ec).type() !=
            std::filesystem::file_type::not_found) {
            midPath_ = midPath.string();
            mid_.Open(midPath, midPath_, false);
        }

        // The clause line is kept while its object reads the lines after it.
        std::string line;
        std::string_view next;
        while (NextLine(next)) {
            line.assign(next);
            SpaceTab().Split(line, words_, scratch_);
            if (words_.empty())
                continue;
            Dispatch(line);
        }
        CheckCompleteness(asked);
    }

    // Lines for the log about what the layer was read without.
    std::vector<std::string> TakeWarnings() { return std::move(warnings_); }

private:
    // What the pass cannot tell by itself: a .mif of no layer at all (empty, or cut before its
    // Data clause) and one cut between objects, whose .mid rows outlast its objects, fail; a
    // missing .mid is said.
    void CheckCompleteness(const std::filesystem::path& askedMid) {
        if (!seenData_ && layer_.GetLastUid() == 0)
            throw GisException(GisError::FileCorrupted, path_);
        if (mid_.IsOpen()) {
            // One empty line after the last row is no row.
            long long surplus = 0;
            std::string_view row;
            while (mid_.Next(row)) {
                if (!Trim(row).empty() || ++surplus > 1)
                    throw GisException(GisError::FileCorrupted, path_);
            }
        } else if (!columnFields_.empty() && layer_.GetLastUid() > 0) {
            warnings_.push_back("Uwaga: brak pliku " + QuotedName(askedMid.string()) +
                                ": obiekty dodano bez atrybutów");
        }
    }

    static std::string QuotedName(const std::string& path) { return "„" + path + "”"; }

    // ---- lines ----
    bool AtEnd() { return !hasPending_ && mif_.AtEnd(); }

    // The next .mif line (a line handed back by UnreadLine first), valid until the next read;
    // false at the end of the file.
    bool NextLine(std::string_view& line) {
        if (hasPending_) {
            hasPending_ = false;
            pendingHeld_.swap(pending_);
            line = pendingHeld_;
            return true;
        }
        if (!mif_.Next(line))
            return false;
        ++lineNumber_;
        return true;
    }
    // The next line, or an empty one at the end of the file.
    std::string_view ReadLine() {
        std::string_view line;
        NextLine(line);
        return line;
    }
    // The line is read again by the next NextLine (and not counted again).
    void UnreadLine(std::string_view line) {
        pending_.assign(line);
        hasPending_ = true;
    }

    // Reads the next line as a vertex "x y"; false (the line is used up) for any other number
    // of words. Throws StructureError for words that are no numbers.
    bool ReadVertex(Point2D& vertex) {
        if (!hasPending_) {
            const std::string_view bytes = mif_.Peek();
            if (const size_t taken =
                    bytes.empty()
                        ? 0
                        : PlainVertexLine(bytes.data(), bytes.data() + bytes.size(), vertex)) {
                mif_.Advance(taken);
                ++lineNumber_;
                return true;
            }
        }
        return ReadVertexLine(vertex);
    }
    // ReadVertex of up to `count` lines into vertices_ while they are of the common form
    // (PlainVertexLine) and lie in the buffer: how many were read.
    int ReadPlainVertices(int count) {
        if (hasPending_)
            return 0;
        int read = 0;
        while (read < count) {
            const std::string_view bytes = mif_.Peek();
            if (bytes.empty())
                break;
            const char* const begin = bytes.data();
            const char* const end = begin + bytes.size();
            const char* p = begin;
            const int before = read;
            while (read < count) {
                // The vertex stays in registers on the common way; only the general reading
                // goes through memory.
                Point2D vertex;
                const size_t taken = PlainVertexLine(p, end, vertex);
                if (taken == 0)
                    break;
                vertices_.push_back(Point2D{vertex.X, vertex.Y});
                p += taken;
                ++read;
            }
            mif_.Advance(static_cast<size_t>(p - begin));
            lineNumber_ += read - before;
            if (p != end)
                break;  // a line of another form, or one running past the buffer
        }
        return read;
    }

    // ReadVertex of a line of any form.
    [[gnu::noinline]] bool ReadVertexLine(Point2D& vertex) {
        const std::string_view line = ReadLine();
        std::string_view x, y;
        int words = PlainTwoWords(line, x, y);
        if (words < 0) {
            SpaceTab().Split(line, vertexWords_, vertexScratch_);
            words = static_cast<int>(vertexWords_.size());
            if (words == 2) {
                x = vertexWords_[0];
                y = vertexWords_[1];
            }
        }
        if (words != 2)
            return false;
        vertex = {Number(x), Number(y)};
        return true;
    }

    [[noreturn]] void ThrowStructure() const {
        throw GisException(GisError::FileStructure, path_, lineNumber_);
    }

    std::string Decode(std::string_view bytes) const {
        if (IsAscii(bytes))
            return std::string(bytes);
        return DecodeFromCodePage(bytes, codePage_);
    }

    // Decode with "\n" standing for a line break. Decoding neither makes nor takes backslashes,
    // so a text without one in its bytes has none to replace.
    std::string DecodeText(std::string_view bytes) const {
        std::string text = DecodeFromCodePage(bytes, codePage_);
        if (bytes.find('\\') == std::string_view::npos)
            return text;
        return ReplaceBackslashN(std::move(text));
    }

    static bool Is(std::string_view word, std::string_view keyword) {
        return EqualsIgnoreCaseAscii(word, keyword);
    }

    // ---- main pass ----
    // The clauses a line's first word names (a..z taken as A..Z).
    enum class Clause {
        Other,
        Delimiter,
        Charset,
        CoordSys,
        Columns,
        Region,
        Rect,
        PLine,
        Line,
        Ellipse,
        Point,
        Text,
        Arc,
        Multipoint,
        Collection,
        None,
        Data,
        Angle,
        Justify,
        Font,
    };

    // The clause of a line's first word: one comparison or a few, by its first letter.
    static Clause ClauseOf(std::string_view key) {
        if (key.empty())
            return Clause::Other;
        const auto either = [key](std::string_view keyword, Clause clause) {
            return Is(key, keyword) ? clause : Clause::Other;
        };
        switch (UpperChar(key.front())) {
            case 'A':
                return key.size() == 3 ? either("Arc", Clause::Arc)
                                       : either("Angle", Clause::Angle);
            case 'C':
                if (Is(key, "CoordSys"))
                    return Clause::CoordSys;
                if (Is(key, "Columns"))
                    return Clause::Columns;
                if (Is(key, "Charset"))
                    return Clause::Charset;
                return either("Collection", Clause::Collection);
            case 'D':
                return key.size() == 4 ? either("Data", Clause::Data)
                                       : either("Delimiter", Clause::Delimiter);
            case 'E':
                return either("Ellipse", Clause::Ellipse);
            case 'F':
                return either("Font", Clause::Font);
            case 'J':
                return either("Justify", Clause::Justify);
            case 'L':
                return either("Line", Clause::Line);
            case 'M':
                return either("Multipoint", Clause::Multipoint);
            case 'N':
                return either("none", Clause::None);
            case 'P':
                return key.size() == 5 && UpperChar(key[1]) == 'L' ? either("PLine", Clause::PLine)
                                                                   : either("Point", Clause::Point);
            case 'R':
                if (Is(key, "Region"))
                    return Clause::Region;
                return Is(key, "Rect") || Is(key, "RoundRect") ? Clause::Rect : Clause::Other;
            case 'T':
                return either("Text", Clause::Text);
            default:
                return Clause::Other;
        }
    }

    // Header and object clauses go by the first word; any other line is a style or option
    // clause, where the first matching test wins (the order matters for lines that hold
    // several keywords).
    void Dispatch(const std::string& line) {
        const Clause clause = ClauseOf(words_[0]);
        switch (clause) {
            case Clause::Delimiter:
                SetDelimiter(line);
                return;
            case Clause::Charset:
                SetCharset(Word(words_, 1));
                return;
            case Clause::CoordSys:
                layer_.SetCS(GisCoordinateSystem::FromDefinition(Decode(line)));
                return;
            case Clause::Columns:
                Translated([&] { ReadColumns(); });
                return;
            case Clause::Collection:
                ReadCollection();
                return;
            case Clause::None:
                ReadObjectWithoutGeometry();
                return;
            case Clause::Data:
                seenData_ = true;
                current_ = nullptr;
                return;
            default:
                break;
        }
        if (const std::optional<bool> completed = ReadObject(clause, line)) {
            // Outside the translation: a value its field cannot take keeps its own error.
            if (*completed)
                ReadAttributeRow();
            return;
        }
        const StyleKeywords style = FindStyleKeywords(line);
        if (style.brush) {
            StyleClause(line, "BRUSH", 2);
        } else if (style.symbol) {
            StyleClause(line, "SYMBOL", 3);
        } else if (clause == Clause::Angle) {
            if (current_ != nullptr && !ParseNumber(Word(words_, 1)))
                ThrowStructure();
        } else if (clause == Clause::Justify) {
            // Label alignment: display only.
        } else if (style.pen) {
            StyleClause(line, "PEN", 3);
        } else if (clause == Clause::Font) {
            FontClause(line);
        } else {
            CheckStrayLine();
            current_ = nullptr;
        }
    }

    // A line of no clause that belongs to something the counts did not take in: after the
    // Data clause a count or vertex of no object (a ring or point count that says too few),
    // between the columns and Data a column the Columns count leaves out. Either would be lost
    // without a word.
    void CheckStrayLine() const {
        if (seenData_) {
            if (ParseNumber(words_[0]))
                ThrowStructure();
            return;
        }
        if (columnsRead_) {
            const std::string_view key = words_[0];
            if (!Is(key, "Version") && !Is(key, "Unique") && !Is(key, "Index") &&
                !Is(key, "Transform"))
                ThrowStructure();
        }
    }

    // Whether the first word of `line` starts a clause of its own (an object, a style or
    // option line, a header clause): a count that reaches it ran past its object.
    bool StartsClause(std::string_view line) {
        SpaceTab().Split(line, vertexWords_, vertexScratch_);
        if (vertexWords_.empty())
            return false;
        const std::string_view key = vertexWords_[0];
        return ClauseOf(key) != Clause::Other || IsSectionOption(key);
    }

    // The object of an object clause, read in the translation: whether it takes its .mid row;
    // nothing for a clause that names no object.
    std::optional<bool> ReadObject(Clause clause, const std::string& line) {
        switch (clause) {
            case Clause::Region:
                return Translated([&] { return ReadRegion(); });
            case Clause::Rect:
                return Translated([&] { return ReadRect(Is(words_[0], "RoundRect")); });
            case Clause::PLine:
                return Translated([&] { return ReadPLine(); });
            case Clause::Line:
                return Translated([&] { return ReadLineObject(); });
            case Clause::Ellipse:
                return Translated([&] { return ReadEllipse(); });
            case Clause::Point:
                return Translated([&] { return ReadPoint(); });
            case Clause::Text:
                return Translated([&] { return ReadText(line); });
            case Clause::Arc:
                return Translated([&] { return ReadArc(line); });
            case Clause::Multipoint:
                return Translated([&] { return ReadMultipoint(); });
            default:
                return std::nullopt;
        }
    }

    // Runs an object or Columns reader; any fault inside becomes 0090 at the current line.
    template <typename F>
    auto Translated(F&& reader) -> decltype(reader()) {
        try {
            return reader();
        } catch (const StructureError&) {
            ThrowStructure();
        } catch (const GisException& e) {
            // A file that cannot be read is said as such, not as a fault of its content.
            if (e.Code() == GisError::FileMapping)
                throw;
            ThrowStructure();
        } catch (const std::exception&) {
            ThrowStructure();
        }
    }

    // Charset "<name>": the code page of both files from here on, unless the layer names one
    // itself. Neutral, and names of code pages not converted here, leave it as it is.
    void SetCharset(std::string_view name) {
        if (codePageIsExplicit_)
            return;
        if (const int codePage = CodePageOfCharset(name))
            codePage_ = codePage;
    }

    void SetDelimiter(std::string_view line) {
        // Delimiter "<c>": the character between the quotes, also a space or a tab, which the
        // word split would take apart.
        std::string_view rest = Trim(line);
        rest = Trim(rest.substr(std::min(rest.size(), std::string_view("Delimiter").size())));
        if (rest.size() >= 3 && (rest[0] == '"' || rest[0] == '\'') && rest[2] == rest[0]) {
            delimiter_ = rest[1];
            return;
        }
        const std::string_view word = Word(words_, 1);
        if (!word.empty())
            delimiter_ = word[0];
    }

    // ---- Columns ----
    void ReadColumns() {
        static const WordSplitter columnSplitter(" \t(),");
        const int count = Integer(Word(words_, 1));
        std::vector<std::string_view> words;
        TextPool scratch;
        // Bounded by the lines there are, not by the count; a count that runs past the end of
        // the file or into the Data clause says more columns than there are.
        columnFields_.clear();
        for (int i = 0; i < count; ++i) {
            if (AtEnd())
                throw StructureError{};
            columnSplitter.Split(ReadLine(), words, scratch);
            columnFields_.push_back(Column{});
            if (words.empty())
                continue;
            // A column may well be named Data; the clause has no type after it.
            if (words.size() == 1 && Is(words[0], "Data"))
                throw StructureError{};
            const std::string name = Decode(words[0]);
            const std::string_view type = Word(words, 1);
            const int width = words.size() > 2 ? Integer(words[2]) : 0;
            const int decimals = words.size() > 3 ? Integer(words[3]) : 0;
            if (Is(type, "Char")) {
                layer_.AddField(name, gisFieldTypeString, width, 0);
            } else if (Is(type, "Integer")) {
                // Room for every value of the type with its sign: -2147483648, -32768 and
                // -9223372036854775808.
                layer_.AddField(name, gisFieldTypeNumber, 11, 0);
            } else if (Is(type, "Smallint")) {
                layer_.AddField(name, gisFieldTypeNumber, 6, 0);
            } else if (Is(type, "Decimal")) {
                layer_.AddField(name, gisFieldTypeNumber, width, decimals);
            } else if (Is(type, "Float")) {
                layer_.AddField(name, gisFieldTypeFloat, 20, 5);
            } else if (Is(type, "Logical")) {
                layer_.AddField(name, gisFieldTypeBoolean, 1, 0);
            } else if (Is(type, "Date")) {
                layer_.AddField(name, gisFieldTypeDate, 8, 0);
            } else if (Is(type, "LargeInt")) {
                layer_.AddField(name, gisFieldTypeNumber, 20, 0);
            } else if (Is(type, "Time")) {
                layer_.AddField(name, gisFieldTypeString, 8, 0);
                columnFields_.back().form = ColumnForm::Time;
            } else if (Is(type, "DateTime")) {
                layer_.AddField(name, gisFieldTypeString, 19, 0);
                columnFields_.back().form = ColumnForm::DateTime;
            } else {
                continue;
            }
            columnFields_.back().field = layer_.FieldCount() - 1;
        }
        if (layer_.FindField("MIF_LINE") < 0) {
            layer_.AddField("MIF_LINE", gisFieldTypeNumber, 5, 0);
        }
        if (layer_.FindField("MIF_SYMBOL") < 0) {
            layer_.AddField("MIF_SYMBOL", gisFieldTypeNumber, 5, 0);
        }
        if (layer_.FindField("MIF_LABEL") < 0) {
            layer_.AddField("MIF_LABEL", gisFieldTypeString, 1, 0);
        }
        lineField_ = layer_.FindField("MIF_LINE");
        symbolField_ = layer_.FindField("MIF_SYMBOL");
        labelField_ = layer_.FindField("MIF_LABEL");
        columnsRead_ = true;
    }

    // ---- objects ----
    // A new shape of the layer in an edit batch (level 2: the layer learns its box at Unlock).
    GisShape& Begin(ShapeType kind) {
        GisShape* shape = layer_.CreateShape(kind, Dimension::XY);
        if (shape == nullptr)
            throw StructureError{};
        shape->Lock(2);
        building_ = shape;
        return *shape;
    }
    // Ends the edit batch and makes the shape current; true: the object takes its .mid row
    // (every object read to its end does; one that cannot be read fails the layer).
    bool Finish() {
        building_->Unlock();
        current_ = building_;
        building_ = nullptr;
        return true;
    }

    bool ReadPoint() {
        GisShape& shape = Begin(ShapeType::Point);
        shape.AddPart();
        if (!Word(words_, 1).empty()) {
            shape.AddPoint({Number(words_[1]), Number(Word(words_, 2))});
            return Finish();
        }
        Point2D vertex;
        if (AtEnd() || !ReadVertex(vertex))
            throw StructureError{};
        shape.AddPoint(vertex);
        return Finish();
    }

    static std::string Unquoted(std::string_view text) {
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
            return std::string(text.substr(1, text.size() - 2));
        }
        return std::string(text);
    }

    bool ReadText(std::string_view textLine) {
        GisShape& shape = Begin(ShapeType::Point);
        shape.AddPart();
        if (AtEnd())
            throw StructureError{};
        // The text stands on the clause line after the keyword, or alone on the next line.
        std::string_view onLine = Trim(textLine);
        onLine = Trim(onLine.substr(std::min<size_t>(onLine.size(), 4)));
        std::string label;
        if (!onLine.empty()) {
            label = Unquoted(onLine);
        } else {
            label = Unquoted(Trim(ReadLine()));
        }
        // The label box "x1 y1 x2 y2", split at spaces only; the point is its corner (x1, y2).
        static const WordSplitter spaceOnly(" ");
        if (AtEnd())
            throw StructureError{};
        spaceOnly.Split(ReadLine(), vertexWords_, vertexScratch_);
        if (vertexWords_.size() < 4)
            throw StructureError{};
        shape.AddPoint({Number(vertexWords_[0]), Number(vertexWords_[3])});
        if (labelField_ < 0)
            throw StructureError{};
        shape.SetFieldAt(labelField_, GisValue(DecodeText(label)));
        return Finish();
    }

    bool ReadLineObject() {
        const Point2D a{Number(Word(words_, 1)), Number(Word(words_, 2))};
        const Point2D b{Number(Word(words_, 3)), Number(Word(words_, 4))};
        GisShape& shape = Begin(ShapeType::Arc);
        shape.AddPart();
        shape.AddPoint(a);
        shape.AddPoint(b);
        return Finish();
    }

    bool ReadRect(bool rounded) {
        const double x1 = Number(Word(words_, 1)), y1 = Number(Word(words_, 2));
        const double x2 = Number(Word(words_, 3)), y2 = Number(Word(words_, 4));
        // The rounding of a RoundRect stands on the next line when not on the clause line; it
        // is taken (and ignored) so that it is not seen as a number of no object.
        if (rounded && words_.size() < 6 && !AtEnd()) {
            const std::string next(ReadLine());
            SpaceTab().Split(next, vertexWords_, vertexScratch_);
            if (vertexWords_.size() != 1 || !ParseNumber(vertexWords_[0]))
                UnreadLine(next);
        }
        GisShape& shape = Begin(ShapeType::Polygon);
        shape.AddPart();
        shape.AddPoint({x1, y1});
        shape.AddPoint({x2, y1});
        shape.AddPoint({x2, y2});
        shape.AddPoint({x1, y2});
        return Finish();
    }

    // `count` vertex lines into a new part.
    void ReadSection(GisShape& shape, int count) {
        shape.AddPart();
        ReadVertices(shape, count);
    }

    // `count` vertex lines into the last part of `shape`. A line that is no vertex "x y" (the
    // next object's clause when the count says too many) and the end of the file before the
    // count is reached are faults of the object: cutting it there would change it unseen.
    void ReadVertices(GisShape& shape, int count, int closingPoints = 0) {
        vertices_.clear();
        try {
            Point2D vertex;
            for (int i = 0; i < count; ++i) {
                i += ReadPlainVertices(count - i);
                if (i == count)
                    break;
                if (AtEnd() || !ReadVertex(vertex))
                    throw StructureError{};
                vertices_.push_back(vertex);
            }
        } catch (...) {
            // The shape holds what was read, as the layer it fails with is left.
            shape.AddPoints(vertices_);
            throw;
        }
        shape.ReservePoints(static_cast<int>(vertices_.size()) + closingPoints);
        shape.AddPoints(vertices_);
    }

    bool ReadPLine() {
        GisShape& shape = Begin(ShapeType::Arc);
        if (Is(Word(words_, 1), "Multiple")) {
            const int sections = Integer(Word(words_, 2));
            for (int s = 0; s < sections; ++s) {
                // At the end of the file the count line is empty: a structure error.
                const int count = Integer(ReadLine());
                ReadSection(shape, count);
            }
        } else {
            const std::string_view first = Word(words_, 1);
            const int count = first.empty() ? Integer(ReadLine()) : Integer(first);
            ReadSection(shape, count);
        }
        return Finish();
    }

    bool ReadRegion() {
        const int rings = Integer(Word(words_, 1));
        GisShape& shape = Begin(ShapeType::Polygon);
        for (int r = 0; r < rings; ++r) {
            const int count = ReadRingCount();
            if (count <= 0)
                continue;
            shape.AddPart();
            // With room for the point that closes the ring.
            ReadVertices(shape, count, 1);
        }
        return Finish();
    }

    // A ring's vertex count line; one that is no number counts as 0. The end of the file and
    // the clause of what follows the region (a ring count that says too many: 2147483647
    // would take in every later object) are faults of the region.
    int ReadRingCount() {
        if (AtEnd())
            throw StructureError{};
        const std::string_view line = ReadLine();
        if (const std::optional<int> count = ParseInteger(line))
            return *count;
        if (StartsClause(line))
            throw StructureError{};
        return 0;
    }

    bool ReadMultipoint() {
        const int count = Integer(Word(words_, 1));
        GisShape& shape = Begin(ShapeType::MultiPoint);
        shape.AddPart();
        ReadVertices(shape, count);
        return Finish();
    }

    // The 91 vertices of an elliptical arc in the box from angle a to angle b (radians,
    // b >= a), counter-clockwise.
    static void AddArcPart(GisShape& shape, double x1, double y1, double x2, double y2, double a,
                           double b, bool closed) {
        const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
        const double rx = std::fabs(cx - x1), ry = std::fabs(cy - y1);
        shape.AddPart();
        for (int k = 0; k <= kEllipseSteps; ++k) {
            // A closed ellipse ends exactly where it starts.
            const double t = closed && k == kEllipseSteps ? a : a + k * (b - a) / kEllipseSteps;
            shape.AddPoint({cx + rx * std::cos(t), cy + ry * std::sin(t)});
        }
    }

    bool ReadEllipse() {
        const double x1 = Number(Word(words_, 1)), y1 = Number(Word(words_, 2));
        const double x2 = Number(Word(words_, 3)), y2 = Number(Word(words_, 4));
        GisShape& shape = Begin(ShapeType::Arc);
        AddArcPart(shape, x1, y1, x2, y2, 0, 2 * std::numbers::pi, true);
        return Finish();
    }

    // "Arc x1 y1 x2 y2 a b" on the clause line, or the angles "a b" on the next line (the
    // layout most writers use).
    bool ReadArc(std::string_view line) {
        DelimitedSplit(line, ' ', styleValues_, styleScratch_);
        if (styleValues_.size() < 5)
            throw StructureError{};
        const double x1 = Number(styleValues_[1]), y1 = Number(styleValues_[2]);
        const double x2 = Number(styleValues_[3]), y2 = Number(styleValues_[4]);
        double a = 0;
        double b = 0;
        if (styleValues_.size() >= 7) {
            a = Number(styleValues_[5]);
            b = Number(styleValues_[6]);
        } else {
            SpaceTab().Split(ReadLine(), vertexWords_, vertexScratch_);
            if (vertexWords_.size() < 2)
                throw StructureError{};
            a = Number(vertexWords_[0]);
            b = Number(vertexWords_[1]);
        }
        a *= std::numbers::pi / 180;
        b *= std::numbers::pi / 180;
        if (b < a)
            b += 2 * std::numbers::pi;
        GisShape& shape = Begin(ShapeType::Arc);
        AddArcPart(shape, x1, y1, x2, y2, a, b, false);
        return Finish();
    }

    // "none": a shape without points (of kind Point) that takes its .mid row.
    void ReadObjectWithoutGeometry() {
        Translated([&] {
            Begin(ShapeType::Point);
            return Finish();
        });
        ReadAttributeRow();
        current_ = nullptr;
    }

    // The geometry of a Collection's sections, by kind.
    struct CollectionGeometry {
        std::vector<std::vector<Point2D>> rings;  // of Region sections
        std::vector<std::vector<Point2D>> lines;  // of Pline and Line sections
        std::vector<Point2D> points;              // of Point and Multipoint sections
        bool multipoint = false;                  // a Multipoint or more than one Point
        bool readable = true;                     // false: a count or vertex that does not read
        long long faultLine = 0;                  // where the first one stood
    };

    // The collection cannot be read; the first fault's line is the one reported.
    void MarkUnreadable(CollectionGeometry& g) const {
        if (g.readable)
            g.faultLine = lineNumber_;
        g.readable = false;
    }

    static bool IsSectionOption(std::string_view key) {
        return Is(key, "Pen") || Is(key, "Brush") || Is(key, "Symbol") || Is(key, "Center") ||
               Is(key, "Smooth");
    }

    // A Collection: its sections (Region, Pline, Line, Point and Multipoint, in any order, with
    // their style and option lines, which attach to nothing) up to the count of its clause; a
    // line of any other clause ends it early and is read again by the main pass. It becomes
    // one object that takes one .mid row: sections all of one kind give a shape of that kind
    // with all their parts (polygon, arc, or a point for a single Point section, otherwise a
    // multipoint); sections of several kinds give a shape without points, with a warning, and
    // so does a collection of none. A section that does not read, or that the end of the file
    // cuts, fails the layer. Counts are bounded by the lines there are.
    void ReadCollection() {
        const long long clauseLine = lineNumber_;
        const int sections = ParseInteger(Word(words_, 1)).value_or(0);
        CollectionGeometry geometry;
        std::vector<std::string_view> words;
        TextPool scratch;
        int seen = 0;
        while (!AtEnd()) {
            const std::string line(ReadLine());
            SpaceTab().Split(line, words, scratch);
            if (words.empty() || IsSectionOption(words[0]))
                continue;
            if (seen == sections || !ReadCollectionSection(words, geometry)) {
                UnreadLine(line);
                break;
            }
            ++seen;
        }
        if (!geometry.readable)
            throw GisException(GisError::FileStructure, path_, geometry.faultLine);
        if (!geometry.rings.empty() + !geometry.lines.empty() + !geometry.points.empty() > 1) {
            warnings_.push_back("Uwaga: obiekt Collection w pliku " + QuotedName(path_) +
                                ", wiersz " + std::to_string(clauseLine) +
                                ", łączy obiekty różnych rodzajów: dodano go bez geometrii");
        }
        Translated([&] { return AddCollectionShape(geometry); });
        ReadAttributeRow();
        current_ = nullptr;
    }

    // One section from its clause line's words; false for a line that starts no section.
    bool ReadCollectionSection(const std::vector<std::string_view>& words, CollectionGeometry& g) {
        const std::string_view key = words[0];
        if (Is(key, "Region")) {
            const int rings = CollectionCount(Word(words, 1), g);
            for (int r = 0; r < rings; ++r) {
                if (AtEnd()) {
                    MarkUnreadable(g);
                    break;
                }
                ReadCollectionPart(CollectionCount(ReadLine(), g), g.rings, g);
            }
        } else if (Is(key, "Pline") && Is(Word(words, 1), "Multiple")) {
            const int parts = CollectionCount(Word(words, 2), g);
            for (int s = 0; s < parts; ++s) {
                if (AtEnd()) {
                    MarkUnreadable(g);
                    break;
                }
                ReadCollectionPart(CollectionCount(ReadLine(), g), g.lines, g);
            }
        } else if (Is(key, "Pline")) {
            const std::string_view first = Word(words, 1);
            const int count = CollectionCount(first.empty() ? ReadLine() : first, g);
            ReadCollectionPart(count, g.lines, g);
        } else if (Is(key, "Line")) {
            const std::optional<double> x1 = ParseNumber(Word(words, 1));
            const std::optional<double> y1 = ParseNumber(Word(words, 2));
            const std::optional<double> x2 = ParseNumber(Word(words, 3));
            const std::optional<double> y2 = ParseNumber(Word(words, 4));
            if (x1 && y1 && x2 && y2) {
                g.lines.push_back({{*x1, *y1}, {*x2, *y2}});
            } else {
                MarkUnreadable(g);
            }
        } else if (Is(key, "Point")) {
            g.multipoint = g.multipoint || !g.points.empty();
            const std::optional<double> x = ParseNumber(Word(words, 1));
            const std::optional<double> y = ParseNumber(Word(words, 2));
            if (Word(words, 1).empty()) {
                ReadCollectionVertices(1, g.points, g);
            } else if (x && y) {
                g.points.push_back({*x, *y});
            } else {
                MarkUnreadable(g);
            }
        } else if (Is(key, "Multipoint")) {
            g.multipoint = true;
            ReadCollectionVertices(CollectionCount(Word(words, 1), g), g.points, g);
        } else {
            return false;
        }
        return true;
    }

    // A count of a section; 0, and the collection unreadable, when it is no integer.
    int CollectionCount(std::string_view text, CollectionGeometry& g) {
        const std::optional<int> count = ParseInteger(text);
        if (!count || *count < 0)
            MarkUnreadable(g);
        return count.value_or(0);
    }

    // `count` vertex lines as a new part of `parts` (none for an empty one).
    void ReadCollectionPart(int count, std::vector<std::vector<Point2D>>& parts,
                            CollectionGeometry& g) {
        std::vector<Point2D> part;
        ReadCollectionVertices(count, part, g);
        if (!part.empty())
            parts.push_back(std::move(part));
    }

    // `count` vertex lines appended to `points`; a line that is no vertex "x y" and the end of
    // the file before the count is reached make the collection unreadable.
    void ReadCollectionVertices(int count, std::vector<Point2D>& points, CollectionGeometry& g) {
        for (int i = 0; i < count; ++i) {
            if (AtEnd()) {
                MarkUnreadable(g);
                return;
            }
            Point2D vertex;
            try {
                if (ReadVertex(vertex)) {
                    points.push_back(vertex);
                } else {
                    MarkUnreadable(g);
                }
            } catch (const StructureError&) {
                MarkUnreadable(g);
            }
        }
    }

    bool AddCollectionShape(const CollectionGeometry& g) {
        const int kinds = !g.rings.empty() + !g.lines.empty() + !g.points.empty();
        if (kinds != 1) {
            Begin(ShapeType::Point);
            return Finish();
        }
        if (!g.points.empty()) {
            GisShape& shape = Begin(g.multipoint ? ShapeType::MultiPoint : ShapeType::Point);
            shape.AddPart();
            shape.AddPoints(g.points);
            return Finish();
        }
        const bool polygon = !g.rings.empty();
        GisShape& shape = Begin(polygon ? ShapeType::Polygon : ShapeType::Arc);
        for (const std::vector<Point2D>& part : polygon ? g.rings : g.lines) {
            shape.AddPart();
            shape.AddPoints(part);
        }
        return Finish();
    }

    // ---- styles ----
    // "Pen (w, pattern, colour)", "Brush (pattern, colour)", "Symbol (shape, colour, size)":
    // spaces removed, the values inside the parentheses split at commas.
    void StyleClause(std::string_view line, std::string_view upperKeyword, size_t needed) {
        if (current_ == nullptr)
            return;
        compact_.resize(line.size());
        compact_.resize(static_cast<size_t>(
            std::remove_copy(line.begin(), line.end(), compact_.begin(), ' ') - compact_.begin()));
        const size_t at = FindUpper(compact_, upperKeyword);
        size_t start = at == std::string_view::npos ? 0 : at + upperKeyword.size();
        if (start < compact_.size() && compact_[start] == '(')
            ++start;
        size_t stop = compact_.size();
        if (stop > start && compact_[stop - 1] == ')')
            --stop;
        DelimitedSplit(std::string_view(compact_).substr(start, stop - start), ',', styleValues_,
                       styleScratch_);
        if (styleValues_.size() < needed)
            ThrowStructure();
        const auto number = [&](size_t i) {
            return static_cast<std::int32_t>(ParseInteger(styleValues_[i]).value_or(0));
        };
        if (upperKeyword == "PEN") {
            SetIfField(lineField_, number(1));
        } else if (upperKeyword == "SYMBOL") {
            SetIfField(symbolField_, number(0));
        }
    }

    // Without a Columns clause there are no extra fields; their values go nowhere.
    void SetIfField(int index, std::int32_t value) {
        if (index >= 0)
            current_->SetFieldAt(index, GisValue(value));
    }

    // "Font ("name", style, size, colour[, background])": display only, but the numbers must
    // be integers.
    void FontClause(std::string_view line) {
        if (current_ == nullptr)
            return;
        const size_t open = line.find('(');
        if (open == std::string_view::npos)
            return;
        const size_t close = line.rfind(')');
        const size_t stop = close == std::string_view::npos || close < open ? line.size() : close;
        DelimitedSplit(line.substr(open + 1, stop - open - 1), ',', styleValues_, styleScratch_);
        for (size_t i = 1; i < styleValues_.size(); ++i) {
            if (!ParseInteger(styleValues_[i]))
                ThrowStructure();
        }
    }

    // ---- attributes ----
    // The next .mid row into the current object: value i to field i, surplus values ignored.
    // A row that is missing or holds fewer values than there are columns (a .mid cut short, a
    // row that is not well formed, another delimiter) fails the layer: its object must not
    // land with blank attributes, nor a later row on it.
    void ReadAttributeRow() {
        if (!mid_.IsOpen() || current_ == nullptr)
            return;
        if (mid_.AtEnd()) {
            if (columnFields_.empty())
                return;
            throw GisException(GisError::FileStructure, midPath_, mid_.LinesRead() + 1);
        }
        mid_.Next(midLine_);
        const long long rowLine = mid_.LinesRead();
        const bool blank = Trim(midLine_).empty();
        size_t open = DelimitedSplit(midLine_, delimiter_, values_, valueScratch_);
        if (open != std::string_view::npos) {
            // A quoted value goes on over the next lines, the line breaks part of it.
            joined_.assign(midLine_);
            while (JoinQuotedLines()) {
                open = DelimitedSplit(joined_, delimiter_, values_, valueScratch_);
                if (open == std::string_view::npos)
                    break;
            }
            if (open != std::string_view::npos)
                DelimitedSplit(joined_, delimiter_, values_, valueScratch_);
        }
        // An empty line is the one empty value of a single column.
        if (values_.empty() && columnFields_.size() == 1 && blank)
            values_.emplace_back();
        if (values_.size() < columnFields_.size())
            throw GisException(GisError::FileStructure, midPath_, rowLine);
        // Values belong to the Columns entries: those of a column without a field (a type
        // that gives none) and those beyond the last column are passed over, so that the
        // values after them stay in their own fields.
        const size_t count = std::min(values_.size(), columnFields_.size());
        for (size_t i = 0; i < count; ++i) {
            const Column& column = columnFields_[i];
            if (column.field < 0)
                continue;
            SetValue(column, values_[i]);
        }
    }

    // Appends to joined_, whose last quoted value has no closing quote, the next .mid lines,
    // each after the line end that ended the line before it, up to the line that closes the
    // value: false when there was no line left to join. At the end of the file the value
    // stays open and runs to the end.
    bool JoinQuotedLines() {
        bool joined = false;
        while (!mid_.AtEnd()) {
            // The quotes before this line are all doubled ones inside the value.
            const size_t from = joined_.size();
            joined_.append(mid_.LastLineEnd());
            std::string_view line;
            mid_.Next(line);
            joined_.append(line);
            joined = true;
            if (HasClosingQuote(joined_, from))
                break;
        }
        return joined;
    }

    // One value of a row into its field. A value the field's type cannot take (a number, a
    // boolean or a date that does not read) is null; the rest of the row reads as usual.
    void SetValue(const Column& column, std::string_view value) {
        const int index = column.field;
        const GisFieldInfo& field = *layer_.FieldInfo(index);
        switch (field.FieldType) {
            case gisFieldTypeNumber:
            case gisFieldTypeFloat:
            case gisFieldTypeBoolean:
                if (value.empty() || value.front() == '*') {
                    current_->SetFieldAt(index, GisValue::MakeNull());
                } else if (GisValue typed = TypedValue(field, value); !typed.IsUnassigned()) {
                    current_->SetFieldAt(index, std::move(typed));
                } else {
                    SetConverted(index, value);
                }
                break;
            case gisFieldTypeDate:
                if (const std::optional<GisDate> date =
                        value.empty() ? std::nullopt : MidDate(value)) {
                    current_->SetFieldAt(index, GisValue(*date));
                } else {
                    current_->SetFieldAt(index, GisValue::MakeNull());
                }
                break;
            case gisFieldTypeString: {
                std::string text = column.form == ColumnForm::Plain ? DecodeText(value)
                                                                    : MomentText(column, value);
                if (text.empty()) {
                    current_->SetFieldAt(index, GisValue::MakeNull());
                } else {
                    current_->SetFieldAt(index, GisValue(std::move(text)));
                }
                break;
            }
        }
    }

    // The text of a Time or DateTime value: in our form when it is one of the format's, else
    // as written.
    std::string MomentText(const Column& column, std::string_view value) const {
        if (std::optional<std::string> moment =
                MidTimeText(value, column.form == ColumnForm::DateTime))
            return std::move(*moment);
        return DecodeText(value);
    }

    // A value of a form TypedValue leaves to the field's own conversion of the text; null when
    // that conversion fails.
    void SetConverted(int index, std::string_view value) {
        try {
            current_->SetFieldAt(index, GisValue(Decode(value)));
        } catch (const GisException& e) {
            if (e.Code() != GisError::WrongFloat && e.Code() != GisError::WrongBoolean)
                throw;
            current_->SetFieldAt(index, GisValue::MakeNull());
        }
    }

    // A whole number of more digits than the common form takes (LargeInt columns hold up to
    // 19) for a number field without decimals, exact as a 64-bit integer: the conversion of
    // the text through a float would round it. Unassigned for any other text or field.
    static GisValue WholeValue(const GisFieldInfo& field, std::string_view value) {
        if (field.FieldType != gisFieldTypeNumber || field.Decimal != 0)
            return GisValue();
        std::int64_t whole = 0;
        const char* end = value.data() + value.size();
        const auto [stop, ec] = std::from_chars(value.data(), end, whole);
        if (ec != std::errc() || stop != end)
            return GisValue();
        if (whole >= std::numeric_limits<std::int32_t>::min() &&
            whole <= std::numeric_limits<std::int32_t>::max()) {
            return GisValue(static_cast<std::int32_t>(whole));
        }
        return GisValue(whole);
    }

    // The value of the common forms of a number, float or boolean value, in the type the
    // field's conversion of the text would give, with the same effect on the thread's decimal
    // separator; unassigned for other texts, which the conversion itself then reads.
    static GisValue TypedValue(const GisFieldInfo& field, std::string_view value) {
        if (field.FieldType == gisFieldTypeBoolean) {
            if (!IsAscii(value))
                return GisValue();
            switch (value.front()) {
                case '0':
                case 'F':
                case 'f':
                case 'N':
                case 'n':
                    return GisValue(false);
                case '1':
                case 'T':
                case 't':
                case 'Y':
                case 'y':
                    return GisValue(true);
                default:
                    return GisValue();
            }
        }
        PlainNumber number;
        const char* end = value.data() + value.size();
        if (ScanPlainNumber<true>(value.data(), end, number) != end)
            return WholeValue(field, value);
        // TextToFloat reads a point only with '.' as the separator, which it then keeps.
        const char separator = CurrentDecimalSeparator();
        if (separator != '.' && number.fraction != 0)
            SetCurrentDecimalSeparator('.');
        if (field.FieldType == gisFieldTypeNumber && field.Decimal == 0 && number.fraction == 0) {
            // A whole number for a field without decimals: the integer the field keeps of it
            // (32 bits when it fits, else 64; 15 digits always fit).
            const auto magnitude = static_cast<std::int64_t>(number.digits);
            const std::int64_t whole = number.negative ? -magnitude : magnitude;
            if (whole >= std::numeric_limits<std::int32_t>::min() &&
                whole <= std::numeric_limits<std::int32_t>::max()) {
                return GisValue(static_cast<std::int32_t>(whole));
            }
            return GisValue(whole);
        }
        return GisValue(number.Value());
    }

    GisLayerMIF& layer_;
    int codePage_;
    std::string path_;
    LineReader mif_{kMaxLineBytes};
    // A row is never cut: the rest of a long one read as the next row would go to the next
    // object.
    LineReader mid_{std::numeric_limits<size_t>::max()};
    std::string midPath_;  // of the .mid opened
    bool seenData_ = false;
    bool columnsRead_ = false;
    std::vector<std::string> warnings_;
    long long lineNumber_ = 0;      // .mif lines read so far
    char delimiter_ = '\t';         // the format's default
    GisShape* current_ = nullptr;   // the object style clauses attach to
    GisShape* building_ = nullptr;  // the object being read

    bool hasPending_ = false;
    std::string pending_;
    std::string pendingHeld_;
    std::string_view midLine_;
    std::string compact_;
    std::vector<std::string_view> words_;
    TextPool scratch_;
    std::vector<std::string_view> vertexWords_;
    TextPool vertexScratch_;
    std::vector<std::string_view> styleValues_;
    TextPool styleScratch_;
    std::vector<std::string_view> values_;
    std::vector<Point2D> vertices_;     // the part being read
    std::vector<Column> columnFields_;  // per Columns entry
    std::string joined_;                // a .mid row of several lines (a quoted line break)
    // The fields of the style and label values (by name, any case), -1 before any Columns.
    int lineField_ = -1;
    int symbolField_ = -1;
    int labelField_ = -1;
    TextPool valueScratch_;
    bool codePageIsExplicit_;
};

}  // namespace

GisLayerMIF::GisLayerMIF() = default;
GisLayerMIF::~GisLayerMIF() = default;

std::string GisLayerMIF::FileFormat() const {
    return "MapInfo Interchange Format (MIF/MID)";
}

void GisLayerMIF::OpenFiles() {
    ClearEditList();
    ClearFields();
    ClearReadWarnings();
    SetExtent(EmptyExtent);
    // A code page set on the layer itself wins over the file's Charset clause.
    MifReader reader(*this, EffectiveCodePage(), CodePage() != 0);
    reader.Run(Path());
    for (std::string& warning : reader.TakeWarnings())
        AddReadWarning(std::move(warning));
}

}  // namespace gis
