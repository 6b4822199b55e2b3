#include "gis/topology/GisTopology.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <span>
#include <vector>

#include "gis/vector/GisShape.h"

namespace gis {

namespace {

constexpr double kHalfSqrt2 = 0.7071067811865475;
// Dimensions are single bits, because Matches tests a digit of a pattern by masking the cell's
// dims. A cell with dims 0 therefore fails a digit even when it is not empty.
constexpr std::uint8_t kDim0 = 1, kDim1 = 2, kDim2 = 4;

// The code gives the order in which RelateAny puts a pair, and serves as a range check there and
// in Overlap.
int KindCode(const GisShape& s) {
    return static_cast<int>(s.GetShapeType());
}

bool IsPointKind(const GisShape& s) {
    return s.GetShapeType() == ShapeType::Point || s.GetShapeType() == ShapeType::MultiPoint;
}

// Takes part 0 alone, so points in later parts have no influence on the tests or unions of points.
// A shape without parts gives an empty list.
std::vector<Point2D> FirstPartPoints(const GisShape& s) {
    std::vector<Point2D> out;
    if (s.GetNumParts() == 0)
        return out;
    const int n = s.GetPartSize(0);
    for (int i = 0; i < n; ++i)
        out.push_back(s.GetPoint(0, i));
    return out;
}

bool Near(const Point2D& p, const Point2D& q, double limit) {
    return std::hypot(p.X - q.X, p.Y - q.Y) <= limit;
}

// End points of a line: the first and last vertices of open parts that lie farther than s
// from the other end of their part.
bool IsEndPoint(const T_Contour& c, int v, double s) {
    const T_Vertex& vx = c.vertices[static_cast<size_t>(v)];
    // An open part is recognised by its links: its first vertex is its own prev and its last
    // vertex its own next. A vertex with two real neighbours cannot be an end.
    if (vx.prev != v && vx.next != v)
        return false;
    const T_ContourPart& part = c.parts[static_cast<size_t>(vx.part)];
    int other = part.first;
    // From the first vertex the far end is reached by count - 1 steps along next; from the last it
    // is simply part.first. A part of one vertex takes no step, compares the vertex with itself at
    // distance 0 and so is no end point.
    if (other == v) {
        for (int i = 1; i < part.count; ++i)
            other = c.vertices[static_cast<size_t>(other)].next;
    }
    const T_Vertex& ox = c.vertices[static_cast<size_t>(other)];
    return std::hypot(vx.x - ox.x, vx.y - ox.y) > s;
}

// The boundary of a line by the mod-2 rule: the positions where an odd number of part ends
// lie (two parts ending at one point continue each other there), one end vertex for each.
std::vector<int> EndPoints(const T_Contour& c, double s) {
    std::vector<int> ends;
    for (const T_ContourPart& part : c.parts) {
        if (part.closed || part.count < 2)
            continue;
        int last = part.first;
        for (int i = 1; i < part.count; ++i)
            last = c.vertices[static_cast<size_t>(last)].next;
        if (IsEndPoint(c, part.first, s))
            ends.push_back(part.first);
        if (IsEndPoint(c, last, s))
            ends.push_back(last);
    }
    auto position = [&c](int v) {
        const T_Vertex& vx = c.vertices[static_cast<size_t>(v)];
        return std::make_pair(vx.x + 0.0, vx.y + 0.0);
    };
    // Sorting by position brings coinciding ends next to each other, which the run counting below
    // depends on. Positions must be equal exactly to fall into one run; being within s is not
    // enough.
    std::sort(ends.begin(), ends.end(), [&](int x, int y) { return position(x) < position(y); });
    std::vector<int> out;
    for (size_t i = 0; i < ends.size();) {
        size_t j = i;
        while (j < ends.size() && position(ends[j]) == position(ends[i]))
            ++j;
        // Three parts ending at (5, 5) make a run of 3, so one vertex is kept; two parts ending
        // there make a run of 2 and leave nothing, as the line passes through.
        if ((j - i) % 2 == 1)
            out.push_back(ends[i]);
        i = j;
    }
    return out;
}

// Whether a node lies on the boundary of the line whose vertices there are `members`: when an
// odd number of them end their parts (a vertex passed through there does not count).
bool BoundaryNode(const T_Contour& c, std::span<const int> members, double s) {
    int ends = 0;
    for (int v : members)
        ends += IsEndPoint(c, v, s) ? 1 : 0;
    return ends % 2 == 1;
}

// The size that orders a pair of one kind: the absolute sum of the rings' area sums (twice the
// area), or the length of the open parts.
double ContourMeasure(const T_Contour& c) {
    double sum = 0;
    for (const T_ContourPart& part : c.parts) {
        if (part.closed) {
            sum += part.areaSum;
            continue;
        }
        int v = part.first;
        for (int i = 1; i < part.count; ++i) {
            const T_Vertex& p = c.vertices[static_cast<size_t>(v)];
            const T_Vertex& q = c.vertices[static_cast<size_t>(p.next)];
            sum += std::sqrt((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y));
            v = p.next;
        }
    }
    return std::fabs(sum);
}

// Whether contour x comes before y in the order a pair of one kind is noded in: the smaller
// first, then the lower box, then by parts and vertices. Noding draws the first contour's
// vertices onto the second's, so near the snap distance the pair taken the other way round could
// answer differently; in one fixed order relating A with B and B with A is one evaluation,
// transposed. False for equal contours, which give the same answer either way.
bool Precedes(const T_Contour& x, const T_Contour& y) {
    const double mx = ContourMeasure(x), my = ContourMeasure(y);
    if (mx != my)
        return mx < my;
    const double kx[4] = {x.box.XMin, x.box.YMin, x.box.XMax, x.box.YMax};
    const double ky[4] = {y.box.XMin, y.box.YMin, y.box.XMax, y.box.YMax};
    for (int i = 0; i < 4; ++i) {
        if (kx[i] != ky[i])
            return kx[i] < ky[i];
    }
    if (x.PartCount() != y.PartCount())
        return x.PartCount() < y.PartCount();
    for (int part = 0; part < x.PartCount(); ++part) {
        const T_ContourPart& px = x.parts[static_cast<size_t>(part)];
        const T_ContourPart& py = y.parts[static_cast<size_t>(part)];
        if (px.count != py.count)
            return px.count < py.count;
        int u = px.first, w = py.first;
        for (int i = 0; i < px.count; ++i) {
            const T_Vertex& p = x.vertices[static_cast<size_t>(u)];
            const T_Vertex& q = y.vertices[static_cast<size_t>(w)];
            if (p.x != q.x)
                return p.x < q.x;
            if (p.y != q.y)
                return p.y < q.y;
            u = p.next;
            w = q.next;
        }
    }
    return false;
}

// Takes nothing but the dimension from `like`, with Default replaced by XY. The new shape has none
// of its points.
std::unique_ptr<GisShape> NewShape(ShapeType kind, const GisShape& like) {
    const Dimension dim =
        like.GetDimension() == Dimension::Default ? Dimension::XY : like.GetDimension();
    return MakeShape(kind, dim);
}

}  // namespace

GisTopology::GisTopology() {
    SetDistances();
}

// Zero, negative values and NaN all end as 0, since NaN > 0 is false. AdaptedTolerance later
// raises a 0 to something usable.
void GisTopology::SetTolerance(double value) {
    tolerance_ = value > 0 ? value : 0;
    SetDistances();
}

// Must run after every change of tolerance_, or the distances go stale. A tolerance of 1 gives d_
// of about 0.354 and s_ of about 0.318.
void GisTopology::SetDistances() {
    d_ = tolerance_ / 2 * kHalfSqrt2;
    s_ = 0.9 * d_;
}

// The fitted value replaces the member, so the next pair tested with the same object starts from
// it and not from the value once given to SetTolerance.
void GisTopology::AdaptTolerance(const GisShape* a, const GisShape* b) {
    tolerance_ = AdaptedTolerance(a, b);
    SetDistances();
}

// Fits the tolerance to the size of the two boxes and their distance from the origin. Starting
// from 0, with X 500000 to 500100 and Y 4000000 to 4000050, m is 100 and r starts near 2.83e-12.
// Three rounds of the first loop bring low to 500 and r to 2.83e-9; the last loop multiplies once
// more, giving 2.83e-8. Without a usable box the result is the current tolerance, or 1e-15 if that
// is 0.
double GisTopology::AdaptedTolerance(const GisShape* a, const GisShape* b) const {
    double m = 0;
    double low = 3.4e38;
    double high = -3.4e38;
    double h = 0;
    for (const GisShape* shape : {a, b}) {
        if (shape == nullptr)
            continue;
        const ExtentRect e = shape->Extent();
        // A box with an infinite side (a point at infinity) says nothing about the scale.
        if (!IsValidExtent(e) || !std::isfinite(e.XMin) || !std::isfinite(e.YMin) ||
            !std::isfinite(e.XMax) || !std::isfinite(e.YMax)) {
            continue;
        }
        m = std::max({m, e.XMax - e.XMin, e.YMax - e.YMin});
        h = std::max(h, e.YMax - e.YMin);
        low = std::min({low, std::fabs(e.XMin), std::fabs(e.YMin)});
        high = std::max({high, std::fabs(e.XMax), std::fabs(e.YMax)});
    }
    double r = m / 1e14 / kHalfSqrt2 * 2;
    while (low > 1000 && r < 1e-8) {
        low /= 10;
        r *= 10;
    }
    // Raising to r comes first, and the cap applies just when no raising was needed. The cap of
    // 0.49 times the greater height keeps two tolerances from spanning it; width is not
    // considered, and a height of 0 sets no cap.
    double t = tolerance_;
    if (t < r)
        t = r;
    else if (h > 0 && 0.49 * h < t)
        t = 0.49 * h;
    // A zero must not reach the loop below: multiplying it by 10 leaves it zero, and the loop
    // would not end for a positive `high`.
    if (t == 0)
        t = 1e-15;
    // Keeps the tolerance at or above 1e-15 of the largest coordinate, since a smaller one would
    // come close to the rounding of a double at that magnitude.
    while (t * 1e15 < high)
        t *= 10;
    return t;
}

// Exchanges the roles of A and B by mirroring the 3 by 3 pattern. Short patterns are padded with
// '*' and characters beyond nine are dropped. "F**T" has its T at index 3, row 1 column 0, which
// moves to index 1 and gives "FT". Trailing '*' are cut, so a pattern of nothing else becomes
// empty; Matches pads it again.
std::string GisTopology::TransposePattern(std::string_view pattern) {
    std::string in(pattern.substr(0, 9));
    in.resize(9, '*');
    std::string out(9, '*');
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            out[static_cast<size_t>(j * 3 + i)] = in[static_cast<size_t>(i * 3 + j)];
    }
    while (!out.empty() && out.back() == '*')
        out.pop_back();
    return out;
}

