#include "gis/shapefile/GisFileDBF.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "gis/core/CodePage.h"
#include "gis/core/CompactValues.h"
#include "gis/core/GisException.h"
#include "gis/core/NumberText.h"
#include "gis/core/RandomAccessFile.h"
#include "gis/core/TextCompare.h"
#include "gis/shapefile/AppendBuffer.h"
#include "gis/shapefile/DbfLanguageDriver.h"
#include "gis/shapefile/ShapefileLimits.h"
#include "gis/vector/GisFieldInfo.h"
#include "gis/vector/GisLayerVector.h"
#include "gis/vector/GisShape.h"

// File layout (all integers little-endian):
//   header, 32 bytes: version (1), date yy-1900/mm/dd (3), record count (u32), header length
//     (u16), record length (u16), reserved (2), transaction flag (1), encryption flag (1),
//     multi-user (12), MDX flag (1), language driver (1), reserved (2);
//   descriptors, 32 bytes each: name (11, zero-padded), type (1), data address (4), width (1),
//     decimals (1), reserved (2), work area (1), reserved (10), index flag (1);
//   0x0D; then the records: deletion flag (1) and each field's bytes, exactly its width;
//   0x1A at the end of a written file.
namespace gis {

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDescriptorSize = 32;
constexpr std::size_t kNameSize = 11;
constexpr char kTerminator = 0x0D;
constexpr char kEndOfFile = 0x1A;
constexpr char kDeletedMark = '*';  // first byte of a record marked deleted
constexpr int kMaxStringWidth = 254;
constexpr int kMaxNumberWidth = 20;  // for widths the program chose
constexpr int kMaxColumnByte = 255;  // a descriptor's one-byte width and decimal count
constexpr int kFloatWidth = 20;
constexpr int kFloatDecimal = 5;
constexpr int kExportNameLimit = 11;
constexpr const char* kPlaceholderName = "_DUMMY";

std::uint16_t GetU16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t GetU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void PutU16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void PutU32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// Removes control characters and spaces at both ends.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// Byte length of the UTF-8 character starting at s[i]; 1 for a byte that starts none.
std::size_t Utf8CharLength(std::string_view s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t n = 1;
    if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
    } else if (lead >= 0xE0) {
        n = lead <= 0xEF ? 3 : 1;
    } else if (lead >= 0xC2) {
        n = 2;
    }
    if (i + n > s.size())
        return 1;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 1;
    }
    return n;
}

// The characters of a UTF-8 text, each as its bytes.
std::vector<std::string_view> Utf8Chars(std::string_view s) {
    std::vector<std::string_view> chars;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8CharLength(s, i);
        chars.push_back(s.substr(i, n));
        i += n;
    }
    return chars;
}

// The first `count` characters of a UTF-8 text.
std::string Utf8Prefix(std::string_view s, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < s.size() && count > 0; --count) {
        const std::size_t n = Utf8CharLength(s, i);
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

std::string HexCounter(int k, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, static_cast<unsigned>(k));
    return buffer;
}

// Text conversion between the file's code page and the program's. The program's strings are
// UTF-8 unless the layer names another code page for them.
std::string FileToProgram(std::string_view bytes, int codePage, int outCodePage) {
    if (outCodePage == CodePageUtf8)
        return DecodeFromCodePage(bytes, codePage);
    return EncodeToCodePage(DecodeFromCodePage(bytes, codePage), outCodePage);
}

std::string ProgramToFile(std::string_view text, int codePage, int outCodePage) {
    if (outCodePage == CodePageUtf8)
        return EncodeToCodePage(text, codePage);
    return EncodeToCodePage(DecodeFromCodePage(text, outCodePage), codePage);
}

std::optional<GisFieldType> TypeOfChar(char c) {
    switch (c) {
        case 'C':
            return gisFieldTypeString;
        case 'N':
            return gisFieldTypeNumber;
        case 'F':
            return gisFieldTypeFloat;
        case 'L':
            return gisFieldTypeBoolean;
        case 'D':
            return gisFieldTypeDate;
        default:
            return std::nullopt;
    }
}

