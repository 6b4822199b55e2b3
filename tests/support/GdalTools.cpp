/*
 * Runs the GDAL command-line tools through the shell and turns what they print into values a test
 * can compare. RunTool sends a command's output to files and reads them back; RunOk adds the
 * failure report, and the two layer helpers build on it. JsonParser descends recursively through
 * the text with one shared position, at_, while ParseCsv and ParseWkt go through theirs in a loop.
 * GdalCsvRows gives rows whose geometry column suits ParseWkt, and KindOfWkt maps the type found
 * there to a shape kind.
 */
#include "support/GdalTools.h"

#include <atomic>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/TempDir.h"

namespace test_support {

namespace fs = std::filesystem;

// ---- running the tools --------------------------------------------------------------------

std::string Quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// The redirections truncate both files on each call, so the output is read back before returning,
// and two runs at the same time need different directories.
ToolRun RunTool(const std::string& command, const fs::path& dir) {
    const fs::path out = dir / "tool.out", err = dir / "tool.err";
    const std::string line = command + " >" + Quoted(out) + " 2>" + Quoted(err);
    ToolRun run;
    // system() gives a wait status, not an exit code. A tool the shell cannot find ends with 127,
    // not -1.
    const int raw = std::system(line.c_str());
    run.status = raw == -1 ? -1 : WEXITSTATUS(raw);
    run.out = ReadBytes(out);
    run.err = ReadBytes(err);
    return run;
}

std::string RunOk(const std::string& command, const fs::path& dir) {
    const ToolRun run = RunTool(command, dir);
    if (run.status != 0) {
        // A fatal assertion cannot stand in a function that returns a value, so the caller goes on
        // with whatever was printed.
        ADD_FAILURE() << "command failed (exit " << run.status << "): " << command << "\n"
                      << run.err;
    }
    return run.out;
}

// ASSERT_EQ leaves just this function; called from SetUp, its fatal failure makes GoogleTest skip
// the test body.
void AssertGdalToolsRun(const fs::path& dir) {
    for (const char* tool : {"ogrinfo", "ogr2ogr"}) {
        const ToolRun run = RunTool(std::string(tool) + " --version", dir);
        ASSERT_EQ(run.status, 0) << "the GDAL tool '" << tool
                                 << "' is missing or does not run (install the "
                                 << "package gdal-bin, e.g. with scripts/install-deps.sh): "
                                 << run.err;
    }
}

// ---- JSON ---------------------------------------------------------------------------------

const Json* Json::Find(const std::string& key) const {
    for (const auto& [k, v] : members)
        if (k == key)
            return &v;
    return nullptr;
}

double Json::AsDouble() const {
    return std::strtod(text.c_str(), nullptr);
}

namespace {

// Writes a code point as one to four bytes: the lead byte carries the top bits, each later byte
// six more. For 0x105 (ą) the two-byte branch gives 0xC0 | 4 = 0xC4 and 0x80 | 5 = 0x85.
void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::vector<Json> GeoJsonProperties(const std::string& text) {
    const Json doc = JsonParser(text).ParseDocument();
    std::vector<Json> out;
    if (const Json* features = doc.Find("features")) {
        // A feature without properties still takes a place, so index i in the result is feature i.
        for (const Json& f : features->items)
            out.push_back(f.Find("properties") ? *f.Find("properties") : Json{});
    }
    return out;
}

// In `{} x` Value stops at offset 2 and Skip at 3, where the leftover x fails.
Json JsonParser::ParseDocument() {
    Json v = Value();
    Skip();
    if (at_ != s_.size())
        Fail("trailing characters");
    return v;
}

void JsonParser::Fail(const std::string& what) const {
    throw std::runtime_error("JSON: " + what + " at " + std::to_string(at_));
}

void JsonParser::Skip() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_])))
        ++at_;
}

// White space is consumed even when c does not follow, so Eat has no place inside a string, where
// spaces count.
bool JsonParser::Eat(char c) {
    Skip();
    if (at_ < s_.size() && s_[at_] == c) {
        ++at_;
        return true;
    }
    return false;
}

void JsonParser::Expect(char c) {
    if (!Eat(c))
        Fail(std::string("expected '") + c + "'");
}

void JsonParser::Literal(const char* word) {
    const size_t n = std::strlen(word);
    if (s_.compare(at_, n, word) != 0)
        Fail(std::string("expected ") + word);
    at_ += n;
}

