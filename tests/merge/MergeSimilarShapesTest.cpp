// The joining of adjacent objects: the cases of its rules as a table, the field handling, the
// treatment of objects without geometry and of rows without an object, the object bar, the
// stop request, and random layers compared with the plain joining that grows shapes.
#include "merge/MergeSimilarShapes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>

#include "JoiningFixtures.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "support/TempDir.h"

namespace trasolit::test {
namespace {

using gis::GisLayerSHP;

// One occurrence of a case: its recorded extension and its objects (fields KOD, text, and
// KLASA, number).
struct Occurrence {
    // Handed to the joining as written, dot and capitals included, so a row can test how the case
    // of the letters is treated.
    std::string extension;
    // The order matters: a later object that joins earlier ones absorbs them and stays under its
    // own, higher uid.
    std::vector<SourceObject> objects;
};

// Square and PointAt give their values by position, KOD first and KLASA second, so a change of
// order here must be made there too.
const std::vector<FieldSpec> kFields = {{"KOD", gis::gisFieldTypeString, 10, 0},
                                        {"KLASA", gis::gisFieldTypeNumber, 5, 0}};

// The corner (x, y) is the lower left one. KLASA is 1 for all squares, so whether two of them have
// equal values depends on `kod` alone.
SourceObject Square(double x, double y, double size, std::string kod = "A") {
    return Polygon({Rect(x, y, x + size, y + size)}, {GisValue(std::move(kod)), GisValue(1)});
}

// Carries the same values as a Square of the same `kod`, which leaves the kind as the one
// difference between the two.
SourceObject PointAt(double x, double y, std::string kod = "A") {
    return {ShapeType::Point, {{{x, y}}}, {GisValue(std::move(kod)), GisValue(1)}};
}

// One row of the table: the options and occurrences that go in, then what the joining must report
// and leave in the output.
struct JoinCase {
    std::string name;
    JoinOptions options;
    std::vector<Occurrence> occurrences;
    // An object that joined nothing has 1. Nothing is lost by joining, so the numbers of a row add
    // up to its source objects: three points of which two join give {1, 2}.
    std::vector<std::int64_t> counts;  // MOX_SCAL of the output's objects in uid order
    // Counts the source objects that ended up in a join, not the joins made: two neighbours give
    // 2, and three squares merged into one give 3.
    int joined;
    // Counts objects that take part in an overlap, each once: one square overlapping two others
    // gives 3, not 4.
    int overlapped;
    // Each entry names two occurrences by number, the later one first, and is listed once however
    // many objects meet. "1, 1" means both objects came from the first occurrence.
    std::vector<std::string> touchPairs;
    std::vector<std::string> overlapPairs;
};

// GoogleTest finds this by the argument's namespace and prints the name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const JoinCase& c, std::ostream* out) {
    *out << c.name;
}

// The flags are, in order: join, check touches, check overlaps, tolerate small gaps in MIF
// occurrences.
constexpr JoinOptions kJoin{true, false, false, true};
constexpr JoinOptions kJoinTouch{true, true, false, true};
constexpr JoinOptions kJoinBoth{true, true, true, true};
constexpr JoinOptions kJoinOverlap{true, false, true, true};
// The last flag is off, so even a MIF occurrence is joined with a tolerance of 0.
constexpr JoinOptions kJoinStrict{true, false, false, false};

// Builds the rows. The shapes used by several rows are named first, the rest are written in place.
std::vector<JoinCase> JoinCases() {
    // The squares cover x from 0 to 1, 5 to 6 and 10 to 11, so they lie apart. The row that uses
    // them twice puts equal squares on top of each other, and with joining off all six must still
    // come out.
    const Occurrence three{".shp", {Square(0, 0, 1), Square(5, 0, 1), Square(10, 0, 1)}};
    const SourceObject big = Square(0, 0, 10);
    // Covers 2 to 4 on both axes, strictly inside `big`: the interiors meet but the boundaries do
    // not. This is the island whose treatment depends on the touch check.
    const SourceObject small = Square(2, 2, 2);
    // The extent of this triangle, 0 to 4 on both axes, contains that of `apart`, 1 to 4 on both.
    // A test of extents alone would join the two, so the row needs the exact shapes.
    const SourceObject triangle = Polygon({{{0, 0}, {0, 4}, {4, 0}}}, {"A", 1});
    // Its long side runs along x + y = 5, one unit from the first one's x + y = 4.
    const SourceObject apart = Polygon({{{4, 4}, {4, 1}, {1, 4}}}, {"A", 1});
    // Two rows traced. A bridging object: squares at x = 0 and x = 2 are apart, the third at x = 1
    // shares an edge with both, so one object of count 3 remains and "1, 1" is listed once. The
    // same overlap twice: the square from 1 to 4 covers parts of both squares of the first
    // occurrence, 1 to 2 and 3 to 4 in x, so three objects overlap but "2, 1" appears once.
    return {
        {"JoiningOffCopiesEveryObject", {}, {three, three}, {1, 1, 1, 1, 1, 1}, 0, 0, {}, {}},
        {"EdgeNeighboursOfTwoOccurrences",
         kJoin,
         {{".shp", {Square(0, 0, 1)}}, {".shp", {Square(1, 0, 1)}}},
         {2},
         2,
         0,
         {"2, 1"},
         {}},
        {"ABridgingObjectAbsorbsBoth",
         kJoin,
         {{".shp", {Square(0, 0, 1), Square(2, 0, 1), Square(1, 0, 1)}}},
         {3},
         3,
         0,
         {"1, 1"},
         {}},
        {"ACornerIsEnough",
         kJoinTouch,
         {{".shp", {Square(0, 0, 1)}}, {".shp", {Square(1, 1, 1)}}},
         {2},
         2,
         0,
         {"2, 1"},
         {}},
        {"MeetingExtentsAreNotEnough", kJoin, {{".shp", {triangle, apart}}}, {1, 1}, 0, 0, {}, {}},
        {"TextsDifferingInCaseDoNotJoin",
         kJoin,
         {{".shp", {Square(0, 0, 1, "Las"), Square(1, 0, 1, "LAS")}}},
         {1, 1},
         0,
         0,
         {},
         {}},
        {"ACountAloneDoesNotKeepObjectsApart",
         kJoin,
         {{".shp", {Square(0, 0, 1), Square(1, 0, 1), Square(2, 0, 1)}}},
         {3},
         3,
         0,
         {"1, 1"},
         {}},
        {"AnIslandIsAnOverlapWhenTouchingIsChecked",
         kJoinBoth,
         {{".shp", {big}}, {".shp", {small}}},
         {2},
         2,
         2,
         {},
         {"2, 1"}},
        {"AnIslandIsNoOverlapOfItsOwn",
         kJoinOverlap,
         {{".shp", {big}}, {".shp", {small}}},
         {2},
         2,
         0,
         {"2, 1"},
         {}},
        {"EdgeNeighboursTouch",
         kJoinBoth,
         {{".shp", {Square(0, 0, 1)}}, {".shp", {Square(1, 0, 1)}}},
         {2},
         2,
         0,
         {"2, 1"},
         {}},
        {"AnObjectOverlappingTwoCountsOnce",
         kJoinOverlap,
         {{".shp", {Square(0, 0, 2)}}, {".shp", {Square(3, 0, 2)}}, {".shp", {Square(1, 1, 3)}}},
         {3},
         3,
         3,
         {"3, 1", "3, 2"},
         {"3, 1", "3, 2"}},
        {"TheSameOverlapTwiceIsListedOnce",
         kJoinOverlap,
         {{".shp", {Square(0, 0, 2), Square(3, 0, 2)}}, {".shp", {Square(1, 1, 3)}}},
         {3},
         3,
         3,
         {"2, 1"},
         {"2, 1"}},
        // A point on the corner of a square with the same values: the kinds differ.
        {"KindsNeverJoin",
         kJoin,
         {{".mif", {Square(0, 0, 1), PointAt(1, 1)}}},
         {1, 1},
         0,
         0,
         {},
         {}},
        {"ObjectsOfAMifOccurrenceMeetWithinItsTolerance",
         kJoin,
         {{".mif", {PointAt(1, 1), PointAt(1 + 1e-13, 1)}}},
         {2},
         2,
         0,
         {"1, 1"},
         {}},
        {"TheMifExtensionInCapitalsTolerates",
         kJoin,
         {{".MIF", {PointAt(1, 1), PointAt(1 + 1e-13, 1)}}},
         {2},
         2,
         0,
         {"1, 1"},
         {}},
        {"ShapefileObjectsMeetOnlyWhenIdentical",
         kJoin,
         {{".shp", {PointAt(1, 1), PointAt(1 + 1e-13, 1), PointAt(1, 1)}}},
         {1, 2},
         2,
         0,
         {"1, 1"},
         {}},
        {"WithoutToleratingMifObjectsMeetOnlyWhenIdentical",
         kJoinStrict,
         {{".mif", {PointAt(1, 1), PointAt(1 + 1e-13, 1)}}},
         {1, 1},
         0,
         0,
         {},
         {}},
    };
}

class JoinCasesTest : public ::testing::TestWithParam<JoinCase> {};

// Runs a whole row through one joining, as a merge of several files would, and compares all its
// figures and lists.
TEST_P(JoinCasesTest, GivesTheCountsListsAndObjects) {
    const JoinCase& c = GetParam();
    auto output = MakeOutput(true);
    // One joining serves all occurrences of the row. With a new one for each file, objects of
    // different occurrences could not be seen to meet.
    LayerJoining joining(c.options);
    ProgressObserver observer;
    std::atomic<bool> stop{false};
    int number = 0;
    for (const Occurrence& o : c.occurrences) {
        auto source = MakeSource(kFields, o.objects);
        // The number is raised before it is passed, so occurrences count from 1. These are the
        // numbers that appear in the pair lists.
        joining.MergeSimilarShapes(*source, *output, o.extension, ++number, observer, stop);
    }
    // Comes once, after the last occurrence and before the objects are read. The other tests that
    // read objects keep the same order.
    joining.Finish(*output);

    const std::vector<OutputObject> objects = ObjectsOf(*output);
    std::vector<std::int64_t> counts;
    for (const OutputObject& o : objects)
        counts.push_back(o.count);
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(joining.JoinedCount(), c.joined);
    // Compared with the joined count, not with the length of the pair list: the island with both
    // checks on has 2 here while its touch list is empty.
    EXPECT_EQ(joining.TouchCount(), c.joined);
    EXPECT_EQ(joining.OverlapCount(), c.overlapped);
    EXPECT_EQ(joining.TouchPairs(), c.touchPairs);
    EXPECT_EQ(joining.OverlapPairs(), c.overlapPairs);
}

// The row names become parts of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, JoinCasesTest, ::testing::ValuesIn(JoinCases()),
                         [](const auto& info) { return info.param.name; });