// An integer in decimal digits with an optional sign; the whole text must be the number.
template <typename Int>
std::optional<Int> ParseInteger(std::string_view text) {
    const bool plus = !text.empty() && text.front() == '+';
    if (plus)
        text.remove_prefix(1);
    // One sign at most: from_chars would take the '-' of "+-1".
    if (text.empty() || text.front() == '+' || (plus && text.front() == '-'))
        return std::nullopt;
    Int value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A number column's text as a real; null for a text that is no number ("nan", "12abc").
GisValue RealOrNull(std::string_view text) {
    if (const std::optional<double> v = TextToFloat(text))
        return GisValue(*v);
    return GisValue::MakeNull();
}

// Keeps the thread's decimal separator at '.' while records are written and restores it.
class DotSeparatorScope {
public:
    DotSeparatorScope() : saved_(CurrentDecimalSeparator()) { SetCurrentDecimalSeparator('.'); }
    ~DotSeparatorScope() { SetCurrentDecimalSeparator(saved_); }
    DotSeparatorScope(const DotSeparatorScope&) = delete;
    DotSeparatorScope& operator=(const DotSeparatorScope&) = delete;

private:
    char saved_;
};

// ---- value conversions for writing ----

std::optional<double> NumberOf(const GisValue& value) {
    if (value.IsNumber())
        return value.AsDouble();
    if (value.IsText())
        return TextToFloat(value.Text());
    if (value.IsBoolean())
        return value.Boolean() ? 1.0 : 0.0;
    if (value.IsDate())
        return static_cast<double>(value.Date().Serial());
    return std::nullopt;
}

std::optional<bool> BooleanOf(const GisValue& value) {
    if (value.IsBoolean())
        return value.Boolean();
    if (value.IsNumber())
        return value.AsDouble() != 0;
    if (value.IsText() && !value.Text().empty()) {
        switch (value.Text().front()) {
            case '0':
            case 'F':
            case 'N':
            case 'f':
            case 'n':
                return false;
            case '1':
            case 'T':
            case 'Y':
            case 't':
            case 'y':
                return true;
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<GisDate> DateOf(const GisValue& value) {
    std::optional<GisDate> date;
    if (value.IsDate()) {
        date = value.Date();
    } else if (value.IsText()) {
        date = ParseDate(value.Text());
    } else if (value.IsNumber()) {
        const double serial = value.AsDouble();
        if (std::isfinite(serial) && std::fabs(serial) < 3.0e6) {
            date = GisDate::FromSerial(static_cast<long long>(std::floor(serial)));
        }
    }
    if (!date || !date->IsValid() || date->Year < 0 || date->Year > 9999)
        return std::nullopt;
    return date;
}

// Fixed notation with exactly `decimals` digits after '.'; nothing for NaN and infinities.
std::optional<std::string> FixedText(double v, int decimals) {
    if (!std::isfinite(v))
        return std::nullopt;
    // Room for the largest double's 309 digits, a sign, '.' and a column's 255 decimals.
    char buffer[640];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return std::nullopt;
    std::string text(buffer, end);
    // A negative value that rounds to zero is written without its sign.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) {
        text.erase(0, 1);
    }
    return text;
}

// Fixed notation in at most `width` characters: with `decimals` digits after '.', or with as
// many fewer as it takes to fit (rounded to those, the '.' going with the last one); longer
// than `width` only when even the whole number does not fit.
std::optional<std::string> FittedFixedText(double v, int width, int decimals) {
    std::optional<std::string> text = FixedText(v, decimals);
    while (text && decimals > 0 && text->size() > static_cast<std::size_t>(width)) {
        // Rounding to fewer digits can carry into a new leading digit (9.96 to 10.0), hence
        // the loop; each pass drops at least one digit.
        const int excess = static_cast<int>(text->size()) - width;
        decimals = excess >= decimals ? 0 : decimals - excess;
        text = FixedText(v, decimals);
    }
    return text;
}

// A number field written at `slot` (`width` bytes, spaces already): right-aligned; a value
// whose whole part does not fit is replaced by nines.
void PutNumberField(char* slot, const GisValue& value, int width, int decimals) {
    char digits[24];
    std::string fixedText;
    std::string_view text;
    bool negative = false;
    if (value.IsNull() || value.IsUnassigned()) {
        text = {};
    } else if (value.IsInteger()) {
        const auto end = std::to_chars(digits, digits + sizeof digits, value.AsInt64()).ptr;
        text = std::string_view(digits, static_cast<std::size_t>(end - digits));
        negative = value.AsInt64() < 0;
    } else {
        const std::optional<double> v = NumberOf(value);
        std::optional<std::string> fixed;
        if (v)
            fixed = FittedFixedText(*v, width, decimals);
        fixedText = fixed ? std::move(*fixed) : std::string("0");
        text = fixedText;
        negative = fixed && text.front() == '-';
    }
    const auto w = static_cast<std::size_t>(width);
    if (text.size() > w) {
        std::fill_n(slot, w, '9');
        if (negative && w > 0)
            slot[0] = '-';
        if (decimals > 0 && decimals < width)
            slot[w - static_cast<std::size_t>(decimals) - 1] = '.';
        return;
    }
    std::copy(text.begin(), text.end(), slot + (w - text.size()));
}

// Scientific notation in `width` characters: a 15-digit mantissa, cut to what leaves room for
// "E+" or "E-" and the exponent's digits (at least two), at most 16 characters with its sign.
// In the usual width of 20 that is all 16 for a two-digit exponent and 15 for a three-digit
// one: 1.5E+120 is written 1.5000000000000E+120.
std::string FloatFieldText(const GisValue& value, int width) {
    if (value.IsNull() || value.IsUnassigned())
        return {};
    const std::optional<double> v = NumberOf(value);
    if (!v || !std::isfinite(*v))
        return {};
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, *v, std::chars_format::scientific, 14);
    if (ec != std::errc())
        return {};
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    if (e == std::string_view::npos)
        return {};
    const int exponent = ParseInteger<int>(text.substr(e + 1)).value_or(0);
    char exponentText[8];
    const int exponentLength = std::snprintf(exponentText, sizeof exponentText, "E%c%02d",
                                             exponent < 0 ? '-' : '+', std::abs(exponent));
    const auto mantissa = static_cast<std::size_t>(std::clamp(width - exponentLength, 1, 16));
    std::string out(text.substr(0, std::min(e, mantissa)));
    out.append(exponentText, static_cast<std::size_t>(exponentLength));
    return out;
}

// Left-aligned in `width` bytes: cut, or padded with spaces; zero bytes become spaces.
void PutLeftAligned(std::string& record, std::size_t at, std::string_view text, int width) {
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(width));
    std::replace_copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n),
                      record.begin() + static_cast<std::ptrdiff_t>(at), '\0', ' ');
    // The rest of the slot was filled with spaces by the caller.
}

