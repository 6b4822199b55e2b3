#include "gis/dxf/GisLayerDXF.h"

#include <dl_creationadapter.h>
#include <dl_dxf.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <ios>
#include <istream>
#include <numbers>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "gis/core/CodePage.h"
#include "gis/core/FileNames.h"
#include "gis/core/GisException.h"
#include "gis/core/RandomAccessFile.h"
#include "gis/vector/GisShape.h"

namespace gis {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLayerField = "LAYER";
constexpr int kArcSteps = 90;            // a circle or an arc becomes kArcSteps + 1 vertices
constexpr int kFirstUtf8Version = 1021;  // AC1021: the first drawing version stored in UTF-8

// POLYLINE flags (group 70).
constexpr int kPolylineClosed = 1;
constexpr int kPolyline3D = 8;
constexpr int kPolygonMesh = 16;
constexpr int kPolyfaceMesh = 64;

// VERTEX flags (group 70).
constexpr int kVertexSplineFrame = 16;  // a control point of a spline-fit polyline's frame

struct Vector3 {
    double x = 0, y = 0, z = 0;
};

Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

bool Normalize(Vector3& v) {
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(length > 0) || !std::isfinite(length))
        return false;
    v = {v.x / length, v.y / length, v.z / length};
    return true;
}

// The object coordinate system of an entity, from its extrusion direction by the arbitrary axis
// rule of the format: X axis = world Y (or Z, when the direction is not near the Z axis) cross
// the direction, Y axis = direction cross X axis. The default direction 0,0,1 is the identity
// and is applied without arithmetic, so ordinary drawings keep their coordinates bit for bit.
class ObjectCoordinates {
public:
    ObjectCoordinates() = default;
    explicit ObjectCoordinates(const double* direction) {
        if (direction == nullptr)
            return;
        Vector3 n{direction[0], direction[1], direction[2]};
        if (n.x == 0 && n.y == 0 && n.z == 1)
            return;
        if (!Normalize(n))
            return;  // a zero or broken direction: take the default
        constexpr double kNearAxis = 1.0 / 64;
        Vector3 ax = std::fabs(n.x) < kNearAxis && std::fabs(n.y) < kNearAxis ? Cross({0, 1, 0}, n)
                                                                              : Cross({0, 0, 1}, n);
        if (!Normalize(ax))
            return;
        ax_ = ax;
        ay_ = Cross(n, ax);
        az_ = n;
        identity_ = false;
    }

    Point2D ToWorld(double x, double y, double z) const {
        if (identity_)
            return {x, y};
        return {x * ax_.x + y * ay_.x + z * az_.x, x * ax_.y + y * ay_.y + z * az_.y};
    }

private:
    bool identity_ = true;
    Vector3 ax_, ay_, az_;
};

// One entity read from the drawing, before it becomes a shape.
struct DxfEntity {
    ShapeType kind = ShapeType::Unknown;
    std::string layer;  // the name as stored in the file
    std::vector<Point2D> points;
    std::vector<int> partStarts;  // where each part begins in `points`; empty: one part
};

// The version number of an $ACADVER value ("AC1021" gives 1021), 0 when it has none.
int DrawingVersion(std::string_view text) {
    if (text.size() < 3 || (text[0] != 'A' && text[0] != 'a') || (text[1] != 'C' && text[1] != 'c'))
        return 0;
    int version = 0;
    for (size_t i = 2; i < text.size() && i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9')
            break;
        version = version * 10 + (text[i] - '0');
    }
    return version;
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        int extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<size_t>(extra) >= text.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

// ---- numbers as dxflib reads them -------------------------------------------------------

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The integer at the start of a line, as the C library's strtol reads it: leading white space,
// an optional sign, decimal digits, anything after them ignored; 0 without digits. Values beyond
// any group code saturate. dxflib reads group codes and integer values this way.
int LeadingInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX);
    return static_cast<int>(negative ? -value : value);
}