// Three objects go in: "Las" gets uid 1, "Woda" uid 2, and the second occurrence's "Las" uid 3.
// The last shares the edge x = 1 with the first and absorbs it, so uids 2 and 3 remain.
TEST(MergeSimilarShapesTest, CopiesCarryTheOccurrenceTheirValuesAndTheJoinedGeometry) {
    auto output = MakeOutput(true);
    LayerJoining joining(kJoin);
    ProgressObserver observer;
    std::atomic<bool> stop{false};
    auto first = MakeSource(kFields, {Square(0, 0, 1, "Las"), Square(5, 0, 1, "Woda")});
    joining.MergeSimilarShapes(*first, *output, ".shp", 1, observer, stop);
    auto second = MakeSource(kFields, {Square(1, 0, 1, "Las")});
    joining.MergeSimilarShapes(*second, *output, ".shp", 2, observer, stop);
    joining.Finish(*output);

    const std::vector<OutputObject> objects = ObjectsOf(*output);
    ASSERT_EQ(objects.size(), 2u);
    // Uid 1 was absorbed and the others keep their numbers, so the first object left is number 2.
    EXPECT_EQ(objects[0].uid, 2);
    EXPECT_EQ(objects[0].tag, 1);
    EXPECT_EQ(objects[0].values, (std::vector<std::string>{"Woda", "1"}));
    EXPECT_DOUBLE_EQ(objects[0].area, 1);
    EXPECT_EQ(objects[1].uid, 3);
    // The tag is the occurrence of the surviving object, although half of its area came from the
    // first one.
    EXPECT_EQ(objects[1].tag, 2);
    EXPECT_EQ(objects[1].values, (std::vector<std::string>{"Las", "1"}));
    EXPECT_DOUBLE_EQ(objects[1].area, 2);
    EXPECT_EQ(objects[1].count, 2);
    // The extent must have grown with the geometry: x from 0 to 1 and from 1 to 2 give 0 to 2.
    // Later objects are looked up by place, so a stale extent would hide neighbours.
    EXPECT_EQ(output->GetShape(3)->Extent(), (gis::ExtentRect{0, 0, 2, 1}));
}