unsigned JsonParser::Hex4() {
    if (at_ + 4 > s_.size())
        Fail("short \\u escape");
    const unsigned v = static_cast<unsigned>(std::stoul(s_.substr(at_, 4), nullptr, 16));
    at_ += 4;
    return v;
}

std::string JsonParser::StringBody() {
    Expect('"');
    std::string out;
    while (true) {
        if (at_ >= s_.size())
            Fail("unterminated string");
        const char c = s_[at_++];
        if (c == '"')
            return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        const char e = s_.at(at_++);
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                unsigned cp = Hex4();
                // A code point above 0xFFFF comes as two escapes, each with ten of its bits: D83D
                // then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(at_, 2, "\\u") == 0) {
                    at_ += 2;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (Hex4() - 0xDC00);
                }
                AppendUtf8(out, cp);
                break;
            }
            default:
                out += e;
                break;
        }
    }
}

// Chooses by the first character and leaves at_ just behind the value, so the caller can look for
// a comma or a closing bracket next. Arrays and objects call it again for each element, one level
// of recursion per nesting.
Json JsonParser::Value() {
    Skip();
    if (at_ >= s_.size())
        Fail("unexpected end");
    Json v;
    const char c = s_[at_];
    if (c == '{') {
        v.kind = Json::Object;
        ++at_;
        // An empty object is settled here because the loop demands a key; for the same reason a
        // comma before the closing brace fails.
        if (Eat('}'))
            return v;
        do {
            Skip();
            std::string key = StringBody();
            Expect(':');
            v.members.emplace_back(std::move(key), Value());
        } while (Eat(','));
        Expect('}');
    } else if (c == '[') {
        v.kind = Json::Array;
        ++at_;
        if (Eat(']'))
            return v;
        do {
            v.items.push_back(Value());
        } while (Eat(','));
        Expect(']');
    } else if (c == '"') {
        v.kind = Json::String;
        v.text = StringBody();
    } else if (c == 't') {
        Literal("true");
        v.kind = Json::Bool;
        v.boolean = true;
    } else if (c == 'f') {
        Literal("false");
        v.kind = Json::Bool;
    } else if (c == 'n') {
        Literal("null");
    } else {
        const size_t start = at_;
        // The number stays text, so `1.50` keeps its last zero until AsDouble converts it.
        while (at_ < s_.size() && std::strchr("+-0123456789.eE", s_[at_]) != nullptr)
            ++at_;
        if (start == at_)
            Fail("unexpected character");
        v.kind = Json::Number;
        v.text = s_.substr(start, at_ - start);
    }
    return v;
}

// ---- CSV ----------------------------------------------------------------------------------

std::vector<std::vector<std::string>> ParseCsv(const std::string& s) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    // `any` tells a row of empty cells from a blank line: `""` or a lone comma makes a row,
    // nothing between two line breaks does not.
    bool quoted = false, any = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quoted) {
            // The pair must be tested before the closing quote: `"a""b"` reads as a"b.
            if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            row.push_back(cell);
            cell.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
            if (any || !cell.empty()) {
                row.push_back(cell);
                rows.push_back(row);
            }
            row.clear();
            cell.clear();
            any = false;
        } else {
            cell += c;
            any = true;
        }
    }
    if (any || !cell.empty()) {
        row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

// ---- WKT ----------------------------------------------------------------------------------

Wkt ParseWkt(const std::string& text) {
    Wkt w;
    size_t at = 0;
    const auto skipSpace = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
    };
    skipSpace();
    if (at == text.size())
        return w;
    const size_t typeStart = at;
    while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at])))
        ++at;
    w.type = text.substr(typeStart, at - typeStart);
    skipSpace();
    // ZM goes first: Z alone would match it too, and the leftover M would then throw where the
    // bracket is expected.
    if (text.compare(at, 2, "ZM") == 0) {
        w.z = w.m = true;
        at += 2;
    } else if (text.compare(at, 1, "Z") == 0) {
        w.z = true;
        at += 1;
    } else if (text.compare(at, 1, "M") == 0) {
        w.m = true;
        at += 1;
    }
    skipSpace();
    if (text.compare(at, 5, "EMPTY") == 0)
        return w;
    if (at == text.size() || text[at] != '(')
        throw std::runtime_error("WKT without coordinates: " + text);

    // Every '(' may open a part; the ')' closing a list of coordinates ends it.
    const size_t ordinates = 2 + (w.z ? 1 : 0) + (w.m ? 1 : 0);
    std::vector<gis::Point3D> part;
    std::vector<double> tuple;
    std::string number;
    // True from a '(' until the next ')'. In MULTIPOLYGON (((0 0,1 0,1 1,0 0))) each '(' starts
    // afresh, the first ')' stores the ring of four points and the other two store nothing.
    bool inPart = false;
    const auto endNumber = [&] {
        if (!number.empty()) {
            tuple.push_back(std::strtod(number.c_str(), nullptr));
            number.clear();
        }
    };
    const auto endTuple = [&] {
        endNumber();
        // Nothing is pending at the comma between two parts, as in `),(`.
        if (tuple.empty())
            return;
        if (tuple.size() != ordinates)
            throw std::runtime_error("WKT: wrong number of ordinates in " + text);
        gis::Point3D p;
        p.X = tuple[0];
        p.Y = tuple[1];
        // M is the third ordinate of an M geometry but the fourth of a ZM one, so k moves on past
        // Z when there is one.
        size_t k = 2;
        if (w.z)
            p.Z = tuple[k++];
        if (w.m)
            p.M = tuple[k++];
        part.push_back(p);
        tuple.clear();
    };
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '(') {
            inPart = true;
            part.clear();
        } else if (c == ')') {
            // No comma follows the last point of a part, so it is added here, before the part is
            // stored.
            endTuple();
            if (inPart)
                w.parts.push_back(part);
            inPart = false;
            part.clear();
        } else if (c == ',') {
            endTuple();
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            endNumber();
        } else {
            number += c;
        }
    }
    // Points may come with or without brackets of their own: ((1 2),(3 4)) has given two parts, (1
    // 2,3 4) one. Both end as one part with two points.
    if (w.type == "MULTIPOINT") {
        std::vector<gis::Point3D> all;
        for (const auto& p : w.parts)
            all.insert(all.end(), p.begin(), p.end());
        w.parts.assign(1, all);
    }
    return w;
}