// Remembers one pattern and its transpose. The reference returned is to that store and its text
// changes at the next call with another pattern, so it has to be used before then, as RelateAny
// does.
const std::string& GisTopology::Transposed(std::string_view pattern) {
    if (pattern != lastPattern_) {
        lastPattern_ = std::string(pattern);
        lastTransposed_ = TransposePattern(pattern);
    }
    return lastTransposed_;
}

// Compares the matrix with a pattern cell by cell; missing characters count as '*', and an unknown
// character makes the whole pattern fail. The substitutes are dealt with first because that step
// rewrites `p`, which the loop then reads.
bool GisTopology::Matches(const Matrix& m, std::string_view pattern) {
    std::string p(pattern.substr(0, 9));
    p.resize(9, '*');
    // A substitute stands in for a shape without valid parts: its interior cells may only be
    // asked to be empty (or anything), and then they are not checked.
    auto dropInterior = [&p](std::initializer_list<int> cells) {
        // All the cells are checked before one is changed. A 'T' or a digit on such a cell refuses
        // the pattern outright, while an 'F' turns into '*', so that the interior of the
        // substitute cannot make it fail.
        for (int c : cells) {
            const char ch = p[static_cast<size_t>(c)];
            if (ch != '*' && ch != 'F' && ch != 'f')
                return false;
        }
        for (int c : cells)
            p[static_cast<size_t>(c)] = '*';
        return true;
    };
    if (m.degenerateA && !dropInterior({II, IB, IE}))
        return false;
    if (m.degenerateB && !dropInterior({II, BI, EI}))
        return false;
    for (int i = 0; i < 9; ++i) {
        const Cell& cell = m.cells[static_cast<size_t>(i)];
        switch (p[static_cast<size_t>(i)]) {
            case '*':
                break;
            case 'T':
            case 't':
                if (!cell.nonEmpty)
                    return false;
                break;
            case 'F':
            case 'f':
                if (cell.nonEmpty)
                    return false;
                break;
            // The digits ask for nonEmpty as well as the bit, because the evaluations fill in dims
            // for cells that turned out empty. 'T' disregards the dimension.
            case '0':
                if (!cell.nonEmpty || !(cell.dims & kDim0))
                    return false;
                break;
            case '1':
                if (!cell.nonEmpty || !(cell.dims & kDim1))
                    return false;
                break;
            case '2':
                if (!cell.nonEmpty || !(cell.dims & kDim2))
                    return false;
                break;
            default:
                return false;
        }
    }
    return true;
}