// The upper-case MIF names go, MIFA among them though it has no underscore, while mif_notka in
// small letters stays.
TEST(MergeSimilarShapesTest, StyleFieldsAreDroppedAndTheCountFieldIsAnInteger) {
    const std::vector<FieldSpec> fields = {{"MIF_LINE"},  {"MIF_SYMBOL"}, {"MIF_LABEL"},
                                           {"mif_notka"}, {"MIFA"},       {"KOD"}};
    auto source = MakeSource(fields, {Polygon({Rect(0, 0, 1, 1)}, {"a", "b", "c", "d", "e", "f"})});
    auto output = MakeOutput(true);
    LayerJoining joining(kJoin);
    ProgressObserver observer;
    std::atomic<bool> stop{false};
    joining.MergeSimilarShapes(*source, *output, ".mif", 1, observer, stop);

    std::vector<std::string> kept;
    // A dropped field can still be in the list with its Deleted mark set, so the unmarked ones are
    // collected.
    for (const auto& f : output->Fields()) {
        if (!f->Deleted)
            kept.push_back(f->Name);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"mif_notka", "KOD", "MOX_SCAL"}));
    // The marks are set on the source layer itself: merging changes the field list of the layer it
    // reads from.
    for (const char* name : {"MIF_LINE", "MIF_SYMBOL", "MIF_LABEL", "MIFA"})
        EXPECT_TRUE(source->FieldInfo(source->FindField(name))->Deleted) << name;
    // The source has no such field, so the merge must have added it. Width 10 with no decimals
    // keeps counts whole.
    const gis::GisFieldInfo* count = output->FieldInfo(output->FindField("MOX_SCAL"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->FieldType, gis::gisFieldTypeNumber);
    EXPECT_EQ(count->Width, 10);
    EXPECT_EQ(count->Decimal, 0);
}