// Whether the `n` bytes at `slot`, `text` encoded in a single-byte `codePage`, hold every
// character of it they stand for (a character without a form is written as '?').
bool KeptEveryCharacter(std::string_view text, const char* slot, std::size_t n, int codePage) {
    if (std::memchr(slot, '?', n) == nullptr)
        return true;
    return text.starts_with(DecodeFromCodePage(std::string_view(slot, n), codePage));
}

// A text field: the program's text stored in the file's code page, as PutLeftAligned places
// it. With the program's strings in UTF-8 the text is encoded straight into the record; a text
// cut to the width in UTF-8 is cut before a character, not inside it. False when a character
// of the text has no form in the code page.
bool PutTextField(std::string& record, std::size_t at, std::string_view text, int width,
                  int codePage, int outCodePage) {
    if (outCodePage != CodePageUtf8) {
        PutLeftAligned(record, at, ProgramToFile(text, codePage, outCodePage), width);
        return true;
    }
    char* slot = record.data() + at;
    std::size_t n = EncodeToCodePageInto(text, codePage, slot, static_cast<std::size_t>(width));
    if (codePage == CodePageUtf8) {
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            slot[--n] = ' ';
        std::replace(slot, slot + n, '\0', ' ');
        return true;
    }
    std::replace(slot, slot + n, '\0', ' ');
    return KeptEveryCharacter(text, slot, n, codePage);
}

struct Descriptor {
    std::string name;  // as the file holds it (decoded when the fields are created)
    char type = 0;     // the type byte as the file holds it
    int width = 0;
    int decimals = 0;
};

// A field as written by Create: the widths of the descriptor, used for every record so that
// the rows match the header even if a field changes while the table is written.
struct WrittenField {
    int index = 0;  // in the layer's field list
    GisFieldType type = gisFieldTypeString;
    int width = 0;
    int decimals = 0;
    int binaryWidth = 0;
    std::size_t longestText = 0;  // of the texts written into it, in UTF-8 bytes
};

struct LocalDate {
    int year = 1900, month = 1, day = 1;
};

LocalDate Today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::error_code LastError() {
    return {errno, std::generic_category()};
}

}  // namespace

struct GisFileDBF::Impl {
    std::filesystem::path path;

    // Header as read or written.
    unsigned char version = 3;
    unsigned char dateYear = 0, dateMonth = 0, dateDay = 0;
    std::uint32_t recordCount = 0;
    std::uint16_t headerLength = 0;
    std::uint16_t recordLength = 0;
    unsigned char transactionFlag = 0, encryptionFlag = 0, mdxFlag = 0, languageDriver = 0;

    // ---- reading ----
    const GisLayerVector* readLayer = nullptr;
    RandomAccessFile in;
    std::uint64_t fileSize = 0;
    std::vector<Descriptor> descriptors;  // in file order
    // The fields made of columns of types no field has, with their type bytes.
    std::vector<std::pair<std::string, unsigned char>> unknownTypeColumns;

    // Byte offsets inside a record (deletion flag excluded) by layer field index, -1 for a
    // field not stored in the file; recomputed when the layer's field count changes. The k-th
    // field in the file is the k-th column.
    std::vector<std::int64_t> offsets;
    int offsetsForCount = -1;
    std::size_t fieldsSpan = 0;  // 1 + the end of the last stored field

    // The last record read: its bytes (as far as the file holds them) and decoded values. A
    // slot's value belongs to that record when its load number is the record's: loading a
    // record only counts up instead of clearing every slot. The bytes are seen in the file's
    // window, or copied into `longRecord` when they do not fit in it.
    int cachedRecord = 0;
    std::uint64_t loadNumber = 0;
    std::string_view record;
    std::vector<char> longRecord;
    std::vector<GisValue> values;
    std::vector<std::uint64_t> decodedAt;

    // The deletion marks of all records, read at the first question (one pass over the file in
    // large reads costs less than a look into each record as it is read); empty when no record
    // is marked.
    bool deletionScanned = false;
    std::vector<bool> deleted;