// The match is exact, in capitals. An empty type, which ParseWkt gives for a blank text, is
// Unknown too.
gis::ShapeType KindOfWkt(const std::string& type) {
    if (type == "POINT")
        return gis::ShapeType::Point;
    if (type == "MULTIPOINT")
        return gis::ShapeType::MultiPoint;
    if (type == "LINESTRING" || type == "MULTILINESTRING")
        return gis::ShapeType::Arc;
    if (type == "POLYGON" || type == "MULTIPOLYGON")
        return gis::ShapeType::Polygon;
    return gis::ShapeType::Unknown;
}

const char* KindName(gis::ShapeType t) {
    switch (t) {
        case gis::ShapeType::Point:
            return "Point";
        case gis::ShapeType::MultiPoint:
            return "MultiPoint";
        case gis::ShapeType::Arc:
            return "Arc";
        case gis::ShapeType::Polygon:
            return "Polygon";
        case gis::ShapeType::Complex:
            return "Complex";
        default:
            return "Unknown";
    }
}

std::vector<std::vector<std::string>> GdalCsvRows(const std::filesystem::path& layer,
                                                  const std::filesystem::path& dir) {
    // /vsistdout/ is GDAL's name for standard output, which brings the CSV back through RunOk.
    // After a failed run, already reported there, the rows are whatever was printed.
    return ParseCsv(RunOk("ogr2ogr -f CSV -lco GEOMETRY=AS_WKT /vsistdout/ " + Quoted(layer), dir));
}

void GdalShapefileFromCsv(const std::filesystem::path& shp, const std::string& csv,
                          const std::string& csvt, const std::string& geometryType,
                          const std::filesystem::path& dir) {
    // Numbers the input files, so that two calls for the same layer name in one directory do not
    // share one: roads.shp may give roads-1.csv, then roads-2.csv.
    static std::atomic<int> written{0};
    std::filesystem::create_directories(shp.parent_path());
    const std::filesystem::path in =
        dir / (shp.stem().string() + "-" + std::to_string(++written) + ".csv");
    WriteBytes(in, csv);
    std::filesystem::path types = in;
    // GDAL's CSV driver takes the column types from a .csvt file with the same base name, so it
    // must be there before the run.
    types.replace_extension(".csvt");
    WriteBytes(types, csvt);
    // The WKT column becomes the geometry and is left out of the fields.
    RunOk(
        "ogr2ogr -f 'ESRI Shapefile' -lco ENCODING=CP1250 -oo GEOM_POSSIBLE_NAMES=WKT "
        "-oo KEEP_GEOM_COLUMNS=NO -nlt " +
            geometryType + " " + Quoted(shp) + " " + Quoted(in),
        dir);
    ASSERT_TRUE(std::filesystem::exists(shp)) << shp;
}

}  // namespace test_support