// A tolerance left over from a MIF file must not leak into the next file. Each row merges twice
// with one joining and looks at the tolerance after the second call.
TEST(MergeSimilarShapesTest, ToleranceIsSetByEachOccurrence) {
    struct Case {
        std::string extension;
        bool tolerate;
        double expected;
    };
    const Case cases[] = {{".mif", true, 1e-12}, {".Mif", true, 1e-12}, {".MIF", true, 1e-12},
                          {".shp", true, 0},     {".mif", false, 0},    {".SHP", false, 0}};
    for (const Case& c : cases) {
        LayerJoining joining({true, false, false, c.tolerate});
        // Without objects the two calls do nothing but their setup, and the tolerance must be set
        // all the same.
        auto source = MakeSource(kFields, {});
        auto output = MakeOutput(true);
        ProgressObserver observer;
        std::atomic<bool> stop{false};
        // Always a MIF first. With tolerating on it sets 1e-12, so the row ".shp" shows that the
        // second call puts it back to 0 and does not just leave a starting value.
        joining.MergeSimilarShapes(*source, *output, ".mif", 1, observer, stop);
        joining.MergeSimilarShapes(*source, *output, c.extension, 2, observer, stop);
        EXPECT_EQ(joining.RunTopology().Tolerance(), c.expected) << c.extension << c.tolerate;
    }
}

// A Shapefile source of squares in a row with equal values: uid 2 a Null record, uid 4 a row
// marked deleted (no object).
class ShapefileSourceTest : public ::testing::Test {
protected:
    // GoogleTest builds the fixture anew for each test, so the tests hold separate TempDir objects
    // and can use the same file names.
    test_support::TempDir dir_{"trasolit-join"};

    // Row i becomes uid i + 1 and a unit square from x = i to i + 1, so neighbouring rows share an
    // edge. A row may be shorter than `fields` but not longer, as the names are looked up by its
    // positions.
    std::filesystem::path WriteSource(const std::vector<FieldSpec>& fields,
                                      const std::vector<std::vector<GisValue>>& rows) {
        const std::string path = dir_.At("zrodlo.shp").string();
        {
            // The block destroys the layer before the path is returned, so that the files can then
            // be opened again or have their bytes changed.
            GisLayerSHP layer;
            layer.Build(path, gis::EmptyExtent, ShapeType::Polygon);
            layer.Open();
            for (const FieldSpec& f : fields)
                layer.AddField(f.name, f.type, f.width, f.decimal);
            for (size_t i = 0; i < rows.size(); ++i) {
                GisShape* s = layer.CreateShape(ShapeType::Polygon);
                // Index 1 is uid 2. It gets its values but no geometry, which breaks the row of
                // squares between the first and the third.
                if (i != 1)
                    AddGeometry(*s, {Rect(static_cast<double>(i), 0, i + 1.0, 1)});
                for (size_t k = 0; k < rows[i].size(); ++k)
                    s->SetField(fields[k].name, rows[i][k]);
            }
            layer.SaveAll();
        }
        return path;
    }

