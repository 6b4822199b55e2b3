#include "gis/crs/CoordinateTransformation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/GdalTools.h"
#include "support/TempDir.h"

namespace gis {
namespace {

using test_support::TempDir;

std::string EsriWkt(int code, const TempDir& dir) {
    return test_support::RunOk(
        "projinfo -q --single-line -o WKT1_ESRI EPSG:" + std::to_string(code), dir.Path());
}

// The points as GDAL's gdaltransform brings them from EPSG `from` to `to` (easting first, as
// GDAL takes layer coordinates); a point it cannot transform comes back as NaN.
std::vector<Point2D> GdalTransform(int from, int to, const std::vector<Point2D>& points,
                                   const TempDir& dir) {
    std::ostringstream input;
    input.precision(17);
    for (const Point2D& p : points)
        input << p.X << ' ' << p.Y << '\n';
    dir.Write("punkty.txt", input.str());
    const std::string out = test_support::RunOk(
        "gdaltransform -s_srs EPSG:" + std::to_string(from) + " -t_srs EPSG:" + std::to_string(to) +
            " < " + test_support::Quoted(dir.At("punkty.txt")),
        dir.Path());
    std::vector<Point2D> result;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // "transformation failed." for a point it cannot transform.
        std::istringstream fields(line);
        Point2D p;
        if (!(fields >> p.X >> p.Y))
            p = {NAN, NAN};
        result.push_back(p);
    }
    return result;
}

CoordinateTransformation Between(int from, int to, const TempDir& dir) {
    const auto source = CoordinateSystem::FromWkt(EsriWkt(from, dir));
    const auto target = CoordinateSystem::FromWkt(EsriWkt(to, dir));
    if (!source || !target)
        throw std::runtime_error("systems not read");
    std::string failure = "stale";
    auto transformation = CoordinateTransformation::Create(*source, *target, &failure);
    if (!transformation || !failure.empty())
        throw std::runtime_error("no transformation: " + failure);
    return std::move(*transformation);
}

// The systems as their .prj files hold them (ESRI WKT), the points as layers store them; GDAL
// transforms the same points from the EPSG codes. Within 1 mm.
TEST(CoordinateTransformationTest, AgreesWithGdalWithinAMillimetre) {
    struct Case {
        int from;
        int to;
        std::vector<Point2D> points;
    };
    const std::vector<Case> cases = {
        // PUWG 2000 zone 6 to PUWG 1992: the grids of one datum.
        {2177,
         2180,
         {{6500000, 5800000},
          {6461234.567, 5600012.345},
          {6549876.5, 6050000.25},
          {6420000.125, 5900000.875}}},
        // PUWG 1965 zone I to PUWG 1992: another datum, a datum shift chosen by PROJ.
        {3120, 2180, {{4637000, 5467000}, {4600123.5, 5520000.25}, {4680000, 5430000.5}}},
        // And back into a zone of PUWG 2000.
        {2180, 2178, {{600000, 400000}, {650000.5, 500000.25}}},
    };
    const TempDir dir("trasolit-przeliczenie");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        CoordinateTransformation transformation = Between(c.from, c.to, dir);
        const std::vector<Point2D> expected = GdalTransform(c.from, c.to, c.points, dir);
        ASSERT_EQ(expected.size(), c.points.size());
        std::vector<Point2D> points = c.points;
        const TransformOutcome outcome = transformation.Transform(std::span(points));
        EXPECT_TRUE(outcome.Ok()) << outcome.Reason;
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_NEAR(points[i].X, expected[i].X, 0.001) << i;
            EXPECT_NEAR(points[i].Y, expected[i].Y, 0.001) << i;
            // Easting stays easting: a swap would move a point by hundreds of kilometres.
            EXPECT_GT(std::abs(points[i].X - c.points[i].X) + std::abs(points[i].Y - c.points[i].Y),
                      1.0);
        }
    }
}