    void ScanDeletionMarks() {
        deletionScanned = true;
        if (recordLength == 0 || !in.IsOpen() || fileSize <= headerLength)
            return;
        // Only the records the file really holds (the count of a damaged header may be larger).
        const std::uint32_t count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(recordCount, (fileSize - headerLength) / recordLength));
        constexpr std::size_t kChunkBytes = 128 * 1024;  // stays in the cache for the scan
        const std::size_t perChunk = std::max<std::size_t>(1, kChunkBytes / recordLength);
        std::vector<char> chunk(perChunk * recordLength);
        for (std::uint32_t first = 0; first < count;) {
            const std::size_t records = std::min<std::size_t>(perChunk, count - first);
            const std::uint64_t offset =
                headerLength + static_cast<std::uint64_t>(first) * recordLength;
            const std::size_t got = in.ReadSomeAt(offset, chunk.data(), records * recordLength);
            const char* mark = chunk.data();
            for (std::size_t r = 0, whole = got / recordLength; r < whole;
                 ++r, mark += recordLength) {
                if (*mark != kDeletedMark)
                    continue;
                if (deleted.empty())
                    deleted.assign(count, false);
                deleted[first + r] = true;
            }
            if (got < records * recordLength)
                break;  // the file ends early: the records beyond it are not marked
            first += static_cast<std::uint32_t>(records);
        }
    }

    // ---- writing ----
    GisLayerVector* writeLayer = nullptr;
    std::ofstream out;
    AppendBuffer appended;               // rows on their way to `out`
    int codePage = DefaultFileCodePage;  // of the file's texts, reading and writing
    int outCodePage = CodePageUtf8;
    bool lostText = false;  // a text written had a character without a form in codePage
    std::vector<WrittenField> written;
    std::string row;  // the record being written, reused
    bool placeholder = false;
    bool closed = false;
    std::vector<unsigned char> descriptorBytes;  // as written after the header
    std::uint64_t maxRecords = kDbfMaxRecords;   // the record-count limit in force at Create

    void EncodeHeader(unsigned char* h) const {
        std::memset(h, 0, kHeaderSize);
        h[0] = version;
        h[1] = dateYear;
        h[2] = dateMonth;
        h[3] = dateDay;
        PutU32(h + 4, recordCount);
        PutU16(h + 8, headerLength);
        PutU16(h + 10, recordLength);
        h[29] = languageDriver;
    }

    void StampDate() {
        const LocalDate d = Today();
        dateYear = static_cast<unsigned char>(std::clamp(d.year - 1900, 0, 255));
        dateMonth = static_cast<unsigned char>(d.month);
        dateDay = static_cast<unsigned char>(d.day);
    }

    void ThrowWriteError() const {
        throw GisException(GisError::FileWrite, path.string(), LastError().value());
    }

    // Writes the field's part of `row` at `at` (spaces already) from `value`.
    void PutField(std::size_t at, WrittenField& w, const GisValue& value);
    void PutText(std::size_t at, WrittenField& w, std::string_view text) {
        w.longestText = std::max(w.longestText, text.size());
        if (!PutTextField(row, at, text, w.width, codePage, outCodePage))
            lostText = true;
    }

    void UpdateOffsets() {
        const int count = readLayer->FieldCount();
        if (count == offsetsForCount)
            return;
        offsets.assign(static_cast<std::size_t>(count), -1);
        std::int64_t offset = 0;
        fieldsSpan = 1;
        for (int i = 0; i < count; ++i) {
            const GisFieldInfo* f = readLayer->FieldInfo(i);
            // Fields added after opening are not in the file and take no bytes of a record.
            if (!f->InFile)
                continue;
            offsets[static_cast<std::size_t>(i)] = offset;
            offset += f->BinaryWidth > 0 ? f->BinaryWidth : std::max(f->StoredWidth, 0);
        }
        fieldsSpan = static_cast<std::size_t>(offset) + 1;
        offsetsForCount = count;
    }

    // Loads record n into the cache, as far as the file holds it.
    void LoadRecord(int n) {
        cachedRecord = n;
        // Values of the previous record stay in place until decoded again.
        ++loadNumber;
        if (values.size() != offsets.size()) {
            values.resize(offsets.size());
            decodedAt.assign(offsets.size(), 0);
        }
        const std::uint64_t start = static_cast<std::uint64_t>(n - 1) * recordLength + headerLength;
        if (start >= fileSize) {
            record = {};
            return;
        }
        // A record length smaller than the fields' widths is read as the file says: the
        // fields' bytes then reach into the next record.
        const std::uint64_t span = std::max<std::uint64_t>(recordLength, fieldsSpan);
        const auto available =
            static_cast<std::size_t>(std::min<std::uint64_t>(span, fileSize - start));
        if (available <= RandomAccessFile::kWindowBytes) {
            record = in.ViewAt(start, available);
            return;
        }
        longRecord.resize(available);
        longRecord.resize(in.ReadSomeAt(start, longRecord.data(), longRecord.size()));
        record = {longRecord.data(), longRecord.size()};
    }

    // The value of `field` (slot `slot`) in the loaded record, decoded and kept in the cache.
    // It is built in place and copied into the cache once, never moved through temporaries.
    GisValue DecodeSlot(std::size_t slot, const GisFieldInfo& field) {
        const int width =
            field.BinaryWidth > 0 ? field.BinaryWidth : std::max(field.StoredWidth, 0);
        const std::uint64_t begin = 1 + static_cast<std::uint64_t>(offsets[slot]);
        if (begin + static_cast<std::uint64_t>(width) > record.size()) {
            // The record lies beyond the end of the file.
            throw GisException(GisError::FieldNotExist, field.Name);
        }
        const std::string_view bytes(record.data() + begin, static_cast<std::size_t>(width));
        GisValue value = Decode(field, bytes);
        values[slot] = value;
        decodedAt[slot] = loadNumber;
        return value;
    }

    GisValue Decode(const GisFieldInfo& field, std::string_view bytes) const {
        switch (field.FieldType) {
            case gisFieldTypeString: {
                std::string_view text = bytes;
                while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
                    text.remove_suffix(1);
                }
                return GisValue(FileToProgram(text, codePage, readLayer->EffectiveOutCodePage()));
            }
            case gisFieldTypeNumber: {
                const std::string_view text = TrimBlanks(bytes);
                if (text.empty() || text.front() == '*')
                    return GisValue::MakeNull();
                if (field.StoredDecimal == 0) {
                    if (field.StoredWidth < 10) {
                        if (const auto i = ParseInteger<std::int32_t>(text))
                            return GisValue(*i);
                    } else if (const auto i = ParseInteger<std::int64_t>(text)) {
                        return GisValue(*i);
                    }
                    // A separator, an exponent or more digits than 64 bits hold: a real.
                }
                return RealOrNull(text);
            }
            case gisFieldTypeFloat: {
                const std::string_view text = TrimBlanks(bytes);
                if (text.empty() || text.front() == '*')
                    return GisValue::MakeNull();
                return RealOrNull(text);
            }
            case gisFieldTypeBoolean:
                if (bytes.empty())
                    return GisValue::MakeNull();
                switch (bytes.front()) {
                    case '\0':
                    case '0':
                    case 'F':
                    case 'N':
                    case 'f':
                    case 'n':
                        return GisValue(false);
                    case '\1':
                    case '1':
                    case 'T':
                    case 'Y':
                    case 't':
                    case 'y':
                        return GisValue(true);
                    default:
                        return GisValue::MakeNull();
                }
            case gisFieldTypeDate: {
                const std::string_view text = TrimBlanks(bytes);
                if (text.empty() || text.front() == '*')
                    return GisValue::MakeNull();
                const auto part = [&](std::size_t at, std::size_t n) {
                    return at < text.size() ? text.substr(at, n) : std::string_view();
                };
                const auto year = ParseInteger<int>(part(0, 4));
                const auto month = ParseInteger<int>(part(4, 2));
                const auto day = ParseInteger<int>(part(6, 2));
                if (!year || !month || !day)
                    return GisValue::MakeNull();
                const GisDate date{*year, *month, *day};
                if (*year < 1 || !date.IsValid())
                    return GisValue::MakeNull();
                return GisValue(date);
            }
        }
        throw GisException(GisError::FieldNotExist, field.Name);
    }

    // The descriptors of the layer's written fields, into `descriptorBytes`, and the header's
    // lengths. Throws the limit error for more fields or a longer record than the format
    // holds before anything changes; only then is the clamping written back into the fields.
    void PrepareDescriptors(GisLayerVector& layer) {
        struct Column {
            GisFieldInfo* field = nullptr;  // null for the placeholder
            char type = 'C';
            int width = 0;
            int decimals = 0;
        };
        std::vector<Column> columns;
        std::vector<WrittenField> fields;
        std::uint64_t recordBytes = 1;
        for (int i = 0; i < layer.FieldCount(); ++i) {
            GisFieldInfo& f = *layer.FieldInfo(i);
            if (f.Deleted || f.NotExported)
                continue;
            WrittenField w;
            w.index = i;
            w.type = f.FieldType;
            Column c;
            c.field = &f;
            if (f.BinaryWidth > 0) {
                w.binaryWidth = std::min(f.BinaryWidth, 255);
                w.width = w.binaryWidth;
            } else {
                switch (f.FieldType) {
                    case gisFieldTypeString:
                        w.width = std::clamp(f.Width, 0, kMaxStringWidth);
                        break;
                    case gisFieldTypeNumber:
                        c.type = 'N';
                        if (f.WidthFromFile) {
                            // As the column was read, so that no value it held is cut.
                            w.width = std::clamp(f.Width, 0, kMaxColumnByte);
                            w.decimals = std::clamp(f.Decimal, 0, kMaxColumnByte);
                        } else {
                            w.width = std::clamp(f.Width, 0, kMaxNumberWidth);
                            w.decimals = f.Decimal;
                            if (w.width - w.decimals < 2)
                                w.decimals = w.width - 2;
                            if (w.decimals < 0)
                                w.decimals = 0;
                        }
                        break;
                    case gisFieldTypeFloat:
                        c.type = 'F';
                        w.width = kFloatWidth;
                        w.decimals = kFloatDecimal;
                        break;
                    case gisFieldTypeBoolean:
                        c.type = 'L';
                        w.width = 1;
                        break;
                    case gisFieldTypeDate:
                        c.type = 'D';
                        w.width = 8;
                        break;
                    default:
                        throw GisException(GisError::WrongFieldType);
                }
            }
            c.width = w.width;
            c.decimals = w.decimals;
            recordBytes += static_cast<std::uint64_t>(w.width);
            columns.push_back(c);
            fields.push_back(w);
        }
        if (fields.empty()) {
            columns.push_back({nullptr, 'C', 1, 0});
            recordBytes += 1;
        }

        const ShapefileLimits limits = CurrentShapefileLimits();
        if (columns.size() > limits.dbfFields)
            throw ShapefileLimitError(ShapefileLimit::FieldCount, path, limits.dbfFields);
        if (recordBytes > limits.dbfRecordBytes)
            throw ShapefileLimitError(ShapefileLimit::RecordLength, path, limits.dbfRecordBytes);
        maxRecords = limits.dbfRecords;

        descriptorBytes.clear();
        for (const Column& c : columns) {
            std::array<unsigned char, kDescriptorSize> d{};
            std::string_view name = kPlaceholderName;
            if (c.field != nullptr)
                name = c.field->ExportName.empty() ? c.field->Name : c.field->ExportName;
            const std::string bytes = ProgramToFile(UpperAscii(name), codePage, outCodePage);
            std::memcpy(d.data(), bytes.data(), std::min(bytes.size(), kNameSize));
            d[11] = static_cast<unsigned char>(c.type);
            d[16] = static_cast<unsigned char>(c.width);
            d[17] = static_cast<unsigned char>(c.decimals);
            descriptorBytes.insert(descriptorBytes.end(), d.begin(), d.end());
            if (c.field != nullptr && c.field->BinaryWidth <= 0) {
                c.field->Width = c.width;
                if (c.type == 'N')
                    c.field->Decimal = c.decimals;
            }
        }
        written = std::move(fields);
        placeholder = written.empty();

        // 255 descriptors and the terminator fit the header's 16-bit length.
        static_assert(kHeaderSize + kDescriptorSize * kDbfMaxFields + 1 <=
                      std::numeric_limits<std::uint16_t>::max());
        static_assert(kDbfMaxRecordBytes <= std::numeric_limits<std::uint16_t>::max());
        headerLength = static_cast<std::uint16_t>(kHeaderSize + descriptorBytes.size() + 1);
        recordLength = static_cast<std::uint16_t>(recordBytes);
        recordCount = 0;
        version = 3;
    }

    void WriteHeaderAndDescriptors() {
        StampDate();
        std::array<unsigned char, kHeaderSize> h{};
        EncodeHeader(h.data());
        out.write(reinterpret_cast<const char*>(h.data()), h.size());
        out.write(reinterpret_cast<const char*>(descriptorBytes.data()),
                  static_cast<std::streamsize>(descriptorBytes.size()));
        out.put(kTerminator);
        out.flush();
        if (!out)
            ThrowWriteError();
    }
};

