// Relates and combines two shapes built from fuzzed bytes. A crash, hang, over-read or
// undefined behaviour is a fault; any answer is acceptable, but a prepared shape must give the
// same answers as the shape itself.
//
// Input layout, per shape: a kind byte (polygon, arc, point or multipoint by its value modulo
// 4), a part count byte (1..4), then per part a point count byte (0..31) and per point two
// little-endian int16 values. A coordinate is the value on a grid of 1/8, shifted by a large
// offset when the kind byte's high bit is set, so that shared edges, collinear runs and
// repeated points are common and far-from-origin rounding is exercised too.
#include <cstdint>
#include <cstring>
#include <memory>

#include "gis/topology/GisTopology.h"
#include "gis/vector/GisShape.h"

namespace {

class Input {
public:
    Input(const std::uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Byte(std::uint8_t& b) {
        if (at_ >= size_)
            return false;
        b = data_[at_++];
        return true;
    }
    bool Coordinate(double& v) {
        if (size_ - at_ < 2 || at_ > size_)
            return false;
        std::int16_t raw;
        std::memcpy(&raw, data_ + at_, 2);
        at_ += 2;
        v = raw / 8.0;
        return true;
    }

private:
    const std::uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

std::unique_ptr<gis::GisShape> ReadShape(Input& in) {
    std::uint8_t kind = 0;
    std::uint8_t parts = 0;
    if (!in.Byte(kind) || !in.Byte(parts))
        return nullptr;
    std::unique_ptr<gis::GisShape> shape;
    switch (kind % 4) {
        case 0:
            shape = std::make_unique<gis::GisShapePolygon>();
            break;
        case 1:
            shape = std::make_unique<gis::GisShapeArc>();
            break;
        case 2:
            shape = std::make_unique<gis::GisShapePoint>();
            break;
        default:
            shape = std::make_unique<gis::GisShapeMultiPoint>();
            break;
    }
    const double offset = (kind & 0x80) != 0 ? 5000000.0 : 0.0;
    for (int p = 0; p < 1 + parts % 4; ++p) {
        std::uint8_t points = 0;
        if (!in.Byte(points))
            break;
        shape->AddPart();
        for (int i = 0; i < points % 32; ++i) {
            double x = 0;
            double y = 0;
            if (!in.Coordinate(x) || !in.Coordinate(y))
                return shape;
            shape->AddPoint({x + offset, y + offset});
        }
    }
    return shape;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    Input in(data, size);
    const std::unique_ptr<gis::GisShape> a = ReadShape(in);
    const std::unique_ptr<gis::GisShape> b = ReadShape(in);
    if (!a || !b)
        return 0;
    gis::GisTopology topology;
    volatile bool answers = topology.Intersect(a.get(), b.get());
    answers = answers ^ topology.Touch(a.get(), b.get());
    answers = answers ^ topology.Overlap(b.get(), a.get());
    static_cast<void>(answers);
    // A prepared A must answer as A itself, with the working tolerance moving alike.
    gis::GisTopology plain;
    gis::GisTopology withPrepared;
    const gis::GisPreparedShape prepared(*a);
    if (plain.Intersect(a.get(), b.get()) != withPrepared.Intersect(prepared, b.get()) ||
        plain.Touch(a.get(), b.get()) != withPrepared.Touch(prepared, b.get()) ||
        plain.Overlap(a.get(), b.get()) != withPrepared.Overlap(prepared, b.get()) ||
        plain.Relate(a.get(), b.get(), "T*F**F***") !=
            withPrepared.Relate(prepared, b.get(), "T*F**F***") ||
        plain.Tolerance() != withPrepared.Tolerance()) {
        __builtin_trap();
    }
    for (int op = 0; op < 4; ++op) {
        const auto result =
            topology.Combine(a.get(), b.get(), static_cast<gis::OverlayOperation>(op));
        if (result)
            static_cast<void>(result->Extent());
    }
    gis::Union(*a, *b);
    return 0;
}