// The number at the start of a value, as dxflib reads reals: ',' taken for '.', 0 when there is
// none (words such as "inf" are none). A number too large for a double is infinite, which the
// coordinate check rejects.
double LeadingReal(std::string_view text) {
    while (!text.empty() && IsCSpace(text.front()))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const size_t first = !text.empty() && text.front() == '-' ? 1 : 0;
    if (text.size() == first || !(std::isdigit(static_cast<unsigned char>(text[first])) ||
                                  text[first] == '.' || text[first] == ','))
        return 0;
    char buffer[64];
    const size_t n = std::min(text.size(), sizeof buffer);
    std::replace_copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer, ',',
                      '.');
    double value = 0;
    const auto [end, ec] = std::from_chars(buffer, buffer + n, value);
    if (ec == std::errc::result_out_of_range)
        return end > buffer && buffer[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return ec == std::errc() ? value : 0;
}

// A line without the surrounding white space (bytes up to ' ').
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

// A value as dxflib takes it: only the carriage returns at its end are dropped.
std::string_view WithoutCarriageReturns(std::string_view text) {
    while (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    return text;
}

// A group code line before the drawing's start: an optional sign and decimal digits, nothing
// else but surrounding white space.
bool ParseStrictGroupCode(std::string_view text, int& code) {
    text = Trimmed(text);
    const size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (text.size() == sign)
        return false;
    for (size_t i = sign; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    code = LeadingInteger(text);
    return true;
}

// ---- hatch boundaries ---------------------------------------------------------------------

// The boundary of one HATCH in its object coordinate system: one ring per polyline path or per
// closed loop of an edge path, in file order, the closing vertex left to the polygon.
struct HatchGeometry {
    double extrusion[3] = {0, 0, 1};
    double elevation = 0;
    std::vector<std::vector<Point2D>> rings;
};

// Appends the kArcSteps + 1 vertices of an elliptical arc: centre c, first axis a, second axis
// b, from parameter angle `start` to `end` (degrees; an end below the start has 360 added),
// counter-clockwise, or clockwise with both angles mirrored, as hatch edges store clockwise
// arcs.
void AppendArc(std::vector<Point2D>& points, Point2D c, Point2D a, Point2D b, double start,
               double end, bool counterClockwise) {
    if (end < start)
        end += 360;
    const double sign = counterClockwise ? 1 : -1;
    for (int k = 0; k <= kArcSteps; ++k) {
        const double t = sign * (start + k * (end - start) / kArcSteps) * std::numbers::pi / 180;
        const double cos = std::cos(t), sin = std::sin(t);
        points.push_back({c.X + a.X * cos + b.X * sin, c.Y + a.Y * cos + b.Y * sin});
    }
}

// Reads the groups of one HATCH entity (everything after its "0 HATCH" group). Polyline paths
// give their vertices (bulges ignored: straight segments, as in polylines); edge paths give
// their lines, circular and elliptical arcs (kArcSteps + 1 vertices each) and splines (their fit
// points, else their control points), where an edge begins at the end of the one before, its
// first vertex is dropped, and a ring per closed loop. Seed points, the pattern and the source
// object references are passed over.
class HatchReader {
public:
    void Take(int code, std::string_view value) {
        if (!inPaths_) {
            TakeHeader(code, value);
        } else if (code == 92) {
            FinishPath();
            pathFlags_ = LeadingInteger(value);
            pathOpen_ = true;
        } else if (code == 75 || code == 98 || code == 1001) {
            FinishPath();
            inPaths_ = false;
            pathsDone_ = true;
        } else if (pathOpen_) {
            (pathFlags_ & kPolylinePath) != 0 ? TakePolylineGroup(code, value)
                                              : TakeEdgeGroup(code, value);
        }
    }

    HatchGeometry Finish() {
        FinishPath();
        return std::move(hatch_);
    }

private:
    static constexpr int kPolylinePath = 2;  // boundary path flag (group 92)
    enum EdgeType { kLine = 1, kCircularArc = 2, kEllipticArc = 3, kSpline = 4 };

    struct Edge {
        int type = 0;
        std::vector<Point2D> p10;  // start, centre or control points
        std::vector<Point2D> p11;  // end, major axis or fit points
        double g40 = 0;            // radius or axis ratio
        double start = 0, end = 0;
        bool counterClockwise = true;
        bool fitCountSeen = false;  // a spline's group 97
    };

    void TakeHeader(int code, std::string_view value) {
        switch (code) {
            case 30:
                hatch_.elevation = LeadingReal(value);
                break;
            case 210:
                hatch_.extrusion[0] = LeadingReal(value);
                break;
            case 220:
                hatch_.extrusion[1] = LeadingReal(value);
                break;
            case 230:
                hatch_.extrusion[2] = LeadingReal(value);
                break;
            case 91:
                inPaths_ = !pathsDone_;
                break;
            default:
                break;
        }
    }

    static void SetX(std::vector<Point2D>& points, std::string_view value) {
        points.push_back({LeadingReal(value), 0});
    }
    static void SetY(std::vector<Point2D>& points, std::string_view value) {
        if (!points.empty())
            points.back().Y = LeadingReal(value);
    }

    void TakePolylineGroup(int code, std::string_view value) {
        if (code == 10)
            SetX(vertices_, value);
        else if (code == 20)
            SetY(vertices_, value);
        else if (code == 97)
            pathOpen_ = false;  // the source object references follow
    }

    void TakeEdgeGroup(int code, std::string_view value) {
        if (code == 72) {
            edges_.push_back({});
            edges_.back().type = LeadingInteger(value);
            return;
        }
        if (edges_.empty())
            return;
        Edge& edge = edges_.back();
        switch (code) {
            case 10:
                SetX(edge.p10, value);
                break;
            case 20:
                SetY(edge.p10, value);
                break;
            case 11:
                SetX(edge.p11, value);
                break;
            case 21:
                SetY(edge.p11, value);
                break;
            case 40:
                if (edge.type != kSpline)  // a spline's 40 groups are its knots
                    edge.g40 = LeadingReal(value);
                break;
            case 50:
                edge.start = LeadingReal(value);
                break;
            case 51:
                edge.end = LeadingReal(value);
                break;
            case 73:
                if (edge.type != kSpline)  // a spline's 73 is its rational flag
                    edge.counterClockwise = LeadingInteger(value) != 0;
                break;
            case 97:
                if (edge.type == kSpline && !edge.fitCountSeen)
                    edge.fitCountSeen = true;
                else
                    pathOpen_ = false;  // the source object references follow
                break;
            default:
                break;
        }
    }

    // Whether two vertices are one: edges meet where the one before ends, but an arc's end
    // computed from its angles misses it by a rounding error.
    static bool SamePlace(Point2D a, Point2D b) {
        constexpr double kRelative = 1e-9;
        return std::fabs(a.X - b.X) <= kRelative * std::max(1.0, std::fabs(a.X)) &&
               std::fabs(a.Y - b.Y) <= kRelative * std::max(1.0, std::fabs(a.Y));
    }

    static void Append(std::vector<Point2D>& ring, Point2D p) {
        if (ring.empty() || !SamePlace(ring.back(), p))
            ring.push_back(p);
    }

    void AppendEdge(std::vector<Point2D>& ring, const Edge& edge) {
        arc_.clear();
        switch (edge.type) {
            case kLine:
                if (edge.p10.empty() || edge.p11.empty())
                    return;
                Append(ring, edge.p10.front());
                Append(ring, edge.p11.front());
                return;
            case kCircularArc:
                if (edge.p10.empty())
                    return;
                AppendArc(arc_, edge.p10.front(), {std::fabs(edge.g40), 0},
                          {0, std::fabs(edge.g40)}, edge.start, edge.end, edge.counterClockwise);
                break;
            case kEllipticArc: {
                if (edge.p10.empty() || edge.p11.empty())
                    return;
                const Point2D major = edge.p11.front();
                const Point2D minor{-major.Y * edge.g40, major.X * edge.g40};
                AppendArc(arc_, edge.p10.front(), major, minor, edge.start, edge.end,
                          edge.counterClockwise);
                break;
            }
            case kSpline:
                arc_ = edge.p11.empty() ? edge.p10 : edge.p11;
                break;
            default:
                return;
        }
        for (const Point2D& p : arc_)
            Append(ring, p);
    }

    // Whether the edges so far have come back to where the ring began: at least three vertices
    // and the closing one.
    static bool ClosesLoop(const std::vector<Point2D>& ring) {
        return ring.size() >= 4 && SamePlace(ring.back(), ring.front());
    }

    // A polyline path is one ring. An edge path may hold several loops one after the other
    // (an outline and its holes): a ring ends wherever its edges close it, and the next edge
    // begins a new one.
    void FinishPath() {
        if (!vertices_.empty())
            hatch_.rings.push_back(std::move(vertices_));
        std::vector<Point2D> ring;
        for (const Edge& edge : edges_) {
            AppendEdge(ring, edge);
            if (ClosesLoop(ring)) {
                ring.back() = ring.front();
                hatch_.rings.push_back(std::move(ring));
                ring.clear();
            }
        }
        if (ring.size() > 1 && SamePlace(ring.back(), ring.front()))
            ring.back() = ring.front();
        if (!ring.empty())
            hatch_.rings.push_back(std::move(ring));
        vertices_.clear();
        edges_.clear();
        pathOpen_ = false;
    }

    HatchGeometry hatch_;
    bool inPaths_ = false;
    bool pathsDone_ = false;
    bool pathOpen_ = false;
    int pathFlags_ = 0;
    std::vector<Point2D> vertices_;
    std::vector<Edge> edges_;
    std::vector<Point2D> arc_;
};

// ---- the format check ---------------------------------------------------------------------

// Whether a count group announces more items than the rest of the drawing can hold (each item
// takes at least one group of two lines of two bytes). dxflib allocates its vertex, knot and
// control point buffers from these counts before reading a single item, so an absurd count in
// a hostile file would exhaust memory inside the library.
bool IsBufferCount(std::string_view entity, int code) {
    if (entity == "LWPOLYLINE")
        return code == 90;
    if (entity == "SPLINE")
        return code == 72 || code == 73 || code == 74;
    if (entity == "LEADER")
        return code == 76;
    return false;
}

// Watches the lines of a drawing as they pass to dxflib, a group (code line, value line) at a
// time. An ASCII DXF drawing starts, after optional comment groups (999) and a UTF-8 byte order
// mark, with the group "0 SECTION"; then every count group dxflib sizes a buffer by must fit the
// file. The groups of each HATCH are read into its boundary and queued, in file order, for the
// collector: dxflib reads no polyline boundary paths.
class DrawingCheck {
public:
    DrawingCheck(std::uintmax_t fileSize, std::deque<HatchGeometry>& hatches)
        : fileSize_(fileSize), hatches_(hatches) {}

    // False when the line shows that the file is no drawing dxflib may read.
    bool TakeLine(std::string_view line) {
        if (expectCode_) {
            if (first_ && line.starts_with("\xEF\xBB\xBF"))
                line.remove_prefix(3);
            first_ = false;
            expectCode_ = false;
            if (started_) {
                code_ = LeadingInteger(line);
                return true;
            }
            return ParseStrictGroupCode(line, code_);
        }
        expectCode_ = true;
        return started_ ? TakeGroup(code_, WithoutCarriageReturns(line)) : TakeFirstGroup(line);
    }

    // Whether the drawing started; to be asked at the end of the file.
    bool Started() const { return started_; }

private:
    bool TakeFirstGroup(std::string_view value) {
        if (code_ == 999)
            return true;
        if (code_ != 0 || Trimmed(value) != "SECTION")
            return false;
        started_ = true;
        return true;
    }

    // Past the start the check only watches counts and hatches; dxflib itself decides what the
    // rest of the groups mean. Entity names compare as dxflib compares them.
    bool TakeGroup(int code, std::string_view value) {
        if (code == 0) {
            if (hatch_) {
                hatches_.push_back(hatch_->Finish());
                hatch_.reset();
            }
            entity_.assign(value);
            if (entity_ == "HATCH")
                hatch_.emplace();
            return true;
        }
        if (hatch_) {
            hatch_->Take(code, value);
            return true;
        }
        if (IsBufferCount(entity_, code)) {
            const int count = LeadingInteger(value);
            return count >= 0 && static_cast<std::uintmax_t>(count) <= fileSize_ / 4;
        }
        return true;
    }

    const std::uintmax_t fileSize_;
    std::deque<HatchGeometry>& hatches_;
    bool first_ = true;
    bool started_ = false;
    bool expectCode_ = true;
    int code_ = 0;
    std::string entity_;
    std::optional<HatchReader> hatch_;
};

// ---- the stream dxflib reads --------------------------------------------------------------

// dxflib's stream reader takes lines into a buffer of DL_DXF_MAXLINE bytes and never gets past
// a longer line (it loops on it forever), so each line is cut to this many bytes before its
// line feed (a carriage return counts).
constexpr size_t kLineLimit = DL_DXF_MAXLINE - 1;
constexpr size_t kBlockSize = 1 << 16;

// The lines of a file read in blocks, each without its line feed and cut to kLineLimit bytes.
class BlockLineReader {
public:
    explicit BlockLineReader(std::istream& in) : in_(in), block_(kBlockSize) {}

    // The next line, valid until the next call; false at the end of the file.
    bool Next(std::string_view& line) {
        bool partial = false;  // the line began in an earlier block and is in carry_
        carry_.clear();
        while (true) {
            if (pos_ == end_ && !Refill()) {
                line = carry_;
                return partial;
            }
            const char* start = block_.data() + pos_;
            const size_t available = end_ - pos_;
            const auto* feed = static_cast<const char*>(std::memchr(start, '\n', available));
            const size_t length = feed != nullptr ? static_cast<size_t>(feed - start) : available;
            pos_ += feed != nullptr ? length + 1 : length;
            if (feed != nullptr && !partial) {
                line = std::string_view(start, std::min(length, kLineLimit));
                return true;
            }
            carry_.append(start, std::min(length, kLineLimit - carry_.size()));
            partial = true;
            if (feed != nullptr) {
                line = carry_;
                return true;
            }
        }
    }

    bool Failed() const { return in_.bad(); }

private:
    bool Refill() {
        in_.read(block_.data(), static_cast<std::streamsize>(block_.size()));
        pos_ = 0;
        end_ = static_cast<size_t>(in_.gcount());
        return end_ > 0;
    }

    std::istream& in_;
    std::vector<char> block_;
    size_t pos_ = 0;
    size_t end_ = 0;
    std::string carry_;
};

// The drawing as dxflib reads it: the file's lines, cut to kLineLimit bytes, each passed only
// once the check has seen it. A line the check refuses ends the stream there.
class CheckedDrawingBuffer final : public std::streambuf {
public:
    CheckedDrawingBuffer(std::istream& file, std::uintmax_t fileSize,
                         std::deque<HatchGeometry>& hatches)
        : lines_(file), check_(fileSize, hatches) {}

    // Whether the whole file is a drawing; to be asked once dxflib is done. Anything dxflib
    // left unread is checked too, so the answer never depends on where the library stopped.
    bool WholeFileAccepted() {
        std::string_view line;
        while (!refused_ && !atEnd_) {
            if (!lines_.Next(line))
                atEnd_ = true;
            else if (!check_.TakeLine(line))
                refused_ = true;
        }
        return !refused_ && !lines_.Failed() && check_.Started();
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        out_.clear();
        std::string_view line;
        while (!refused_ && out_.size() < kBlockSize) {
            if (!lines_.Next(line)) {
                atEnd_ = true;
                break;
            }
            if (!check_.TakeLine(line)) {
                refused_ = true;
                break;
            }
            out_.append(line);
            out_.push_back('\n');
        }
        setg(out_.data(), out_.data(), out_.data() + out_.size());
        return out_.empty() ? traits_type::eof() : traits_type::to_int_type(out_[0]);
    }

private:
    BlockLineReader lines_;
    DrawingCheck check_;
    std::string out_;
    bool refused_ = false;
    bool atEnd_ = false;
};

// ---- reading through dxflib ---------------------------------------------------------------

// An open file of `fileSize` bytes read from its start as a stream, a window at a time. A read
// that fails gives no bytes, as the end of the file does: one that stops short of the size
// makes the stream bad (the exception is caught by the stream), so that the rest of the drawing
// is not lost unseen.
class FileStreamBuffer final : public std::streambuf {
public:
    FileStreamBuffer(RandomAccessFile& file, std::uintmax_t fileSize)
        : file_(file), fileSize_(fileSize) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        const std::string_view view = file_.ViewAt(offset_, RandomAccessFile::kWindowBytes);
        if (view.empty()) {
            if (offset_ < fileSize_)
                throw std::ios_base::failure("read short of the file's size");
            return traits_type::eof();
        }
        offset_ += view.size();
        // The window stays as it is until the next underflow; the stream never writes to it.
        char* begin = const_cast<char*>(view.data());
        setg(begin, begin, begin + view.size());
        return traits_type::to_int_type(*gptr());
    }

private:
    RandomAccessFile& file_;
    std::uintmax_t fileSize_;
    std::uint64_t offset_ = 0;
};

// What the layer takes from a drawing.
struct DrawingContent {
    std::vector<DxfEntity> entities;
    int version = 0;   // of $ACADVER
    int codePage = 0;  // of $DWGCODEPAGE, 0 when it names none we convert
};

// Collects the entities the layer keeps, in file order. dxflib calls it while it parses; nothing
// here throws but allocation failures, so the library is never unwound mid-way by our errors.
class EntityCollector final : public DL_CreationAdapter {
public:
    EntityCollector(DL_Dxf& reader, std::deque<HatchGeometry>& hatches)
        : reader_(reader), hatches_(hatches) {}

    DrawingContent Finish() {
        EndPolyline();
        return std::move(content_);
    }

    void setVariableString(const std::string& key, const std::string& value, int) override {
        if (key == "$ACADVER")
            content_.version = DrawingVersion(value);
        else if (key == "$DWGCODEPAGE")
            content_.codePage = CodePageFromName(value);
    }

    void addBlock(const DL_BlockData&) override {
        EndPolyline();
        inBlock_ = true;
    }
    void endBlock() override {
        EndPolyline();
        inBlock_ = false;
    }

    void addPoint(const DL_PointData& d) override {
        if (Begin(ShapeType::Point))
            Current().points.push_back({d.x, d.y});
    }
    void addLine(const DL_LineData& d) override {
        if (!Begin(ShapeType::Arc))
            return;
        Current().points.push_back({d.x1, d.y1});
        Current().points.push_back({d.x2, d.y2});
    }
    void addText(const DL_TextData& d) override {
        const ObjectCoordinates ocs(Direction());
        if (Begin(ShapeType::Point))
            Current().points.push_back(ocs.ToWorld(d.ipx, d.ipy, d.ipz));
    }
    void addMText(const DL_MTextData& d) override {
        if (Begin(ShapeType::Point))
            Current().points.push_back({d.ipx, d.ipy});
    }
    void addCircle(const DL_CircleData& d) override {
        const ObjectCoordinates ocs(Direction());
        if (!Begin(ShapeType::Arc))
            return;
        const double r = std::fabs(d.radius);
        std::vector<Point2D>& points = Current().points;
        for (int k = 0; k < kArcSteps; ++k) {
            const double t = 2 * std::numbers::pi * k / kArcSteps;
            points.push_back(ocs.ToWorld(d.cx + r * std::cos(t), d.cy + r * std::sin(t), d.cz));
        }
        points.push_back(points.front());
    }
    void addArc(const DL_ArcData& d) override {
        const ObjectCoordinates ocs(Direction());
        if (!Begin(ShapeType::Arc))
            return;
        const double r = std::fabs(d.radius);
        const double a = d.angle1 * std::numbers::pi / 180;
        double b = d.angle2 * std::numbers::pi / 180;
        if (b < a)
            b += 2 * std::numbers::pi;
        std::vector<Point2D>& points = Current().points;
        for (int k = 0; k <= kArcSteps; ++k) {
            const double t = a + k * (b - a) / kArcSteps;
            points.push_back(ocs.ToWorld(d.cx + r * std::cos(t), d.cy + r * std::sin(t), d.cz));
        }
    }

    // dxflib announces every HATCH the check has read, in the same order; its own boundary
    // data is not used.
    void addHatch(const DL_HatchData&) override {
        if (hatches_.empty())
            return;
        const HatchGeometry hatch = std::move(hatches_.front());
        hatches_.pop_front();
        if (hatch.rings.empty() || !Begin(ShapeType::Polygon))
            return;
        const ObjectCoordinates ocs(hatch.extrusion);
        DxfEntity& entity = Current();
        for (const std::vector<Point2D>& ring : hatch.rings) {
            entity.partStarts.push_back(static_cast<int>(entity.points.size()));
            for (const Point2D& p : ring)
                entity.points.push_back(ocs.ToWorld(p.X, p.Y, hatch.elevation));
        }
    }

    // LWPOLYLINE comes as addPolyline followed at once by its vertices; POLYLINE as addPolyline,
    // one addVertex per VERTEX entity, and endSequence at its SEQEND. Either ends at the next
    // entity too, so a polyline cut short still counts.
    void addPolyline(const DL_PolylineData& d) override {
        const ObjectCoordinates ocs(Direction());
        if ((d.flags & (kPolygonMesh | kPolyfaceMesh)) != 0) {
            EndPolyline();
            return;  // surfaces, not lines
        }
        if (!Begin(ShapeType::Arc))
            return;
        inPolyline_ = true;
        polylineClosed_ = (d.flags & kPolylineClosed) != 0;
        // 3-D polylines hold world coordinates; 2-D ones are in their own plane at the elevation.
        polylineOcs_ = (d.flags & kPolyline3D) != 0 ? ObjectCoordinates() : ocs;
        polylineElevation_ = d.elevation;
    }
    void addVertex(const DL_VertexData& d) override {
        if (!inPolyline_)
            return;
        // The frame of a spline-fit polyline is drawn nowhere: only its fit vertices are. The
        // VERTEX's own groups are still dxflib's current values here.
        if ((reader_.getIntValue(70, 0) & kVertexSplineFrame) != 0)
            return;
        Current().points.push_back(polylineOcs_.ToWorld(d.x, d.y, polylineElevation_));
    }
    void endSequence() override { EndPolyline(); }

private:
    const double* Direction() { return getExtrusion()->getDirection(); }
    DxfEntity& Current() { return content_.entities.back(); }

    // Starts an entity of the kind on the current drawing layer; false inside a block definition.
    bool Begin(ShapeType kind) {
        EndPolyline();
        if (inBlock_)
            return false;
        content_.entities.push_back({kind, attributes.getLayer(), {}, {}});
        return true;
    }

    void EndPolyline() {
        if (!inPolyline_)
            return;
        inPolyline_ = false;
        std::vector<Point2D>& points = Current().points;
        if (points.empty()) {
            content_.entities.pop_back();
        } else if (polylineClosed_ && !(points.back() == points.front())) {
            points.push_back(points.front());
        }
    }

    DL_Dxf& reader_;
    std::deque<HatchGeometry>& hatches_;
    DrawingContent content_;
    bool inBlock_ = false;
    bool inPolyline_ = false;
    bool polylineClosed_ = false;
    ObjectCoordinates polylineOcs_;
    double polylineElevation_ = 0;
};

// Reads the drawing in `file` (of `fileSize` bytes) in one pass: the check and dxflib see each
// line in turn. Throws FileCorrupted (with `path`) when the check refuses the file.
DrawingContent ReadDrawing(std::istream& file, std::uintmax_t fileSize, const fs::path& path) {
    std::deque<HatchGeometry> hatches;
    CheckedDrawingBuffer buffer(file, fileSize, hatches);
    std::istream stream(&buffer);
    DL_Dxf dxf;
    EntityCollector collector(dxf, hatches);
    if (!dxf.in(stream, &collector) || !buffer.WholeFileAccepted())
        throw GisException(GisError::FileCorrupted, path.string());
    return collector.Finish();
}

}  // namespace