GisFileDBF::GisFileDBF(Key, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GisFileDBF::~GisFileDBF() {
    try {
        Close();
    } catch (const std::exception&) {
        // A destructor cannot report; callers that care close the table themselves.
    }
}

std::unique_ptr<GisFileDBF> GisFileDBF::OpenForReading(const std::filesystem::path& path,
                                                       const GisLayerVector& layer) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->readLayer = &layer;
    impl->closed = true;  // nothing to complete on Close
    errno = 0;
    if (!impl->in.Open(path))
        throw GisException(GisError::FileMapping, path.string(), errno);

    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec)
        throw GisException(GisError::FileMapping, path.string(), ec.value());
    impl->fileSize = static_cast<std::uint64_t>(size);

    std::array<unsigned char, kHeaderSize> h{};
    if (!impl->in.ReadAt(0, h.data(), h.size())) {
        throw GisException(GisError::FileCorrupted, path.string());
    }
    impl->version = h[0];
    impl->dateYear = h[1];
    impl->dateMonth = h[2];
    impl->dateDay = h[3];
    impl->recordCount = GetU32(h.data() + 4);
    impl->headerLength = GetU16(h.data() + 8);
    impl->recordLength = GetU16(h.data() + 10);
    impl->transactionFlag = h[14];
    impl->encryptionFlag = h[15];
    impl->mdxFlag = h[28];
    impl->languageDriver = h[29];
    // Every row the header counts must be in the file: a table cut short, or whose count says
    // more than its size holds, would give objects rows it does not have. Counted in 64 bits
    // (a count of 2^32 - 1 rows of 65535 bytes stays exact).
    const std::uint64_t rowsEnd =
        impl->headerLength + std::uint64_t{impl->recordCount} * impl->recordLength;
    if (impl->recordCount > 0 && (impl->recordLength == 0 || impl->fileSize < rowsEnd))
        throw GisException(GisError::FileCorrupted, path.string());

    impl->codePage = layer.EffectiveCodePage();
    // Descriptors fill the header up to its stated length; an empty name (the 0x0D
    // terminator reads so) or the end of the file ends the list earlier.
    for (std::size_t pos = kHeaderSize; pos + kDescriptorSize <= impl->headerLength;
         pos += kDescriptorSize) {
        std::array<unsigned char, kDescriptorSize> d{};
        if (!impl->in.ReadAt(pos, d.data(), d.size()))
            break;
        std::string_view raw(reinterpret_cast<const char*>(d.data()), kNameSize);
        raw = raw.substr(0, raw.find('\0'));
        raw = TrimBlanks(raw);
        if (raw.empty())
            break;
        Descriptor descriptor;
        descriptor.name = std::string(raw);
        descriptor.type = static_cast<char>(d[11]);
        descriptor.width = d[16];
        // A column of a type no field has (memo, binary, general, long integer and the like)
        // becomes a text field of its width: its bytes as they are.
        descriptor.decimals = TypeOfChar(descriptor.type) ? d[17] : 0;
        impl->descriptors.push_back(std::move(descriptor));
    }
    return std::make_unique<GisFileDBF>(Key{}, std::move(impl));
}

