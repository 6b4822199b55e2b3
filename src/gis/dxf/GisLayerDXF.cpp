#include "gis/dxf/GisLayerDXF.h"

#include <dl_creationadapter.h>
#include <dl_dxf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "gis/core/CodePage.h"
#include "gis/core/FileNames.h"
#include "gis/core/GisException.h"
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

// ---- the format check ---------------------------------------------------------------------

// Reads one line without its line feed and surrounding white space. False at the end of the
// file, and for a line of DL_DXF_MAXLINE bytes or more (a carriage return counts): dxflib's stream
// reader never gets past such a line, it loops on it forever.
bool ReadCheckedLine(std::istream& in, std::string& line) {
    line.clear();
    char c;
    bool any = false;
    while (in.get(c)) {
        any = true;
        if (c == '\n')
            break;
        if (line.size() + 1 >= static_cast<size_t>(DL_DXF_MAXLINE))
            return false;
        line.push_back(c);
    }
    if (!any)
        return false;
    const auto notSpace = [](unsigned char ch) { return ch > ' '; };
    const auto first = std::find_if(line.begin(), line.end(), notSpace);
    const auto last = std::find_if(line.rbegin(), line.rend(), notSpace).base();
    line = first < last ? std::string(first, last) : std::string();
    return true;
}

// A group code line: an optional sign and decimal digits. With `lenient`, anything after the
// digits is ignored, as a C library number parser does.
bool ParseGroupCode(const std::string& text, int& code, bool lenient = false) {
    const bool negative = !text.empty() && text[0] == '-';
    size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    const size_t firstDigit = i;
    int value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > 99999)
            return false;  // no group code has more than 4 digits
        value = value * 10 + (text[i] - '0');
    }
    if (i == firstDigit || (!lenient && i != text.size()))
        return false;
    code = negative ? -value : value;
    return true;
}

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

// An ASCII DXF drawing starts, after optional comment groups (999) and a UTF-8 byte order mark,
// with the group "0 SECTION". Then every count group dxflib sizes a buffer by must fit the file.
bool LooksLikeAsciiDxf(std::istream& in, std::uintmax_t fileSize) {
    std::string codeLine, value;
    bool first = true;
    bool started = false;
    std::string entity;
    while (true) {
        if (!ReadCheckedLine(in, codeLine))
            break;
        if (first && codeLine.starts_with("\xEF\xBB\xBF"))
            codeLine.erase(0, 3);
        first = false;
        int code = 0;
        if (!started && !ParseGroupCode(codeLine, code))
            return false;
        if (!ReadCheckedLine(in, value))
            break;
        if (!started) {
            if (code == 999)
                continue;
            if (code != 0 || value != "SECTION")
                return false;
            started = true;
            continue;
        }
        // Past the start the check only watches counts; dxflib itself decides what the rest of
        // the groups mean.
        if (!ParseGroupCode(codeLine, code, true))
            continue;
        if (code == 0) {
            entity = value;
        } else if (IsBufferCount(entity, code)) {
            const long long count = std::strtoll(value.c_str(), nullptr, 10);
            if (count < 0 || static_cast<std::uintmax_t>(count) > fileSize / 4)
                return false;
        }
    }
    // Only the end of the file may stop the scan, not an overlong line.
    return started && in.eof();
}

// ---- reading through dxflib ---------------------------------------------------------------

// Collects the entities the layer keeps, in file order. dxflib calls it while it parses; nothing
// here throws but allocation failures, so the library is never unwound mid-way by our errors.
class EntityCollector final : public DL_CreationAdapter {
public:
    std::vector<DxfEntity> entities;
    int version = 0;

    void Finish() { EndPolyline(); }

    void setVariableString(const std::string& key, const std::string& value, int) override {
        if (key == "$ACADVER")
            version = DrawingVersion(value);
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
        Current().points.push_back(polylineOcs_.ToWorld(d.x, d.y, polylineElevation_));
    }
    void endSequence() override { EndPolyline(); }

private:
    const double* Direction() { return getExtrusion()->getDirection(); }
    DxfEntity& Current() { return entities.back(); }

    // Starts an entity of the kind on the current drawing layer; false inside a block definition.
    bool Begin(ShapeType kind) {
        EndPolyline();
        if (inBlock_)
            return false;
        entities.push_back({kind, attributes.getLayer(), {}});
        return true;
    }

    void EndPolyline() {
        if (!inPolyline_)
            return;
        inPolyline_ = false;
        std::vector<Point2D>& points = Current().points;
        if (points.empty()) {
            entities.pop_back();
        } else if (polylineClosed_) {
            points.push_back(points.front());
        }
    }

    bool inBlock_ = false;
    bool inPolyline_ = false;
    bool polylineClosed_ = false;
    ObjectCoordinates polylineOcs_;
    double polylineElevation_ = 0;
};

}  // namespace

GisLayerDXF::GisLayerDXF() = default;
GisLayerDXF::~GisLayerDXF() = default;

void GisLayerDXF::OpenFiles() {
    const fs::path path = ResolveFileName(Path());
    std::error_code ec;
    std::ifstream in;
    if (fs::is_regular_file(path, ec))
        in.open(path, std::ios::binary);
    if (!in.is_open())
        throw GisException(GisError::FileMapping, path.string(), 0);
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || !LooksLikeAsciiDxf(in, size))
        throw GisException(GisError::FileCorrupted, path.string());
    in.clear();
    in.seekg(0);

    EntityCollector collector;
    {
        DL_Dxf dxf;
        if (!dxf.in(in, &collector))
            throw GisException(GisError::FileCorrupted, path.string());
    }
    collector.Finish();

    // Geometry first: a drawing with coordinates that are not numbers is rejected before the
    // layer changes.
    for (const DxfEntity& entity : collector.entities) {
        for (const Point2D& p : entity.points) {
            if (!std::isfinite(p.X) || !std::isfinite(p.Y))
                throw GisException(GisError::FileCorrupted, path.string());
        }
    }

    const int codePage = EffectiveCodePage();
    const bool utf8Drawing = collector.version >= kFirstUtf8Version;
    std::vector<std::string> names;
    names.reserve(collector.entities.size());
    int width = 1;
    for (const DxfEntity& entity : collector.entities) {
        names.push_back(utf8Drawing && IsValidUtf8(entity.layer)
                            ? entity.layer
                            : DecodeFromCodePage(entity.layer, codePage));
        width = std::max(width, static_cast<int>(LengthInCodePage(names.back(), codePage)));
    }

    const bool hadFields = FieldCount() > 0;
    try {
        if (FindField(kLayerField) < 0)
            AddField(kLayerField, gisFieldTypeString, width, 0);
        for (size_t i = 0; i < collector.entities.size(); ++i) {
            const DxfEntity& entity = collector.entities[i];
            GisShape* shape = CreateShape(entity.kind);
            if (shape == nullptr)
                continue;
            shape->Lock(2);
            shape->AddPart();
            for (const Point2D& p : entity.points)
                shape->AddPoint(p);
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