    // Marks row `uid` of the table deleted, as a program that deletes rows in place does.
    static void MarkRowDeleted(const std::filesystem::path& shp, int uid) {
        // Only the table is changed. The .shp file keeps the square, so the row's mark alone must
        // make the object disappear.
        std::filesystem::path dbf = shp;
        dbf.replace_extension(".dbf");
        std::string bytes = test_support::ReadBytes(dbf);
        // A DBF file stores the header length in bytes 8 and 9, low byte first. The casts keep a
        // byte above 127 from turning negative when char is signed.
        const auto headerLength =
            static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
        // The record length follows in bytes 10 and 11 in the same form. It includes the deletion
        // flag that starts each record.
        const auto recordLength =
            static_cast<unsigned char>(bytes[10]) | (static_cast<unsigned char>(bytes[11]) << 8);
        // Uids count from 1, records from 0. With a header of 97 bytes and records of 16, the flag
        // of uid 4 is at 97 + 3 * 16 = 145. An asterisk there marks the row deleted.
        bytes[static_cast<size_t>(headerLength + (uid - 1) * recordLength)] = '*';
        test_support::WriteBytes(dbf, bytes);
    }

    // The path must be set before Open. The caller owns the layer and moves through it on its own.
    static std::unique_ptr<GisLayerSHP> Open(const std::filesystem::path& path) {
        auto layer = std::make_unique<GisLayerSHP>();
        layer->SetPath(path.string());
        layer->Open();
        return layer;
    }
};

TEST_F(ShapefileSourceTest, NullRecordsAreCopiedWithTheirValuesAndRowsWithoutObjectsSkipped) {
    const auto path = WriteSource(kFields, {{"A", 1}, {"A", 1}, {"A", 1}, {"A", 1}, {"A", 1}});
    MarkRowDeleted(path, 4);
    auto source = Open(path);
    // These three checks secure the premise of the test: uid 2 is an object without geometry, uid
    // 4 no object at all. The joining must treat the two differently.
    ASSERT_NE(source->GetShape(2), nullptr);
    ASSERT_TRUE(source->GetShape(2)->IsEmpty());
    ASSERT_EQ(source->GetShape(4), nullptr);

    auto output = MakeOutput(true);
    LayerJoining joining(kJoin);
    ProgressObserver observer;
    std::atomic<bool> stop{false};
    joining.MergeSimilarShapes(*source, *output, ".SHP", 1, observer, stop);
    joining.Finish(*output);

    // The squares of uids 1, 3 and 5 lie apart (the one of uid 4, which would have bridged 3
    // and 5, has no object), so three squares and the empty object remain.
    const std::vector<OutputObject> objects = ObjectsOf(*output);
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[1].uid, 2);
    EXPECT_EQ(objects[1].area, 0);
    EXPECT_EQ(objects[1].values, (std::vector<std::string>{"A", "1"}));
    // The empty object has the same values as the squares, yet it neither joins them nor is
    // joined.
    EXPECT_EQ(objects[1].count, 1);
    EXPECT_EQ(joining.JoinedCount(), 0);
}