void GisFileDBF::CreateFields(GisLayerVector& layer) {
    impl_->unknownTypeColumns.clear();
    for (const Descriptor& d : impl_->descriptors) {
        const std::string decoded =
            FileToProgram(d.name, impl_->codePage, layer.EffectiveOutCodePage());
        std::string name = decoded;
        if (layer.FindField(name) >= 0) {
            const std::string stem = Utf8Prefix(decoded, 9);
            for (int k = 1; k <= 255; ++k) {
                name = stem + HexCounter(k, 2);
                if (layer.FindField(name) < 0)
                    break;
            }
        }
        const std::optional<GisFieldType> type = TypeOfChar(d.type);
        layer.AddFieldFromFile(name, type.value_or(gisFieldTypeString), d.width, d.decimals);
        if (!type)
            impl_->unknownTypeColumns.emplace_back(name, static_cast<unsigned char>(d.type));
    }
    for (int i = 0; i < layer.FieldCount(); ++i) {
        GisFieldInfo* f = layer.FieldInfo(i);
        if (EqualsIgnoreCaseAscii(f->StoredName, kPlaceholderName))
            f->Deleted = true;
    }
}

GisValue GisFileDBF::ReadValue(int recordNumber, std::string_view storedName) {
    if (impl_->readLayer == nullptr)
        return {};
    return ReadValueAt(recordNumber, impl_->readLayer->FindFieldByStoredName(storedName));
}