// Z goes through with the point, M stays; the strided form takes separate arrays.
TEST(CoordinateTransformationTest, PointsWithHeightsAndSeparateArrays) {
    const TempDir dir("trasolit-przeliczenie");
    CoordinateTransformation transformation = Between(2177, 2180, dir);
    const std::vector<Point2D> plain = {{6500000, 5800000}, {6461234.567, 5600012.345}};
    const std::vector<Point2D> expected = GdalTransform(2177, 2180, plain, dir);

    std::vector<Point3D> points = {{6500000, 5800000, 101.5, 7}, {6461234.567, 5600012.345, -3, 8}};
    ASSERT_TRUE(transformation.Transform(std::span(points)).Ok());
    std::vector<double> xs = {plain[0].X, plain[1].X};
    std::vector<double> ys = {plain[0].Y, plain[1].Y};
    ASSERT_TRUE(transformation
                    .Transform(xs.data(), sizeof(double), ys.data(), sizeof(double), nullptr, 0, 2)
                    .Ok());
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(points[i].X, expected[i].X, 0.001);
        EXPECT_NEAR(points[i].Y, expected[i].Y, 0.001);
        EXPECT_NEAR(xs[i], expected[i].X, 0.001);
        EXPECT_NEAR(ys[i], expected[i].Y, 0.001);
    }
    EXPECT_DOUBLE_EQ(points[0].Z, 101.5);
    EXPECT_DOUBLE_EQ(points[1].Z, -3);
    EXPECT_DOUBLE_EQ(points[0].M, 7);
    EXPECT_DOUBLE_EQ(points[1].M, 8);
    EXPECT_TRUE(transformation.Transform(std::span<Point2D>()).Ok());
}

// Points outside the source system's domain are counted with the first of them and a reason;
// the rest are transformed as GDAL transforms them.
TEST(CoordinateTransformationTest, PointsOutsideTheDomainAreReported) {
    const TempDir dir("trasolit-przeliczenie");
    CoordinateTransformation transformation = Between(4326, 2180, dir);
    const std::vector<Point2D> input = {{19, 52}, {19, 100}, {21.5, 50.25}, {200, -95}};
    const std::vector<Point2D> expected = GdalTransform(4326, 2180, input, dir);
    ASSERT_EQ(expected.size(), input.size());
    EXPECT_TRUE(std::isnan(expected[1].X));  // GDAL cannot either

    std::vector<Point2D> points = input;
    const TransformOutcome outcome = transformation.Transform(std::span(points));
    EXPECT_FALSE(outcome.Ok());
    EXPECT_EQ(outcome.Failed, 2u);
    EXPECT_EQ(outcome.FirstFailed, 1u);
    EXPECT_EQ(outcome.Reason, "nieprawidłowe współrzędne punktu");
    for (const size_t i : {size_t{0}, size_t{2}}) {
        EXPECT_NEAR(points[i].X, expected[i].X, 0.001) << i;
        EXPECT_NEAR(points[i].Y, expected[i].Y, 0.001) << i;
    }

    // A later call starts afresh.
    std::vector<Point2D> good = {input[0]};
    const TransformOutcome again = transformation.Transform(std::span(good));
    EXPECT_TRUE(again.Ok());
    EXPECT_EQ(again.Reason, "");
}

TEST(CoordinateTransformationTest, TransformationsWorkOnThreadsOfTheirOwn) {
    const TempDir dir("trasolit-przeliczenie");
    const auto source = CoordinateSystem::FromWkt(EsriWkt(2177, dir));
    const auto target = CoordinateSystem::FromWkt(EsriWkt(2180, dir));
    ASSERT_TRUE(source && target);
    const std::vector<Point2D> input = {{6500000, 5800000}, {6461234.567, 5600012.345}};
    const std::vector<Point2D> expected = GdalTransform(2177, 2180, input, dir);
    constexpr int kThreads = 6;
    std::vector<int> right(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t, from = *source, to = *target] {
            auto transformation = CoordinateTransformation::Create(from, to);
            for (int round = 0; transformation && round < 50; ++round) {
                std::vector<Point2D> points = input;
                if (!transformation->Transform(std::span(points)).Ok())
                    continue;
                bool near = true;
                for (size_t i = 0; i < points.size(); ++i)
                    near = near && std::abs(points[i].X - expected[i].X) < 0.001 &&
                           std::abs(points[i].Y - expected[i].Y) < 0.001;
                right[static_cast<size_t>(t)] += near ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(right[static_cast<size_t>(t)], 50) << t;
}

}  // namespace
}  // namespace gis