TEST_F(ShapefileSourceTest, AnEarlierMergesCountFieldKeepsExactCounts) {
    // An earlier merge wrote MOX_SCAL with decimals; twelve objects join into one here.
    std::vector<FieldSpec> fields = {{"KOD", gis::gisFieldTypeString, 10, 0},
                                     {"MOX_SCAL", gis::gisFieldTypeNumber, 10, 8}};
    // Thirteen equal rows, of which index 1 gets no geometry: twelve squares, the first alone and
    // eleven in an unbroken run.
    std::vector<std::vector<GisValue>> rows(13, {GisValue("A"), GisValue(1.0)});
    const auto path = WriteSource(fields, rows);
    auto source = Open(path);
    // Makes sure that the eight decimals survived the writing. Without them the output's zero
    // decimals would prove nothing.
    ASSERT_EQ(source->FieldInfo(1)->Decimal, 8);

    const std::string outPath = dir_.At("wynik.shp").string();
    {
        // A real Shapefile, since the question is what the count looks like after being written
        // and read back.
        auto output = std::make_unique<GisLayerSHP>();
        output->Build(outPath, gis::EmptyExtent, ShapeType::Unknown);
        output->Open();
        output->SetUseRTree(true);
        LayerJoining joining(kJoin);
        ProgressObserver observer;
        std::atomic<bool> stop{false};
        // Leaves counts of 1 for square 0 and 11 for the run of squares 2 to 12. The second pass
        // lays equal squares on both and doubles them to 2 and 22.
        joining.MergeSimilarShapes(*source, *output, ".shp", 1, observer, stop);
        // A second pass of the same file: its twelve squares join the first twelve's survivor.
        auto again = Open(path);
        joining.MergeSimilarShapes(*again, *output, ".shp", 2, observer, stop);
        joining.Finish(*output);
        output->SaveAll();
    }
    auto saved = Open(outPath);
    const int index = saved->FindField("MOX_SCAL");
    ASSERT_GE(index, 0);
    EXPECT_EQ(saved->FieldInfo(index)->Decimal, 0);
    std::vector<GisValue> counts;
    // Both passes copied the record without geometry, so the empty objects are passed over and two
    // counts remain.
    for (GisShape* s = saved->FindFirst(); s != nullptr; s = saved->FindNext()) {
        if (!s->IsEmpty())
            counts.push_back(s->GetField("MOX_SCAL"));
    }
    // Square 0 apart from squares 2..12 (row 1 is a Null record), twice.
    ASSERT_EQ(counts.size(), 2u);
    // Integer values with the texts "2" and "22" show that no trace of the source field's decimals
    // is left.
    for (const GisValue& v : counts)
        EXPECT_TRUE(v.IsInteger()) << v.ToText();
    EXPECT_EQ(counts[0].ToText(), "2");
    EXPECT_EQ(counts[1].ToText(), "22");
}

// The sizes cover an empty layer, one with fewer objects than steps, one that divides evenly by a
// hundred and one that does not. In all of them the bar must end at the number of objects.
TEST(MergeSimilarShapesTest, TheObjectBarMovesInAboutAHundredStepsToItsEnd) {
    for (const int n : {0, 7, 1000, 2345}) {
        std::vector<SourceObject> objects;
        // Squares of size 1 set 2 apart never touch, so nothing joins and the calls depend on the
        // number of objects alone.
        for (int i = 0; i < n; ++i)
            objects.push_back(Square(2.0 * i, 0, 1));
        auto source = MakeSource(kFields, objects);
        auto output = MakeOutput(true);
        LayerJoining joining(kJoin);
        ProgressObserver observer;
        std::atomic<bool> stop{false};
        joining.MergeSimilarShapes(*source, *output, ".shp", 1, observer, stop);
        EXPECT_EQ(observer.lastMaximum, n);
        EXPECT_EQ(observer.lastPosition, n);
        // The limit does not grow with the layer: 2345 objects leave room for one call in about 23
        // objects, not one for each.
        EXPECT_LE(observer.calls, 102) << n;
    }
}

// A stop is looked at before every object, in a plain merge as while joining: nothing more
// is copied once it is set.
TEST(MergeSimilarShapesTest, AStopIsHeededWithAndWithoutJoining) {
    auto source = MakeSource(kFields, {Square(0, 0, 1), Square(1, 0, 1)});
    // Set before the first call, so even the first object must not be copied.
    std::atomic<bool> stop{true};
    ProgressObserver observer;
    // One source serves both turns, while output and joining are made anew so that nothing carries
    // over.
    for (const bool join : {false, true}) {
        auto output = MakeOutput(true);
        LayerJoining joining({join, false, false, true});
        joining.MergeSimilarShapes(*source, *output, ".shp", 1, observer, stop);
        joining.Finish(*output);
        EXPECT_EQ(ObjectsOf(*output).size(), 0u) << (join ? "joining" : "plain");
    }
}

// ---- random layers against the plain joining -------------------------------------------------