GisValue GisFileDBF::ReadValueAt(int recordNumber, int index) {
    Impl& m = *impl_;
    if (m.readLayer == nullptr)
        return {};
    if (recordNumber < 1 || static_cast<std::uint32_t>(recordNumber) > m.recordCount)
        return {};
    const GisFieldInfo* field = m.readLayer->FieldInfo(index);
    if (field == nullptr || !field->InFile)
        return {};

    if (m.readLayer->FieldCount() != m.offsetsForCount) {
        m.UpdateOffsets();
        m.cachedRecord = 0;
    }
    if (recordNumber != m.cachedRecord)
        m.LoadRecord(recordNumber);
    const auto slot = static_cast<std::size_t>(index);
    if (m.decodedAt[slot] == m.loadNumber)
        return m.values[slot];

    return m.DecodeSlot(slot, *field);
}

const std::vector<bool>& GisFileDBF::DeletionMarks() {
    Impl& m = *impl_;
    if (!m.deletionScanned)
        m.ScanDeletionMarks();
    return m.deleted;
}

const std::filesystem::path& GisFileDBF::Path() const {
    return impl_->path;
}

const std::vector<std::pair<std::string, unsigned char>>& GisFileDBF::UnknownTypeColumns() const {
    return impl_->unknownTypeColumns;
}

std::uint8_t GisFileDBF::LanguageDriver() const {
    return impl_->languageDriver;
}

void GisFileDBF::SetCodePage(int codePage) {
    impl_->codePage = codePage;
    impl_->cachedRecord = 0;  // values decoded so far used the previous one
}

bool GisFileDBF::LostText() const {
    return impl_->lostText;
}

bool GisFileDBF::WidenToLongestTexts(GisLayerVector& layer) const {
    bool widened = false;
    for (const WrittenField& w : impl_->written) {
        GisFieldInfo* field = layer.FieldInfo(w.index);
        if (w.type != gisFieldTypeString || w.binaryWidth > 0 || field == nullptr)
            continue;
        const int needed = static_cast<int>(
            std::min<std::size_t>(w.longestText, static_cast<std::size_t>(kMaxStringWidth)));
        if (needed > field->Width) {
            field->Width = needed;
            widened = true;
        }
    }
    return widened;
}

std::uint32_t GisFileDBF::RecordCount() const {
    return impl_->recordCount;
}

std::unique_ptr<GisFileDBF> GisFileDBF::Create(const std::filesystem::path& path,
                                               GisLayerVector& layer, int codePage) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->writeLayer = &layer;
    impl->codePage = codePage != 0 ? codePage : layer.EffectiveCodePage();
    impl->outCodePage = layer.EffectiveOutCodePage();
    impl->languageDriver = LanguageDriverOfCodePage(impl->codePage);

    for (const auto& f : layer.Fields()) {
        if (f->Deleted || f->NotExported || f->BinaryWidth > 0)
            continue;
        if (f->FieldType < gisFieldTypeString || f->FieldType > gisFieldTypeDate) {
            // Checked before the file is created, so that no partial table is left behind.
            throw GisException(GisError::WrongFieldType);
        }
    }
    const bool namesMissing = std::any_of(
        layer.Fields().begin(), layer.Fields().end(),
        [](const auto& f) { return !f->Deleted && !f->NotExported && f->ExportName.empty(); });
    if (namesMissing)
        ComputeExportNames(layer);

    // Checked before the file is created, so that a table the format cannot hold leaves none.
    impl->PrepareDescriptors(layer);
    errno = 0;
    impl->out.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!impl->out)
        impl->ThrowWriteError();
    impl->WriteHeaderAndDescriptors();
    return std::make_unique<GisFileDBF>(Key{}, std::move(impl));
}

