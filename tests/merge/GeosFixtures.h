#pragma once

// GEOS as the joining tests' independent oracle: shapes of the tests' own rings and of the
// engine's output as GEOS geometries.
#include <geos_c.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "JoiningFixtures.h"

namespace trasolit::test {

class Geos {
public:
    struct Deleter {
        GEOSContextHandle_t h;
        void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(h, g); }
    };
    using Geometry = std::unique_ptr<GEOSGeometry, Deleter>;

    Geos() : h_(GEOS_init_r()) {}
    ~Geos() { GEOS_finish_r(h_); }
    Geos(const Geos&) = delete;
    Geos& operator=(const Geos&) = delete;

    GEOSContextHandle_t H() const { return h_; }
    Geometry Own(GEOSGeometry* g) const { return Geometry(g, Deleter{h_}); }

    GEOSGeometry* LinearRing(const Ring& ring) const {
        GEOSCoordSequence* seq =
            GEOSCoordSeq_create_r(h_, static_cast<unsigned>(ring.size() + 1), 2);
        for (size_t i = 0; i <= ring.size(); ++i) {
            const Point2D& p = ring[i % ring.size()];
            GEOSCoordSeq_setXY_r(h_, seq, static_cast<unsigned>(i), p.X, p.Y);
        }
        return GEOSGeom_createLinearRing_r(h_, seq);
    }

    // A polygon of a shell and holes.
    Geometry Polygon(const Ring& shell, const std::vector<Ring>& holes) const {
        std::vector<GEOSGeometry*> h;
        for (const Ring& r : holes)
            h.push_back(LinearRing(r));
        return Own(GEOSGeom_createPolygon_r(h_, LinearRing(shell), h.data(),
                                            static_cast<unsigned>(h.size())));
    }

    // A shape's rings as a multipolygon. In a union the engine wrote (`united`), each
    // clockwise ring is a shell and each other ring a hole of the smallest shell holding it;
    // any other shape is one of the mosaic's objects as built: a shell and its holes.
    Geometry FromShape(const GisShape& shape, bool united) const {
        std::vector<Ring> rings;
        for (int p = 0; p < shape.GetNumParts(); ++p) {
            Ring r;
            for (int i = 0; i + 1 < shape.GetPartSize(p); ++i)
                r.push_back(shape.GetPoint(p, i));
            rings.push_back(r);
        }
        std::vector<size_t> shells;
        std::vector<size_t> holes;
        for (size_t i = 0; i < rings.size(); ++i)
            ((united ? SignedArea(rings[i]) < 0 : i == 0) ? shells : holes).push_back(i);
        std::map<size_t, std::vector<Ring>> holesOf;
        for (size_t hole : holes) {
            Geometry hp = Polygon(rings[hole], {});
            Geometry inside = Own(GEOSPointOnSurface_r(h_, hp.get()));
            size_t best = rings.size();
            double bestArea = 0;
            for (size_t s : shells) {
                Geometry sp = Polygon(rings[s], {});
                const double a = std::abs(SignedArea(rings[s]));
                if (GEOSContains_r(h_, sp.get(), inside.get()) == 1 &&
                    (best == rings.size() || a < bestArea)) {
                    best = s;
                    bestArea = a;
                }
            }
            EXPECT_NE(best, rings.size()) << "a hole outside every shell";
            if (best != rings.size())
                holesOf[best].push_back(rings[hole]);
        }
        std::vector<GEOSGeometry*> parts;
        for (size_t s : shells)
            parts.push_back(Polygon(rings[s], holesOf[s]).release());
        return Own(GEOSGeom_createCollection_r(h_, GEOS_MULTIPOLYGON, parts.data(),
                                               static_cast<unsigned>(parts.size())));
    }

    double Area(const GEOSGeometry* g) const {
        double a = 0;
        GEOSArea_r(h_, g, &a);
        return a;
    }

    // Shoelace area: positive for counter-clockwise rings.
    static double SignedArea(const Ring& r) {
        double s = 0;
        for (size_t i = 0; i < r.size(); ++i) {
            const Point2D& a = r[i];
            const Point2D& b = r[(i + 1) % r.size()];
            s += (a.X - r[0].X) * (b.Y - r[0].Y) - (b.X - r[0].X) * (a.Y - r[0].Y);
        }
        return s / 2;
    }

private:
    GEOSContextHandle_t h_;
};

}  // namespace trasolit::test