GisLayerDXF::GisLayerDXF() = default;
GisLayerDXF::~GisLayerDXF() = default;

void GisLayerDXF::OpenFiles() {
    const fs::path path = ResolveFileName(Path());
    // Opened without waiting, regular files only: a pipe named like a drawing never blocks.
    RandomAccessFile file;
    errno = 0;
    if (!file.Open(path))
        throw GisException(GisError::FileMapping, path.string(), errno != 0 ? errno : EIO);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec)
        throw GisException(GisError::FileCorrupted, path.string());
    FileStreamBuffer buffer(file, size);
    std::istream in(&buffer);
    const DrawingContent drawing = ReadDrawing(in, size, path);

    // Geometry first: a drawing with coordinates that are not numbers is rejected before the
    // layer changes.
    for (const DxfEntity& entity : drawing.entities) {
        for (const Point2D& p : entity.points) {
            if (!std::isfinite(p.X) || !std::isfinite(p.Y))
                throw GisException(GisError::FileCorrupted, path.string());
        }
    }

    // The layer's own code page overrides the drawing's declaration; without either, the
    // viewer's or the default one applies.
    const int fieldCodePage = EffectiveCodePage();
    const int textCodePage =
        CodePage() == 0 && drawing.codePage != 0 ? drawing.codePage : fieldCodePage;
    const bool utf8Drawing = drawing.version >= kFirstUtf8Version;
    std::vector<std::string> names;
    names.reserve(drawing.entities.size());
    int width = 1;
    for (const DxfEntity& entity : drawing.entities) {
        names.push_back(utf8Drawing && IsValidUtf8(entity.layer)
                            ? entity.layer
                            : DecodeFromCodePage(entity.layer, textCodePage));
        width = std::max(width, static_cast<int>(LengthInCodePage(names.back(), fieldCodePage)));
    }

    const bool hadFields = FieldCount() > 0;
    try {
        if (FindField(kLayerField) < 0)
            AddField(kLayerField, gisFieldTypeString, width, 0);
        for (size_t i = 0; i < drawing.entities.size(); ++i) {
            const DxfEntity& entity = drawing.entities[i];
            GisShape* shape = CreateShape(entity.kind);
            if (shape == nullptr)
                continue;
            shape->Lock(2);
            const std::span<const Point2D> points(entity.points);
            if (entity.partStarts.empty()) {
                shape->AddPart();
                shape->AddPoints(points);
            }
            for (size_t k = 0; k < entity.partStarts.size(); ++k) {
                const auto first = static_cast<size_t>(entity.partStarts[k]);
                const size_t last = k + 1 < entity.partStarts.size()
                                        ? static_cast<size_t>(entity.partStarts[k + 1])
                                        : points.size();
                shape->AddPart();
                shape->AddPoints(points.subspan(first, last - first));
            }
            shape->Unlock();
            shape->SetField(kLayerField, GisValue(names[i]));
        }
    } catch (...) {
        ClearEditList();
        if (!hadFields)
            ClearFields();
        throw;
    }
}

}  // namespace gis