// Rectangles on a half-unit lattice, so that every relation is decided far from the tolerance:
// edges and corners shared, overlaps, islands, gaps of half a unit.
std::vector<SourceObject> RandomRectangles(std::mt19937& rng, int count, int values) {
    // Halved below, these give corners from 0 to 12 and sides from 0.5 to 3. Halves are exact in
    // binary, so shared edges have equal coordinates.
    std::uniform_int_distribution<int> pos(0, 24);
    std::uniform_int_distribution<int> size(1, 6);
    std::uniform_int_distribution<int> value(0, values - 1);
    std::vector<SourceObject> objects;
    for (int i = 0; i < count; ++i) {
        // The draws stand in separate statements because the order in which function arguments are
        // evaluated is not fixed, and another order would give other rectangles.
        const double x = pos(rng) / 2.0;
        const double y = pos(rng) / 2.0;
        const double w = size(rng) / 2.0;
        const double h = size(rng) / 2.0;
        // The number sets both fields, letter and v % 2, so objects with equal letters have equal
        // values throughout.
        const int v = value(rng);
        objects.push_back(
            Polygon({Rect(x, y, x + w, y + h)},
                    {GisValue(std::string(1, static_cast<char>('A' + v))), GisValue(v % 2)}));
    }
    return objects;
}

// Lines of one to three unit steps along the lattice (straight or turning), so lines cross,
// meet end to end, share stretches or pass apart.
std::vector<SourceObject> RandomLines(std::mt19937& rng, int count, int values) {
    std::uniform_int_distribution<int> pos(0, 8);
    std::uniform_int_distribution<int> dir(0, 3);
    std::uniform_int_distribution<int> steps(1, 3);
    std::uniform_int_distribution<int> value(0, values - 1);
    const int dx[] = {1, 0, -1, 0};
    const int dy[] = {0, 1, 0, -1};
    std::vector<SourceObject> objects;
    for (int i = 0; i < count; ++i) {
        // The items of a braced list are evaluated from left to right, so x is drawn before y.
        Ring line{{static_cast<double>(pos(rng)), static_cast<double>(pos(rng))}};
        const int n = steps(rng);
        int d = dir(rng);
        for (int k = 0; k < n; ++k) {
            const Point2D last = line.back();
            line.push_back({last.X + dx[d], last.Y + dy[d]});
            // The direction stays or turns a quarter to the left, never back. With three steps at
            // most a line cannot return to a point it has passed: right, up, left ends one unit
            // above its start.
            d = (d + (dir(rng) % 2 == 0 ? 1 : 0)) % 4;
        }
        const int v = value(rng);
        objects.push_back({ShapeType::Arc,
                           {line},
                           {GisValue(std::string(1, static_cast<char>('A' + v))), GisValue(0)}});
    }
    return objects;
}

// Thirty-six places for 25 objects make coinciding points common, and points either coincide or
// are at least one unit apart.
std::vector<SourceObject> RandomPoints(std::mt19937& rng, int count, int values) {
    std::uniform_int_distribution<int> pos(0, 5);
    std::uniform_int_distribution<int> value(0, values - 1);
    std::vector<SourceObject> objects;
    for (int i = 0; i < count; ++i) {
        const int v = value(rng);
        Ring points{{static_cast<double>(pos(rng)), static_cast<double>(pos(rng))}};
        // Every third object gets a second point and becomes a MultiPoint, so one layer holds two
        // kinds. The second point may fall on the first.
        if (i % 3 == 0)
            points.push_back({static_cast<double>(pos(rng)), static_cast<double>(pos(rng))});
        objects.push_back({points.size() == 1 ? ShapeType::Point : ShapeType::MultiPoint,
                           {points},
                           {GisValue(std::string(1, static_cast<char>('A' + v))), GisValue(0)}});
    }
    return objects;
}