bool GisTopology::Relate(const GisShape* a, const GisShape* b, std::string_view pattern) {
    return RelateAny(a, b, {pattern});
}

// Evaluates the pair once and answers true at the first pattern that fits. An empty pattern is met
// by shapes of accepted kinds without evaluating them. Failure in the evaluation also gives false,
// so a caller cannot tell it from shapes that are not so related.
bool GisTopology::RelateAny(const GisShape* a, const GisShape* b,
                            std::initializer_list<std::string_view> patterns) {
    if (a == nullptr || b == nullptr || KindCode(*a) < 2 || KindCode(*b) < 2)
        return false;
    for (std::string_view p : patterns) {
        if (p.empty())
            return true;
    }
    // Evaluate branches on b first and relies on a having no higher code: with b an arc, an a that
    // is not of a point kind is taken for a line. A swapped pair needs the transposed patterns
    // below to get the same answer.
    const bool swap = KindCode(*b) < KindCode(*a);
    // The shapes' coordinates are used as stored: no layer of this system converts them on
    // reading, so the level-2 lock that would ask for stored coordinates changes nothing here.
    Matrix m;
    try {
        if (!Evaluate(swap ? *b : *a, swap ? *a : *b, m))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    for (std::string_view p : patterns) {
        if (Matches(m, swap ? std::string_view(Transposed(p)) : p))
            return true;
    }
    return false;
}

// The tests below evaluate the pair once and try their patterns on that one matrix, which is
// what relating it pattern by pattern gives, at a quarter of the work.
bool GisTopology::Intersect(const GisShape* a, const GisShape* b) {
    return RelateAny(a, b, {"T", "*T", "***T", "****T"});
}

// Each pattern demands empty interiors together with a contact that involves a boundary: both
// boundaries, or one boundary and the other's interior. Two point shapes cannot touch, as
// EvaluatePoints marks no boundary cell.
bool GisTopology::Touch(const GisShape* a, const GisShape* b) {
    return RelateAny(a, b, {"F***T", "FT", "F**T"});
}

bool GisTopology::Overlap(const GisShape* a, const GisShape* b) {
    if (a == nullptr || b == nullptr)
        return false;
    // For arcs the interiors must share a stretch, hence the '1': two lines that merely cross have
    // a meeting of dimension 0 and do not overlap. Both patterns are their own transposes, so the
    // order of the shapes does not matter.
    if (KindCode(*a) == KindCode(*b))
        return Relate(a, b, a->GetShapeType() == ShapeType::Arc ? "1*T***T" : "T*T***T");
    if (KindCode(*a) > 3 || KindCode(*b) > 3)
        return false;
    return Relate(a, b, "T*T***T");
}

// ------------------------------------------------------------------------------------------
// Evaluation by kinds

bool GisTopology::Evaluate(const GisShape& a, const GisShape& b, Matrix& m) {
    // Returns false, with the matrix untouched, for a kind of b it has no method for; RelateAny
    // then answers false.
    const ShapeType kb = b.GetShapeType();
    if (IsPointKind(b)) {
        EvaluatePoints(a, b, m);
        return true;
    }
    if (kb == ShapeType::Arc) {
        if (IsPointKind(a))
            EvaluatePointsLine(a, b, m);
        else
            EvaluateLines(a, b, m);
        return true;
    }
    if (kb == ShapeType::Polygon) {
        if (IsPointKind(a))
            EvaluatePointsArea(a, b, m);
        else if (a.GetShapeType() == ShapeType::Arc)
            EvaluateLineArea(a, b, m);
        else
            EvaluateAreas(a, b, m);
        return true;
    }
    return false;
}

void GisTopology::EvaluatePoints(const GisShape& a, const GisShape& b, Matrix& m) const {
    const std::vector<Point2D> pa = FirstPartPoints(a);
    const std::vector<Point2D> pb = FirstPartPoints(b);
    auto meetsAny = [this](const Point2D& p, const std::vector<Point2D>& others) {
        return std::any_of(others.begin(), others.end(),
                           [&](const Point2D& q) { return Near(p, q, s_); });
    };
    bool anyMeet = false, aAlone = false, bAlone = false;
    for (const Point2D& p : pa) {
        if (meetsAny(p, pb))
            anyMeet = true;
        else
            aAlone = true;
    }
    for (const Point2D& q : pb) {
        if (!meetsAny(q, pa))
            bAlone = true;
    }
    m.cells[II] = {anyMeet, kDim0};
    m.cells[IE] = {aAlone, kDim0};
    m.cells[EI] = {bAlone, kDim0};
    m.cells[EE] = {true, kDim2};
}

// Builds the contour for the current tolerance_, which must already be fitted to the pair. If no
// ring survives, a small four-cornered ring made from the first two points takes its place and
// `degenerate` tells Matches so. A shape without points comes back as an empty contour, also
// marked degenerate.
T_Contour GisTopology::PolygonContour(const ContourEngine& engine, const GisShape& shape,
                                      bool& degenerate) const {
    T_Contour c = engine.FromPolygon(shape);
    degenerate = c.IsEmpty();
    if (!degenerate || shape.GetNumPoints() == 0)
        return c;
    const double t = tolerance_;
    Point2D p0 = shape.GetPoint(0, 0);
    Point2D p1 = shape.GetPartSize(0) > 1 ? shape.GetPoint(0, 1) : p0;
    if (std::hypot(p1.X - p0.X, p1.Y - p0.Y) <= 1.5 * t) {
        p0 = {p0.X - 0.75 * t, p0.Y - 0.75 * t};
        p1 = {p0.X - 0.75 * t, p0.Y + 0.75 * t};
    }
    GisShapePolygon substitute;
    substitute.AddPart();
    for (const Point2D& p : {p0, p1, Point2D{p1.X + 1.5 * t, p1.Y}, Point2D{p0.X + 1.5 * t, p0.Y}})
        substitute.AddPoint(p);
    return engine.FromPolygon(substitute);
}

T_Contour GisTopology::ArcContour(const ContourEngine& engine, const GisShape& shape,
                                  bool& degenerate) const {
    T_Contour c = engine.FromArc(shape);
    degenerate = c.IsEmpty();
    if (!degenerate || shape.GetNumPoints() == 0)
        return c;
    const double t = tolerance_;
    const Point2D p0 = shape.GetPoint(0, 0);
    GisShapeArc substitute;
    substitute.AddPart();
    substitute.AddPoint(p0);
    substitute.AddPoint({p0.X + 1.5 * t, p0.Y + 1.5 * t});
    return engine.FromArc(substitute);
}

void GisTopology::EvaluatePointsArea(const GisShape& a, const GisShape& b, Matrix& m) {
    AdaptTolerance(&a, &b);
    const ContourEngine engine(tolerance_);
    T_Contour cb = PolygonContour(engine, b, m.degenerateB);
    bool inside = false, boundary = false, outside = false;
    for (const Point2D& p : FirstPartPoints(a)) {
        // The boundary takes precedence: a point within engine.b() of a ring counts as on it
        // whichever side it lies on, so each point sets exactly one of the three flags.
        const bool on = cb.PointOnBoundary(p.X, p.Y, engine.b());
        const bool in = cb.PointInside(p.X, p.Y);
        boundary |= on;
        inside |= in && !on;
        outside |= !in && !on;
    }
    m.cells[II] = {inside, kDim0};
    m.cells[IB] = {boundary, kDim0};
    m.cells[IE] = {outside, kDim0};
    // These three hold without a test, since finitely many points cannot cover an area, its
    // boundary or the rest of the plane.
    m.cells[EI] = {true, kDim2};
    m.cells[EB] = {true, kDim1};
    m.cells[EE] = {true, kDim2};
}

void GisTopology::EvaluatePointsLine(const GisShape& a, const GisShape& b, Matrix& m) {
    AdaptTolerance(&a, &b);
    const ContourEngine engine(tolerance_);
    T_Contour cb = ArcContour(engine, b, m.degenerateB);
    const double s = engine.s();
    const std::vector<int> ends = EndPoints(cb, s);
    const std::vector<Point2D> points = FirstPartPoints(a);
    auto atEnd = [&](const Point2D& p) {
        return std::any_of(ends.begin(), ends.end(), [&](int v) {
            const T_Vertex& e = cb.vertices[static_cast<size_t>(v)];
            return Near(p, {e.x, e.y}, s);
        });
    };
    bool interior = false, boundary = false, outside = false;
    for (const Point2D& p : points) {
        // An end of the line takes precedence over the line itself, so a point at an end never
        // counts for the interior. A closed line has no ends, which leaves IB and EB empty.
        const bool end = atEnd(p);
        const bool on = end || cb.PointOnBoundary(p.X, p.Y, s);
        boundary |= end;
        interior |= on && !end;
        outside |= !on;
    }
    bool endAlone = false;
    for (int v : ends) {
        const T_Vertex& e = cb.vertices[static_cast<size_t>(v)];
        endAlone |= std::none_of(points.begin(), points.end(), [&](const Point2D& p) {
            return Near(p, {e.x, e.y}, s);
        });
    }
    m.cells[II] = {interior, kDim0};
    m.cells[IB] = {boundary, kDim0};
    m.cells[IE] = {outside, kDim0};
    m.cells[EI] = {true, kDim1};
    // The ends are asked separately: one point on one end of a two-ended line fills IB, and the
    // other end, with no point within s, still fills EB.
    m.cells[EB] = {endAlone, kDim0};
    m.cells[EE] = {true, kDim2};
}

// The engine is local to each evaluation, so its counts are copied here before it goes. For two
// areas this has to come before AreaCells, which reads nodeCount_.
void GisTopology::RememberNoding(const ContourEngine& engine) {
    nodeCount_ = engine.NodeCount;
    multipleNodes_ = engine.MultipleNodes;
}

void GisTopology::EvaluateLines(const GisShape& a, const GisShape& b, Matrix& m) {
    AdaptTolerance(&a, &b);
    ContourEngine engine(tolerance_);
    T_Contour first = ArcContour(engine, a, m.degenerateA);
    T_Contour second = ArcContour(engine, b, m.degenerateB);
    // Noded in the order of Precedes; the cells are written for that order and then turned
    // back to (A, B).
    const bool swapped = Precedes(second, first);
    if (swapped)
        std::swap(first, second);
    const T_Contour& ca = first;
    const T_Contour& cb = second;
    engine.NodeAndLabel(first, second, false, false);
    RememberNoding(engine);
    const double s = engine.s();
    // Every node holds vertices of both lines; at each, either line has its boundary or its
    // interior.
    bool interiorsMeet = false, aEndInB = false, bEndInA = false, endsMeet = false;
    for (int node = 0; node < engine.NodeCount; ++node) {
        const bool aEnd = BoundaryNode(ca, engine.NodeMembers(node, 0), s);
        const bool bEnd = BoundaryNode(cb, engine.NodeMembers(node, 1), s);
        interiorsMeet |= !aEnd && !bEnd;
        aEndInB |= aEnd && !bEnd;
        bEndInA |= bEnd && !aEnd;
        endsMeet |= aEnd && bEnd;
    }
    auto endsAway = [s](const T_Contour& c) {
        for (int v : EndPoints(c, s)) {
            if (!c.vertices[static_cast<size_t>(v)].AtNode())
                return true;
        }
        return false;
    };
    const bool aShared = ca.HasShared;
    m.cells[II] = {
        interiorsMeet || aShared,
        static_cast<std::uint8_t>((aShared ? kDim1 : 0) | (interiorsMeet && !aShared ? kDim0 : 0))};
    m.cells[IB] = {bEndInA, kDim0};
    m.cells[IE] = {ca.edgeCount > ca.sharedCount, kDim1};
    m.cells[BI] = {aEndInB, kDim0};
    m.cells[BB] = {endsMeet, kDim0};
    m.cells[BE] = {endsAway(ca), kDim0};
    m.cells[EI] = {cb.edgeCount > cb.sharedCount, kDim1};
    m.cells[EB] = {endsAway(cb), kDim0};
    m.cells[EE] = {true, kDim2};
    if (swapped)
        TransposeCells(m);
}

void GisTopology::EvaluateLineArea(const GisShape& a, const GisShape& b, Matrix& m) {
    AdaptTolerance(&a, &b);
    ContourEngine engine(tolerance_);
    T_Contour ca = ArcContour(engine, a, m.degenerateA);
    T_Contour cb = PolygonContour(engine, b, m.degenerateB);
    engine.NodeAndLabel(ca, cb, true, false);
    RememberNoding(engine);
    const double s = engine.s();
    const std::vector<int> ends = EndPoints(ca, s);
    // The node is on B's boundary, so where A does not end there its interior meets that boundary.
    bool interiorAtNode = false;
    for (int node = 0; node < engine.NodeCount; ++node)
        interiorAtNode |= !BoundaryNode(ca, engine.NodeMembers(node, 0), s);
    bool endInside = false, endOnBoundary = false, endOutside = false;
    for (int v : ends) {
        const T_Vertex& e = ca.vertices[static_cast<size_t>(v)];
        // The node mark is checked before PointInside, which keeps an end lying on B's boundary
        // from being sorted into inside or outside by rounding.
        if (e.AtNode()) {
            endOnBoundary = true;
        } else if (cb.PointInside(e.x, e.y)) {
            endInside = true;
        } else {
            endOutside = true;
        }
    }
    m.cells[II] = {ca.HasInside, kDim1};
    // Shared edges make the meeting one-dimensional; nodes by themselves make it a set of points.
    m.cells[IB] = {ca.HasShared || interiorAtNode, ca.HasShared ? kDim1 : kDim0};
    m.cells[IE] = {ca.HasOutside, kDim1};
    m.cells[BI] = {endInside, kDim0};
    m.cells[BB] = {endOnBoundary, kDim0};
    m.cells[BE] = {endOutside, kDim0};
    m.cells[EI] = {true, kDim2};
    m.cells[EB] = {cb.edgeCount > cb.sharedCount, kDim1};
    m.cells[EE] = {true, kDim2};
}

void GisTopology::EvaluateAreas(const GisShape& a, const GisShape& b, Matrix& m) {
    AdaptTolerance(&a, &b);
    ContourEngine engine(tolerance_);
    T_Contour ca = PolygonContour(engine, a, m.degenerateA);
    T_Contour cb = PolygonContour(engine, b, m.degenerateB);
    NodeAreas(engine, ca, cb, m);
}

void GisTopology::NodeAreas(ContourEngine& engine, T_Contour& ca, T_Contour& cb, Matrix& m) {
    if (Precedes(cb, ca)) {
        engine.NodeAndLabel(cb, ca, true, true);
        RememberNoding(engine);
        AreaCells(LabelsOf(cb, ca), m);
        TransposeCells(m);
        return;
    }
    engine.NodeAndLabel(ca, cb, true, true);
    RememberNoding(engine);
    AreaCells(LabelsOf(ca, cb), m);
}

void GisTopology::TransposeCells(Matrix& m) {
    std::swap(m.cells[IB], m.cells[BI]);
    std::swap(m.cells[IE], m.cells[EI]);
    std::swap(m.cells[BE], m.cells[EB]);
}

GisTopology::AreaLabels GisTopology::LabelsOf(const T_Contour& ca, const T_Contour& cb) {
    AreaLabels l;
    l.aInside = ca.HasInside;
    l.aOutside = ca.HasOutside;
    l.aShared = ca.HasShared;
    l.aSameWay = ca.sameWayCount > 0;
    // Edges shared the same way are counted within sharedCount, so any excess runs the opposite
    // way. With 6 shared and 4 the same way, both flags are true.
    l.aOpposite = ca.sharedCount > ca.sameWayCount;
    l.bInside = cb.HasInside;
    l.bOutside = cb.HasOutside;
    return l;
}

// Fills the cells from the edge labels and nodeCount_, which the caller must have set for this
// pair. Two equal squares have aSameWay and aShared alone: II is filled while IE and EI stay
// empty, so Overlap's pattern fails.
void GisTopology::AreaCells(const AreaLabels& l, Matrix& m) const {
    const bool nodes = nodeCount_ > 0;
    // Both contours have their interior on the right of their edges (outer rings clockwise,
    // holes counter-clockwise): along an edge shared the same way the interiors lie on one
    // side and meet (equal rings, also when other rings of A lie apart from B), along one
    // shared the opposite way they lie on either side (A filling a hole of B, neighbours).
    m.cells[II] = {l.bInside || l.aInside || l.aSameWay, kDim2};
    // Where the dims are 0, here and in BI, BE and EB, a pattern can ask for 'T', 'F' or '*' but a
    // digit does not match.
    m.cells[IB] = {l.bInside, 0};
    // Each side of an edge of A lying inside B is inside B: A's exterior side too (a hole of A
    // within B), so B's interior meets A's exterior. Likewise for B's edges inside A, and for
    // edges shared the opposite way, along which each interior faces the other's exterior.
    m.cells[IE] = {l.aOutside || l.bInside || l.aOpposite, kDim2};
    m.cells[BI] = {l.aInside, 0};
    // Two squares side by side along one full edge have aShared, aOpposite, aOutside and bOutside:
    // BB gets kDim1 and II stays empty, which is Touch's first pattern. Meeting at a corner leaves
    // a node without a shared edge, hence kDim0.
    m.cells[BB] = {nodes || l.aShared, static_cast<std::uint8_t>(!nodes      ? 0
                                                                 : l.aShared ? kDim1
                                                                             : kDim0)};
    m.cells[BE] = {l.aOutside, 0};
    m.cells[EI] = {l.bOutside || l.aInside || l.aOpposite, kDim2};
    m.cells[EB] = {l.bOutside, 0};
    m.cells[EE] = {true, kDim2};
}

// ------------------------------------------------------------------------------------------
// Relations with a prepared shape

namespace {

// Edges of two contours all farther apart than this many working tolerances cannot be brought
// together by noding: the snap distance is below T / 2, and a vertex moves within its own
// contour by the snap distance once for each vertex of a cluster it is drawn through.
constexpr double kApartMargin = 1000;

// A null b gives false, which sends the caller to the version for plain shapes, where null is
// answered with false.
bool BothPolygons(const GisShape& a, const GisShape* b) {
    return b != nullptr && a.GetShapeType() == ShapeType::Polygon &&
           b->GetShapeType() == ShapeType::Polygon;
}

}  // namespace

bool GisTopology::Relate(const GisPreparedShape& a, const GisShape* b, std::string_view pattern) {
    return RelateAny(a, b, {pattern}, false);
}

// A vertex in common means the boundaries meet, which satisfies the last pattern, so the
// evaluation may stop there. Touch and Relate pass false because contact does not tell them
// whether the interiors meet.
bool GisTopology::Intersect(const GisPreparedShape& a, const GisShape* b) {
    return RelateAny(a, b, {"T", "*T", "***T", "****T"}, true);
}

bool GisTopology::Touch(const GisPreparedShape& a, const GisShape* b) {
    return RelateAny(a, b, {"F***T", "FT", "F**T"}, false);
}

bool GisTopology::Overlap(const GisPreparedShape& a, const GisShape* b) {
    if (!BothPolygons(a.Shape(), b))
        return Overlap(&a.Shape(), b);
    return Relate(a, b, "T*T***T");
}

bool GisTopology::Relate(const GisPreparedShape& a, const GisPreparedShape& b,
                         std::string_view pattern) {
    return RelateAny(a, &b.Shape(), {pattern}, false, &b);
}

bool GisTopology::Intersect(const GisPreparedShape& a, const GisPreparedShape& b) {
    return RelateAny(a, &b.Shape(), {"T", "*T", "***T", "****T"}, true, &b);
}

bool GisTopology::Touch(const GisPreparedShape& a, const GisPreparedShape& b) {
    return RelateAny(a, &b.Shape(), {"F***T", "FT", "F**T"}, false, &b);
}

bool GisTopology::Overlap(const GisPreparedShape& a, const GisPreparedShape& b) {
    if (!BothPolygons(a.Shape(), &b.Shape()))
        return Overlap(&a.Shape(), &b.Shape());
    return Relate(a, b, "T*T***T");
}

bool GisTopology::RelateAny(const GisPreparedShape& a, const GisShape* b,
                            std::initializer_list<std::string_view> patterns, bool meetingDecides,
                            const GisPreparedShape* preparedB) {
    // Only pairs of polygons use what is prepared.
    if (!BothPolygons(a.Shape(), b))
        return RelateAny(&a.Shape(), b, patterns);
    for (std::string_view p : patterns) {
        if (p.empty())
            return true;
    }
    Matrix m;
    try {
        if (EvaluatePreparedAreas(a, *b, preparedB, m, meetingDecides))
            return true;
    } catch (const std::exception&) {
        return false;
    }
    for (std::string_view p : patterns) {
        if (Matches(m, p))
            return true;
    }
    return false;
}

// Gives the kept contour or builds and keeps a new one. As the tolerance is fitted to each pair,
// another b can bring another T and a rebuild. The reference is into a's cache, so it must not be
// held across a later Keep on the same shape.
const GisPreparedShape::Prepared& GisTopology::PreparedContour(const GisPreparedShape& a,
                                                               const ContourEngine& engine) const {
    if (const GisPreparedShape::Prepared* kept = a.Find(engine.T()))
        return *kept;
    bool degenerate = false;
    T_Contour contour = PolygonContour(engine, a.Shape(), degenerate);
    return a.Keep(engine.T(), std::move(contour), degenerate);
}

bool GisTopology::EvaluatePreparedAreas(const GisPreparedShape& a, const GisShape& b,
                                        const GisPreparedShape* preparedB, Matrix& m,
                                        bool meetingDecides) {
    AdaptTolerance(&a.Shape(), &b);
    ContourEngine engine(tolerance_);
    const GisPreparedShape::Prepared& pa = PreparedContour(a, engine);
    m.degenerateA = pa.degenerate;
    // B's contour: the kept one (copied only for noding, which changes it), or built here.
    T_Contour built;
    const T_Contour* kept = nullptr;
    if (preparedB != nullptr) {
        const GisPreparedShape::Prepared& pb = PreparedContour(*preparedB, engine);
        m.degenerateB = pb.degenerate;
        kept = &pb.contour;
    } else {
        built = PolygonContour(engine, b, m.degenerateB);
    }
    const T_Contour& cb = kept != nullptr ? *kept : built;
    // Substitutes for shapes without a valid ring take the full way.
    if (!m.degenerateA && !m.degenerateB) {
        const bool shared = ShareVertex(pa, cb, engine.s());
        if (shared && meetingDecides)
            return true;
        AreaLabels labels;
        if (!shared && LabelsApart(pa, cb, labels)) {
            nodeCount_ = 0;
            multipleNodes_ = false;
            AreaCells(labels, m);
            return false;
        }
    }
    T_Contour ca = pa.contour;
    if (kept != nullptr) {
        T_Contour noded = *kept;
        NodeAreas(engine, ca, noded, m);
    } else {
        NodeAreas(engine, ca, built, m);
    }
    return false;
}

bool GisTopology::ShareVertex(const GisPreparedShape::Prepared& a, const T_Contour& b, double s) {
    // With one ring on each side no vertex moves before A's are drawn onto B's: A's vertex on
    // B's stays and makes a node there (merging close vertices of A keeps such ones). With more
    // rings, vertices closer than s to another of their own contour move first; a position that
    // has no other vertex of either contour that near keeps its two.
    const bool oneRingEach = a.contour.PartCount() == 1 && b.PartCount() == 1;
    const std::vector<std::pair<double, double>>& positions = a.Positions();
    const double s2 = s * s;
    // Some other position of A's or B's vertices lies within s of (x, y).
    auto nearInA = [&](double x, double y) {
        auto it =
            std::lower_bound(positions.begin(), positions.end(), std::make_pair(x - s, -HUGE_VAL));
        for (; it != positions.end() && it->first <= x + s; ++it) {
            const double dx = it->first - x, dy = it->second - y;
            if ((dx != 0 || dy != 0) && dx * dx + dy * dy <= s2)
                return true;
        }
        return false;
    };
    auto nearInB = [&](double x, double y) {
        for (const T_Vertex& v : b.vertices) {
            const double dx = v.x - x, dy = v.y - y;
            if (v.part >= 0 && (dx != 0 || dy != 0) && dx * dx + dy * dy <= s2)
                return true;
        }
        return false;
    };
    for (const T_Vertex& v : b.vertices) {
        const std::pair<double, double> at{v.x + 0.0, v.y + 0.0};
        if (v.part < 0 || !std::binary_search(positions.begin(), positions.end(), at))
            continue;
        if (oneRingEach || (!nearInA(at.first, at.second) && !nearInB(at.first, at.second)))
            return true;
    }
    return false;
}

// Sets the labels without noding if no edge of B comes within the margin of A; otherwise returns
// false before touching them. At a tolerance of 1e-6 the margin is 0.001.
bool GisTopology::LabelsApart(const GisPreparedShape::Prepared& a, const T_Contour& b,
                              AreaLabels& labels) const {
    const T_Contour& ca = a.contour;
    // Every edge of B asks for A's edges near it: the strip index pays at once.
    ca.PrepareIndex();
    const double margin = kApartMargin * tolerance_;
    for (const T_ContourPart& part : b.parts) {
        const ExtentRect& box = part.box;
        // A ring whose box is farther than the margin from A's whole box has no edge near A, so
        // its edges need not be asked for one by one.
        if (box.XMin - margin > ca.box.XMax || box.XMax + margin < ca.box.XMin ||
            box.YMin - margin > ca.box.YMax || box.YMax + margin < ca.box.YMin) {
            continue;
        }
        int v = part.first;
        // Following next for `count` steps takes in the closing edge from the last vertex back to
        // the first.
        for (int i = 0; i < part.count; ++i) {
            const T_Vertex& p = b.vertices[static_cast<size_t>(v)];
            if (ca.RingEdgeWithin(p, b.vertices[static_cast<size_t>(p.next)], margin))
                return false;
            v = p.next;
        }
    }
    // No ring crosses the other contour's boundary or comes near it: the side of any one of
    // its vertices is the side of all its edges.
    labels = {};
    for (const T_ContourPart& part : b.parts) {
        const T_Vertex& v = b.vertices[static_cast<size_t>(part.first)];
        (ca.PointInside(v.x, v.y) ? labels.bInside : labels.bOutside) = true;
    }
    // Both directions are needed. For a square B well within a square A, the loop above sets
    // bInside and this one sets aOutside; AreaCells then fills II and IE, with BB and EI empty.
    for (const T_ContourPart& part : ca.parts) {
        const T_Vertex& v = ca.vertices[static_cast<size_t>(part.first)];
        (b.PointInside(v.x, v.y) ? labels.aInside : labels.aOutside) = true;
    }
    return true;
}

// ------------------------------------------------------------------------------------------
// Combine

std::unique_ptr<GisShape> GisTopology::Combine(const GisShape* a, const GisShape* b,
                                               OverlayOperation op) {
    // A missing shape counts as empty: A without B stays A except for an intersection, and B
    // without A is returned for a union or symmetric difference. Two nulls give null.
    if (b == nullptr) {
        if (a == nullptr || op == OverlayOperation::Intersection)
            return nullptr;
        return a->CreateCopy();
    }
    if (a == nullptr) {
        if (op == OverlayOperation::Union || op == OverlayOperation::SymmetricDifference)
            return b->CreateCopy();
        return nullptr;
    }
    const ShapeType ka = a->GetShapeType();
    const ShapeType kb = b->GetShapeType();
    // Null is returned for pairs of kinds that cannot be combined and for exceptions alike; point
    // kinds support nothing but union.
    try {
        if (ka == ShapeType::Polygon && kb == ShapeType::Polygon)
            return CombinePolygons(*a, *b, op);
        if (ka == ShapeType::Arc && kb == ShapeType::Arc)
            return CombineArcs(*a, *b, op);
        if (IsPointKind(*a) && IsPointKind(*b) && op == OverlayOperation::Union)
            return UnitePoints(*a, *b);
    } catch (const std::exception&) {
        return nullptr;
    }
    return nullptr;
}

std::unique_ptr<GisShape> GisTopology::CombinePolygons(const GisShape& a, const GisShape& b,
                                                       OverlayOperation op) {
    // What is left when B contributes nothing: A itself, except for an intersection.
    auto withoutB = [&]() -> std::unique_ptr<GisShape> {
        if (op == OverlayOperation::Intersection)
            return nullptr;
        return a.CreateCopy();
    };
    auto withoutA = [&]() -> std::unique_ptr<GisShape> {
        // A union with a degenerate A gives nothing, as the joining step expects.
        if (op == OverlayOperation::SymmetricDifference)
            return b.CreateCopy();
        return nullptr;
    };
    // Looks at the size of the first part alone, before any contour is built; fewer than three
    // points cannot enclose an area. A is checked first, so withoutA decides when both fall short.
    if (a.GetNumParts() == 0 || a.GetPartSize(0) <= 2)
        return withoutA();
    if (b.GetNumParts() == 0 || b.GetPartSize(0) <= 2)
        return withoutB();
    return OverlayShapes(a, b, op, withoutA, withoutB);
}

std::unique_ptr<GisShape> GisTopology::CombineArcs(const GisShape& a, const GisShape& b,
                                                   OverlayOperation op) {
    auto withoutB = [&]() -> std::unique_ptr<GisShape> {
        if (op == OverlayOperation::Intersection)
            return nullptr;
        return a.CreateCopy();
    };
    auto withoutA = [&]() -> std::unique_ptr<GisShape> {
        if (op == OverlayOperation::Union || op == OverlayOperation::SymmetricDifference)
            return b.CreateCopy();
        return nullptr;
    };
    // B alone is checked here. A line A that leaves no contour is noticed in OverlayShapes, which
    // then calls the same withoutA.
    if (b.GetNumParts() == 0 || b.GetPartSize(0) < 2)
        return withoutB();
    return OverlayShapes(a, b, op, withoutA, withoutB);
}

// Expects both shapes to be of one kind, since a's kind decides for both. The results for a
// missing side come as functions so that a copy is made just when it is needed. The output takes
// its dimension from a.
std::unique_ptr<GisShape> GisTopology::OverlayShapes(const GisShape& a, const GisShape& b,
                                                     OverlayOperation op,
                                                     const ResultFactory& withoutA,
                                                     const ResultFactory& withoutB) {
    const bool polygons = a.GetShapeType() == ShapeType::Polygon;
    AdaptTolerance(&a, &b);
    ContourEngine engine(tolerance_);
    T_Contour ca = polygons ? engine.FromPolygon(a) : engine.FromArc(a);
    if (ca.IsEmpty())
        return withoutA();
    T_Contour cb = polygons ? engine.FromPolygon(b) : engine.FromArc(b);
    if (cb.IsEmpty())
        return withoutB();
    std::optional<T_Contour> result =
        polygons ? engine.PolygonOverlay(ca, cb, op) : engine.LineOverlay(ca, cb, op);
    RememberNoding(engine);
    if (!result)
        return nullptr;
    std::unique_ptr<GisShape> shape = NewShape(polygons ? ShapeType::Polygon : ShapeType::Arc, a);
    ContourEngine::ToShape(*result, *shape);
    return shape;
}

// Works at the full tolerance_, not fitted to the pair and wider than the s_ of the relation
// tests. Two single points within it give a copy of A, which stays a Point; other pairs give a
// MultiPoint.
std::unique_ptr<GisShape> GisTopology::UnitePoints(const GisShape& a, const GisShape& b) const {
    const std::vector<Point2D> pa = FirstPartPoints(a);
    const std::vector<Point2D> pb = FirstPartPoints(b);
    const double t = tolerance_;
    auto nearAny = [t](const Point2D& p, const std::vector<Point2D>& others) {
        return std::any_of(others.begin(), others.end(),
                           [&](const Point2D& q) { return Near(p, q, t); });
    };
    const bool pointA = a.GetShapeType() == ShapeType::Point;
    const bool pointB = b.GetShapeType() == ShapeType::Point;
    if (pointA && pointB && !pa.empty() && !pb.empty() && Near(pa[0], pb[0], t))
        return a.CreateCopy();
    // The points of the first shape in order, then those of the second that are new.
    const GisShape& first = pointA && !pointB ? b : a;
    const GisShape& second = pointA && !pointB ? a : b;
    std::unique_ptr<GisShape> out = NewShape(ShapeType::MultiPoint, a);
    out->AddPart();
    const int n1 = first.GetNumParts() > 0 ? first.GetPartSize(0) : 0;
    // Holds the first shape's points and is not extended below, so the second shape's points are
    // not compared with each other. At tolerance 0.5, (0, 0) united with (0.3, 0), (2, 0) and
    // (2.1, 0) gives (0, 0), (2, 0) and (2.1, 0). Nearness is judged in X and Y, but the points
    // are added through AddPoint3D.
    std::vector<Point2D> kept;
    for (int i = 0; i < n1; ++i) {
        out->AddPoint3D(first.GetPoint3D(0, i));
        kept.push_back(first.GetPoint(0, i));
    }
    const int n2 = second.GetNumParts() > 0 ? second.GetPartSize(0) : 0;
    for (int i = 0; i < n2; ++i) {
        if (!nearAny(second.GetPoint(0, i), kept))
            out->AddPoint3D(second.GetPoint3D(0, i));
    }
    if (out->IsEmpty())
        return nullptr;
    return out;
}

// Changes `shape` in place and leaves it alone when the union fails or is empty, which the caller
// cannot see from the return value. A fresh GisTopology keeps a tolerance fitted to one pair from
// carrying over to the next.
GisShape& Union(GisShape& shape, const GisShape& other) {
    GisTopology topology;
    std::unique_ptr<GisShape> result = topology.Combine(&shape, &other, OverlayOperation::Union);
    if (!result || result->IsEmpty())
        return shape;
    // The mark is set after the copy, so that `shape` ends with the mark of the result whatever
    // the copying does to it.
    const bool clean = result->IsClean();
    shape.CopyGeometry(*result);
    shape.SetClean(clean);
    return shape;
}

// Leaves both arguments unchanged; when the union fails, the result is a plain copy of `shape`.
std::unique_ptr<GisShape> UnionCopy(const GisShape& shape, const GisShape& other) {
    std::unique_ptr<GisShape> copy = shape.CreateCopy();
    Union(*copy, other);
    return copy;
}

}  // namespace gis