namespace {

// The value a row gets for a written field: a shape of the table's own layer is read by field
// index (a value set on the shape through `own`, a cursor over its values, the fields coming in
// rising order), any other by name. Writing a record never fails for a value: one that cannot
// be had is unassigned. The value is kept in `scratch`.
const GisValue& ValueToWrite(const GisShape& shape, const GisLayerVector& layer, int index,
                             CompactValues::Cursor& own, GisValue& scratch) {
    const bool ownLayer = shape.Layer() == &layer;
    if (ownLayer && index >= 0 && own.Read(static_cast<std::size_t>(index), scratch))
        return scratch;
    try {
        scratch =
            ownLayer ? shape.GetFieldRawAt(index) : shape.GetFieldRaw(layer.FieldInfo(index)->Name);
    } catch (const GisException&) {
        scratch = GisValue();
    }
    return scratch;
}

// A field of a binary width: an integer or float value as its 8 little-endian bytes, anything
// else as zeros, cut or zero-padded to the width.
void PutBinaryField(std::string& record, std::size_t at, const GisValue& value, int width) {
    std::array<unsigned char, 8> raw{};
    if (value.IsInteger()) {
        const auto v = static_cast<std::uint64_t>(value.AsInt64());
        for (int i = 0; i < 8; ++i)
            raw[i] = static_cast<unsigned char>(v >> (8 * i));
    } else if (value.IsFloat()) {
        const double d = value.Float();
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        for (int i = 0; i < 8; ++i)
            raw[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    std::fill_n(record.begin() + static_cast<std::ptrdiff_t>(at), width, '\0');
    std::memcpy(record.data() + at, raw.data(),
                std::min<std::size_t>(raw.size(), static_cast<std::size_t>(width)));
}

}  // namespace

void GisFileDBF::Impl::PutField(std::size_t at, WrittenField& w, const GisValue& value) {
    if (w.binaryWidth > 0) {
        PutBinaryField(row, at, value, w.width);
        return;
    }
    switch (w.type) {
        case gisFieldTypeString:
            if (value.IsText()) {
                PutText(at, w, value.Text());
            } else if (!value.IsNull() && !value.IsUnassigned()) {
                PutText(at, w, value.ToText());
            }
            break;
        case gisFieldTypeNumber:
            PutNumberField(row.data() + at, value, w.width, w.decimals);
            break;
        case gisFieldTypeFloat:
            PutLeftAligned(row, at, FloatFieldText(value, w.width), w.width);
            break;
        case gisFieldTypeBoolean:
            if (const std::optional<bool> b = BooleanOf(value))
                row[at] = *b ? 'Y' : 'N';
            break;
        case gisFieldTypeDate:
            if (!value.IsNull() && !value.IsUnassigned()) {
                char text[16] = "19000101";
                if (const std::optional<GisDate> d = DateOf(value)) {
                    std::snprintf(text, sizeof text, "%04d%02d%02d", d->Year % 10000,
                                  d->Month % 100, d->Day % 100);
                }
                PutLeftAligned(row, at, text, w.width);
            }
            break;
    }
}

void GisFileDBF::WriteRecord(const GisShape& shape) {
    Impl& m = *impl_;
    if (m.closed || m.writeLayer == nullptr)
        return;
    // Before the row is appended: a count past the limit would not be the layer's record count.
    if (!FitsLimit(m.recordCount, 1, m.maxRecords))
        throw ShapefileLimitError(ShapefileLimit::RecordCount, m.path, m.maxRecords);
    const DotSeparatorScope dot;

    m.row.assign(m.recordLength, ' ');
    std::size_t at = 1;
    GisValue scratch;
    CompactValues::Cursor own(shape.ChangedValues());
    for (WrittenField& w : m.written) {
        m.PutField(at, w, ValueToWrite(shape, *m.writeLayer, w.index, own, scratch));
        at += static_cast<std::size_t>(w.width);
    }
    // The placeholder column, when there is one, is the space already in the record.

    if (!m.appended.Append(m.out, m.row.data(), m.row.size()))
        m.ThrowWriteError();
    ++m.recordCount;
}

void GisFileDBF::Close() {
    Impl& m = *impl_;
    m.in.Close();
    if (m.closed)
        return;
    m.closed = true;
    m.StampDate();
    std::array<unsigned char, kHeaderSize> h{};
    m.EncodeHeader(h.data());
    m.appended.Flush(m.out);
    m.out.seekp(0);
    m.out.write(reinterpret_cast<const char*>(h.data()), h.size());
    m.out.seekp(0, std::ios::end);
    m.out.put(kEndOfFile);
    m.out.close();
    if (!m.out)
        m.ThrowWriteError();
}

void GisFileDBF::ComputeExportNames(GisLayerVector& layer) {
    const int count = layer.FieldCount();
    for (int i = 0; i < count; ++i) {
        GisFieldInfo& field = *layer.FieldInfo(i);
        if (field.InFile && field.StoredName == field.Name) {
            field.ExportName = field.Name;
            continue;
        }

        const std::vector<std::string_view> chars = Utf8Chars(field.Name);
        const auto limit =
            static_cast<int>(std::min<std::size_t>(chars.size() + 2, kExportNameLimit));
        std::string cut;
        for (std::size_t c = 0; c < chars.size() && c < static_cast<std::size_t>(limit); ++c) {
            cut.append(chars[c]);
        }
        const std::string upper = UpperAscii(cut);
        const std::vector<std::string_view> trimmed = Utf8Chars(TrimBlanks(upper));

        std::string base;
        for (std::size_t c = 0; c < trimmed.size(); ++c) {
            const std::string_view ch = trimmed[c];
            const bool letter = ch.size() == 1 && (IsAsciiLetter(ch[0]) || ch[0] == '_');
            const bool digit = ch.size() == 1 && IsAsciiDigit(ch[0]);
            if (c == 0) {
                base += letter ? ch[0] : 'F';
            } else {
                base += letter || digit ? ch[0] : '_';
            }
        }
        if (base.empty())
            base = "FIELD";

        const auto taken = [&](const std::string& candidate) {
            for (int j = 0; j < count; ++j) {
                if (j != i && EqualsIgnoreCaseAscii(layer.FieldInfo(j)->ExportName, candidate)) {
                    return true;
                }
            }
            return false;
        };
        std::string candidate = base;
        for (int k = 1; taken(candidate); ++k) {
            const int digits = k < 255 ? 2 : (k < 0x1000 ? 3 : 8);
            const int keep = std::max(limit - digits, 0);
            candidate = base.substr(0, static_cast<std::size_t>(keep)) + HexCounter(k, digits);
        }

        if (candidate != field.ExportName) {
            field.ExportName = candidate;
            layer.SetModified(true);
        }
    }
}

}  // namespace gis