// Cells of an 8 x 8 grid with shared, jittered corners at map coordinates, in random order.
std::vector<SourceObject> RandomCells(std::mt19937& rng, int values) {
    const int n = 8;
    // With corners 10 apart, shifts of up to 2.5 leave neighbouring corners at least 5 apart along
    // their row or column, so no cell folds over.
    std::uniform_real_distribution<double> jitter(-2.5, 2.5);
    std::uniform_int_distribution<int> value(0, values - 1);
    std::vector<Point2D> v((n + 1) * (n + 1));
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i)
            v[static_cast<size_t>(j * (n + 1) + i)] = {500000 + 10 * i + jitter(rng),
                                                       5000000 + 10 * j + jitter(rng)};
    }
    auto at = [&](int i, int j) { return v[static_cast<size_t>(j * (n + 1) + i)]; };
    std::vector<SourceObject> objects;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const int k = value(rng);
            // Neighbours take their corners from the same entries of `v`, so the shared
            // coordinates are equal to the last bit. That matters for occurrences joined without
            // tolerance.
            objects.push_back(
                Polygon({{at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)}},
                        {GisValue(std::string(1, static_cast<char>('A' + k))), GisValue(0)}));
        }
    }
    // In grid order a cell would mostly meet neighbours already copied to its left and below.
    // Mixed up, cells also bridge groups that grew apart.
    std::shuffle(objects.begin(), objects.end(), rng);
    return objects;
}

TEST(MergeSimilarShapesTest, RandomLayersGiveWhatGrowingShapesGives) {
    // The standard fixes the engine's numbers for a seed, but not those of the distributions or
    // the shuffle. The layers, and the totals at the end, can differ from one standard library to
    // another.
    std::mt19937 rng(20261221);
    const JoinOptions options[] = {kJoin, kJoinTouch, kJoinOverlap, kJoinBoth, kJoinStrict};
    const char* extensions[] = {".shp", ".mif", ".MIF"};
    int joins = 0;
    int overlaps = 0;
    int touches = 0;
    // Options change every round, kinds every five, so 20 rounds pair each option with each kind
    // and 80 do it four times. Round 37 takes kJoinOverlap (37 % 5 = 2), cells (37 / 5 % 4 = 3)
    // and two occurrences, ".mif" then ".MIF".
    for (int round = 0; round < 80; ++round) {
        const JoinOptions o = options[round % 5];
        const int kind = round / 5 % 4;
        const int occurrences = 1 + round % 3;
        std::vector<std::unique_ptr<GisLayerVector>> sources;
        for (int k = 0; k < occurrences; ++k) {
            // Each call to RandomCells jitters a whole grid anew over the same place, so cells of
            // different occurrences overlap instead of fitting together.
            std::vector<SourceObject> objects = kind == 0   ? RandomRectangles(rng, 40, 3)
                                                : kind == 1 ? RandomLines(rng, 30, 2)
                                                : kind == 2 ? RandomPoints(rng, 25, 2)
                                                            : RandomCells(rng, 2);
            sources.push_back(MakeSource(kFields, objects));
        }
        auto expectedOutput = MakeOutput(false);
        auto actualOutput = MakeOutput(true);
        ReferenceJoining reference(o);
        LayerJoining joining(o);
        ProgressObserver observer;
        std::atomic<bool> stop{false};
        for (int k = 0; k < occurrences; ++k) {
            const std::string ext = extensions[(round + k) % 3];
            // Both joinings get the same source, extension and number in the same order, since
            // survivors and pair lists depend on it.
            reference.Merge(*sources[static_cast<size_t>(k)], *expectedOutput, ext, k + 1);
            joining.MergeSimilarShapes(*sources[static_cast<size_t>(k)], *actualOutput, ext, k + 1,
                                       observer, stop);
        }
        joining.Finish(*actualOutput);
        joins += joining.JoinedCount();
        overlaps += joining.OverlapCount();
        // Touch pairs are listed for joins even when touches are not checked, so only the rounds
        // with the check count towards the total.
        touches += o.touchCheck ? static_cast<int>(joining.TouchPairs().size()) : 0;
        // The text names round and kind, from which the options, the occurrences and the
        // extensions follow.
        ExpectSameOutcome(OutcomeOf(reference, *expectedOutput), OutcomeOf(joining, *actualOutput),
                          "round " + std::to_string(round) + ", kind " + std::to_string(kind));
        // Ends at the first differing round. The totals below may then fall short and fail too, so
        // the message of the round is the one to read.
        if (HasFailure())
            break;
    }
    // The layers exercise every rule: joins, checked touches and overlaps.
    EXPECT_GT(joins, 500);
    // Two joinings that both found nothing would agree as well. These lower limits keep the
    // comparison from passing on layers where little happens.
    EXPECT_GT(touches, 30);
    EXPECT_GT(overlaps, 30);
}

}  // namespace
}  // namespace trasolit::test
