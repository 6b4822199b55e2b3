/*
 * Exercises a vector layer through its public interface: field lookup and structure changes,
 * adding, editing and deleting shapes, extent queries, the spatial index and opening from disk.
 * Small helpers build free shapes, hand them to a layer and turn an enumeration into a list of
 * uids, so that most checks compare plain vectors. Two subclasses take the place of a file format:
 * one serves shapes from an in-memory list of records and counts its reads, the other only sets
 * the extent the layer has after reading its files. Many enumeration tests run the same query with
 * the index on and off, as both ways must find the same shapes. Modified is often reset, or left
 * unset by using AddFieldFromFile, just before the step whose effect on it is checked.
 */
#include "gis/vector/GisLayerVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gis/core/GisException.h"
#include "gis/vector/GisRTree.h"
#include "gis/vector/GisShape.h"
#include "gis/vector/GisViewer.h"
#include "support/GisExpect.h"
#include "support/TempDir.h"

namespace gis {
namespace {

namespace fs = std::filesystem;
using test_support::ExpectGisError;

// The returned shape belongs to no layer and has uid 0. Unlike the polygon below it needs no
// AddPart before its point.
std::unique_ptr<GisShape> FreePoint(double x, double y) {
    auto shape = MakeShape(ShapeType::Point, Dimension::XY);
    shape->AddPoint({x, y});
    return shape;
}

// A free rectangular polygon whose extent is `box`.
std::unique_ptr<GisShape> FreeBox(const ExtentRect& box) {
    auto shape = MakeShape(ShapeType::Polygon, Dimension::XY);
    // The part has to be opened before its points go in. The ring is given by its four corners
    // without repeating the first one, which is enough for the extent to equal the box.
    shape->AddPart();
    shape->AddPoint({box.XMin, box.YMin});
    shape->AddPoint({box.XMax, box.YMin});
    shape->AddPoint({box.XMax, box.YMax});
    shape->AddPoint({box.XMin, box.YMax});
    return shape;
}

// The free polygon is a temporary that dies at the end of the return statement. The pointer handed
// back is therefore to the layer's own copy, and it is the one that carries a uid.
GisShape* AddBox(GisLayerVector& layer, const ExtentRect& box) {
    return layer.AddShape(FreeBox(box).get());
}

GisShape* AddPointShape(GisLayerVector& layer, double x, double y) {
    return layer.AddShape(FreePoint(x, y).get());
}

// The callback leaves its abort flag alone, so ForEach has to report a complete run, and that is
// checked on each call. Uids come in the order ForEach yields them; callers wrap the result in
// Sorted where the index may decide that order.
std::vector<int> ForEachUids(GisLayerVector& layer, const ExtentRect& extent) {
    std::vector<int> uids;
    EXPECT_TRUE(
        layer.ForEach(extent, [&](GisShape& shape, bool&) { uids.push_back(shape.Uid()); }));
    return uids;
}

// FindNext takes no argument, so the position of this walk is kept by the layer and not by the
// caller. The uid is copied at once because, on a layer that reads records, the next step may free
// the shape just returned.
std::vector<int> FindUids(GisLayerVector& layer, const ExtentRect& extent = WholeWorld) {
    std::vector<int> uids;
    for (GisShape* shape = layer.FindFirst(extent); shape != nullptr; shape = layer.FindNext()) {
        uids.push_back(shape->Uid());
    }
    return uids;
}

// Takes its argument by value, so a vector passed by name keeps its own order and only the
// returned copy is sorted.
std::vector<int> Sorted(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Both ends are included: Range(1, 5) gives 1, 2, 3, 4, 5. A first value above the last one gives
// an empty vector.
std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

// ============================================================================================
// Fields

TEST(GisLayerVectorFieldsTest, FindFieldIgnoresTheCaseOfAllLetters) {
    GisLayerVector layer;
    // Asked before any field exists, and with a name that is added right afterwards. The miss must
    // not be remembered, as the same name has to give 0 in the cases below.
    EXPECT_EQ(layer.FindField("NAZWA"), -1);

    layer.AddField("NAZWA", gisFieldTypeString, 20, 0);
    layer.AddField("ŁĄKA", gisFieldTypeString, 10, 0);
    layer.AddField("Kod", gisFieldTypeNumber, 5, 0);
    layer.AddField("żółw", gisFieldTypeBoolean, 1, 0);
    layer.AddField("Ulica_Śląska", gisFieldTypeString, 30, 0);

    struct Case {
        const char* name;
        int index;
    };
    // The index is the order of addition, starting at 0. Only whole names match: "nazw" is a mere
    // prefix and "NAZWA " has a trailing space, so both miss. "lĄka" misses too, since a plain l
    // and a barred ł are different letters and not two cases of one.
    const Case cases[] = {
        {"nazwa", 0},        {"Nazwa", 0},        {"NAZWA", 0}, {"łąka", 1},    {"Łąka", 1},
        {"ŁĄKA", 1},         {"kod", 2},          {"KOD", 2},   {"ŻÓŁW", 3},    {"Żółw", 3},
        {"ulica_śląska", 4}, {"ULICA_ŚLĄSKA", 4}, {"nazw", -1}, {"NAZWA ", -1}, {"", -1},
        {"laka", -1},        {"lĄka", -1},        {"Kod2", -1},
    };
    // Forwards and backwards, so every answer is reached from several previous answers.
    for (const Case& c : cases)
        EXPECT_EQ(layer.FindField(c.name), c.index) << c.name;
    for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
        EXPECT_EQ(layer.FindField(it->name), it->index) << it->name;
    }

    // Positions outside 0 to 4 give null instead of an error, so the -1 of a failed FindField can
    // be passed straight on. Index 5 is the first one past the last of the five fields.
    EXPECT_EQ(layer.FieldInfo(-1), nullptr);
    EXPECT_EQ(layer.FieldInfo(layer.FindField("brak")), nullptr);
    EXPECT_EQ(layer.FieldInfo(5), nullptr);
    ASSERT_NE(layer.FieldInfo(4), nullptr);
    EXPECT_EQ(layer.FieldInfo(4)->Name, "Ulica_Śląska");
}

TEST(GisLayerVectorFieldsTest, DeletedFieldsStayFindableAndBlockTheirName) {
    GisLayerVector layer;
    layer.AddFieldFromFile("A", gisFieldTypeString, 10, 0);
    layer.AddFieldFromFile("B", gisFieldTypeString, 10, 0);
    layer.AddFieldFromFile("C", gisFieldTypeString, 10, 0);
    // Fields added with AddFieldFromFile do not mark the layer as modified. Without this starting
    // point the check after the deletion would prove nothing.
    ASSERT_FALSE(layer.Modified());

    // Deletion only marks the field. It keeps index 1 and the count stays 3, so the positions of
    // the fields behind it, and of values stored by field position, do not shift.
    layer.DeleteField("b");
    EXPECT_TRUE(layer.Modified());
    EXPECT_EQ(layer.FindField("B"), 1);
    EXPECT_TRUE(layer.FieldInfo(1)->Deleted);
    EXPECT_EQ(layer.FieldCount(), 3);

    layer.AddField("D", gisFieldTypeString, 10, 0);  // index rebuilt
    EXPECT_EQ(layer.FindField("b"), 1);
    ExpectGisError([&] { layer.AddField("b", gisFieldTypeString, 5, 0); }, GisError::FieldExists,
                   "0050 Field \"b\" already exist");

    ExpectGisError([&] { layer.DeleteField("X"); }, GisError::FieldNotExist,
                   "0051 Field \"X\" does not exist or is marked as deleted");
    // The name in the message is the caller's spelling: the field is called "A", yet deleting "a"
    // reports "a".
    layer.FieldInfo(0)->ReadOnly = true;
    ExpectGisError([&] { layer.DeleteField("a"); }, GisError::FieldReadOnly,
                   "0052 Field \"a\" is read-only");
    // A computed field is protected in the same way as a read-only one and gives the same error
    // code, although its ReadOnly flag was not set here.
    layer.FieldInfo(2)->Computed = true;
    ExpectGisError([&] { layer.DeleteField("C"); }, GisError::FieldReadOnly,
                   "0052 Field \"C\" is read-only");
    EXPECT_FALSE(layer.FieldInfo(0)->Deleted);
    EXPECT_FALSE(layer.FieldInfo(2)->Deleted);
}

TEST(GisLayerVectorFieldsTest, RepeatedLookupsFollowRenamesAndNewFields) {
    // Readers ask for the same few names record after record; the answers must still change
    // as soon as the fields do.
    GisLayerVector layer;
    layer.AddField("NAZWA", gisFieldTypeString, 10, 0);
    layer.AddField("KOD", gisFieldTypeNumber, 5, 0);
    // Each round asks for two names that exist and one that does not, in the same order, so from
    // the second round on each answer could come from something remembered.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(layer.FindField("KOD"), 1);
        ASSERT_EQ(layer.FindField("nazwa"), 0);
        ASSERT_EQ(layer.FindField("Brak"), -1);
    }
    // The rename changes the current name only. The stored name stays "KOD", which is why the
    // lookup by stored name below still gives 1 while FindField no longer knows it.
    layer.RenameField("KOD", "NUMER", 5, 0);
    EXPECT_EQ(layer.FindField("KOD"), -1);
    EXPECT_EQ(layer.FindField("NUMER"), 1);
    EXPECT_EQ(layer.FindFieldByStoredName("KOD"), 1);
    // "Brak" was looked up in vain three times above. Adding it in another case has to replace
    // that miss with index 2.
    layer.AddField("brak", gisFieldTypeString, 5, 0);
    EXPECT_EQ(layer.FindField("Brak"), 2);
    layer.DeleteField("NAZWA");
    EXPECT_EQ(layer.FindField("nazwa"), 0);  // deleted fields are still found
}

TEST(GisLayerVectorFieldsTest, TheFirstOfNamesDifferingOnlyInCaseWins) {
    // Stored names keep the name a field was created with, so renames leave case twins there.
    GisLayerVector layer;
    layer.AddField("kod", gisFieldTypeString, 5, 0);
    layer.RenameField("kod", "nr", 5, 0);
    // This is accepted because the check for a taken name looks at current names only, and field 0
    // is called "nr" by now. Its stored name is still "kod", so fields 0, 1 and 2 end up with
    // stored names kod, KOD and Kod.
    layer.AddField("KOD", gisFieldTypeString, 5, 0);
    layer.RenameField("KOD", "numer", 5, 0);
    layer.AddField("Kod", gisFieldTypeString, 5, 0);
    EXPECT_EQ(layer.FindFieldByStoredName("KOD"), 0);
    EXPECT_EQ(layer.FindFieldByStoredName("kOD"), 0);
    EXPECT_EQ(layer.FindFieldByStoredName("Kod"), 0);
    EXPECT_EQ(layer.FindField("kod"), 2);  // by current name only the last one is "Kod"

    // Enough twins that an unstable sort of the index would reorder some of them.
    GisLayerVector many;
    // AddField refuses a name that differs only in case from an existing one, so the 300 fields
    // first get distinct names and are turned into twins afterwards.
    for (int g = 0; g < 100; ++g) {
        for (const char* prefix : {"a", "b", "c"}) {
            many.AddField(prefix + std::to_string(g), gisFieldTypeString, 10, 0);
        }
    }
    // Group g owns fields 3g to 3g + 2: for g = 5 they are 15, 16 and 17, named "łąka5", "ŁĄKA5"
    // and "Łąka5". The names are written straight into the field records, where the layer cannot
    // notice the change, so the AddField after the loop is needed before lookups can be relied on.
    for (int g = 0; g < 100; ++g) {
        const std::string n = std::to_string(g);
        many.FieldInfo(3 * g)->Name = many.FieldInfo(3 * g)->StoredName = "łąka" + n;
        many.FieldInfo(3 * g + 1)->Name = many.FieldInfo(3 * g + 1)->StoredName = "ŁĄKA" + n;
        many.FieldInfo(3 * g + 2)->Name = many.FieldInfo(3 * g + 2)->StoredName = "Łąka" + n;
    }
    many.AddField("koniec", gisFieldTypeString, 10, 0);  // drops the indexes
    std::vector<int> order = Range(0, 99);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    // The spellings asked for here match none of the three twins letter by letter. All three are
    // equally good answers, and the lowest index, 3g, has to win whichever group was asked for
    // before.
    for (int g : order) {
        EXPECT_EQ(many.FindField("łĄkA" + std::to_string(g)), 3 * g) << g;
        EXPECT_EQ(many.FindFieldByStoredName("ŁąKa" + std::to_string(g)), 3 * g) << g;
    }

    // Latin twins, looked up twice by the first one's exact name: the second lookup starts
    // right after the first answer, where the twin stands.
    GisLayerVector twins;
    // Neutral names first, for the same reason as above. Only Name is overwritten in the next
    // loop, so the twins exist among the current names and not among the stored ones.
    for (int i = 0; i < 30; ++i)
        twins.AddField("f" + std::to_string(i), gisFieldTypeString, 5, 0);
    for (int g = 0; g < 10; ++g) {
        twins.FieldInfo(3 * g)->Name = "kod" + std::to_string(g);
        twins.FieldInfo(3 * g + 1)->Name = "KOD" + std::to_string(g);
        twins.FieldInfo(3 * g + 2)->Name = "Kod" + std::to_string(g);
    }
    twins.AddField("koniec", gisFieldTypeString, 5, 0);
    for (int g = 0; g < 10; ++g) {
        const std::string first = "kod" + std::to_string(g);
        EXPECT_EQ(twins.FindField(first), 3 * g) << first;
        EXPECT_EQ(twins.FindField(first), 3 * g) << first << ", again";
        // A spelling that none of the twins has must lead to the first of them as well, right
        // after two lookups that ended on that same field.
        EXPECT_EQ(twins.FindField("kOD" + std::to_string(g)), 3 * g) << first;
    }
}

// 300 fields named "Pole_000", "Łąka_001", "Żuraw_002", ... with their upper and lower forms.
struct FieldNames {
    std::string exact, upper, lower;
};
FieldNames NameOfField(int i) {
    // The remainder of i by 3 picks the prefix, so field 151 is "Łąka_151" because 151 = 3 * 50 +
    // 1. The upper and lower forms are written out by hand, which keeps the expected spellings
    // independent of any case conversion in code.
    static const char* const exact[] = {"Pole_", "Łąka_", "Żuraw_"};
    static const char* const upper[] = {"POLE_", "ŁĄKA_", "ŻURAW_"};
    static const char* const lower[] = {"pole_", "łąka_", "żuraw_"};
    // Three digits and the terminating zero need four characters, so the buffer is ample for the
    // indices 0 to 299 used here.
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", i);
    return {exact[i % 3] + std::string(digits), upper[i % 3] + std::string(digits),
            lower[i % 3] + std::string(digits)};
}

TEST(GisLayerVectorFieldsTest, LookupsOfConsecutiveFieldsAnswerLikeTheIndex) {
    constexpr int kCount = 300;
    GisLayerVector layer;
    for (int i = 0; i < kCount; ++i) {
        layer.AddField(NameOfField(i).exact, gisFieldTypeString, 10, 0);
    }

    // Looks up the fields of the given order one after another, spelled exactly (0), in upper case
    // (1) or in lower case (2). A failed ASSERT_EQ returns from this lambda only, so one broken
    // walk does not hide the results of the walks that follow.
    const auto walk = [&](const std::vector<int>& order, int spelling, const char* what) {
        for (int i : order) {
            const FieldNames n = NameOfField(i);
            const std::string& name = spelling == 0 ? n.exact : spelling == 1 ? n.upper : n.lower;
            ASSERT_EQ(layer.FindField(name), i) << what << ": " << name;
        }
    };
    std::vector<int> forwards = Range(0, kCount - 1);
    std::vector<int> backwards(forwards.rbegin(), forwards.rend());
    std::vector<int> shuffled = forwards;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(42));
    // In this order the field right behind the previous answer is not the one asked for next, so a
    // lookup that guesses the following field guesses wrong at each step and must still end at the
    // right index.
    std::vector<int> everyOther;
    for (int i = 0; i < kCount; i += 2)
        everyOther.push_back(i);

    walk(forwards, 0, "in order");
    walk(forwards, 1, "in order, upper case");
    walk(forwards, 2, "in order, lower case");
    walk(backwards, 0, "backwards");
    walk(shuffled, 0, "shuffled");
    walk(shuffled, 1, "shuffled, upper case");
    walk(everyOther, 0, "every other");

    // Spellings mixed at every step, and misses in between.
    for (int i = 0; i < kCount; ++i) {
        // For each field there are three questions: the name exactly for odd i and in upper case
        // for even i, then a miss with an "x" appended, then the exact name again. The miss in the
        // middle must not disturb where the next lookup finds its answer.
        const FieldNames n = NameOfField(i);
        ASSERT_EQ(layer.FindField(i % 2 ? n.exact : n.upper), i);
        ASSERT_EQ(layer.FindField(n.exact + "x"), -1);
        ASSERT_EQ(layer.FindField(n.exact), i);
    }

    // The stored-name lookup walks the same way.
    for (int i : forwards)
        ASSERT_EQ(layer.FindFieldByStoredName(NameOfField(i).exact), i);
    for (int i : shuffled)
        ASSERT_EQ(layer.FindFieldByStoredName(NameOfField(i).lower), i);

    // A rename in the middle of a walk is seen at once by both ways of answering.
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(layer.FindField(NameOfField(i).exact), i);
    // The walk just before ended at field 149, so 150, 151 and 152 are the next ones in line. The
    // renamed field has to be missed there and its neighbours still found.
    layer.RenameField(NameOfField(151).exact, "Nowa", 10, 0);
    EXPECT_EQ(layer.FindField(NameOfField(150).exact), 150);
    EXPECT_EQ(layer.FindField(NameOfField(151).exact), -1);
    EXPECT_EQ(layer.FindField(NameOfField(152).exact), 152);
    EXPECT_EQ(layer.FindField(NameOfField(150).exact), 150);
    EXPECT_EQ(layer.FindField("NOWA"), 151);
    // The rename left the stored name as it was, so the old name in upper case still leads to
    // field 151 here, while FindField above gives -1 for it.
    EXPECT_EQ(layer.FindFieldByStoredName(NameOfField(151).upper), 151);
    // An added field goes to the end, at index 300, which is kCount. The last ten old names are
    // asked for first, so the lookup of the new name comes directly after that of field 299.
    layer.AddField("Ostatnie", gisFieldTypeString, 10, 0);
    for (int i = 290; i < kCount; ++i) {
        ASSERT_EQ(layer.FindField(NameOfField(i).exact), i);
    }
    EXPECT_EQ(layer.FindField("Ostatnie"), kCount);
    EXPECT_EQ(layer.FindField("OSTATNIE"), kCount);
}

TEST(GisLayerVectorFieldsTest, AddFieldRefusesANameTakenInAnyCase) {
    GisLayerVector layer;
    layer.AddField("Kod", gisFieldTypeNumber, 5, 0);
    layer.AddField("ŁĄKA", gisFieldTypeString, 10, 0);
    ExpectGisError([&] { layer.AddField("KOD", gisFieldTypeString, 5, 0); }, GisError::FieldExists,
                   "0050 Field \"KOD\" already exist");
    ExpectGisError([&] { layer.AddField("łąka", gisFieldTypeString, 5, 0); }, GisError::FieldExists,
                   "0050 Field \"łąka\" already exist");
    // Fields described by a file pass the same check for taken names as those added by a program.
    ExpectGisError([&] { layer.AddFieldFromFile("kod", gisFieldTypeString, 5, 0); },
                   GisError::FieldExists, "0050 Field \"kod\" already exist");
    // A refused addition leaves nothing behind, so only the first two fields are counted.
    EXPECT_EQ(layer.FieldCount(), 2);
}

TEST(GisLayerVectorFieldsTest, AddFieldAndAddFieldFromFileFillTheFieldAlike) {
    GisLayerVector layer;
    EXPECT_EQ(layer.FindField("Pow"), -1);  // builds the (empty) index before the additions
    // The two ways of adding differ in two respects only: this one leaves Modified unset and sets
    // InFile on the field, while AddField does the opposite. All other members are compared in one
    // loop below.
    layer.AddFieldFromFile("Pow", gisFieldTypeFloat, 12, 3);
    EXPECT_FALSE(layer.Modified());
    layer.AddField("Data", gisFieldTypeDate, 8, 0);
    EXPECT_TRUE(layer.Modified());

    struct Expected {
        const char* name;
        GisFieldType type;
        int width, decimal;
        bool inFile;
    };
    const Expected expected[] = {{"Pow", gisFieldTypeFloat, 12, 3, true},
                                 {"Data", gisFieldTypeDate, 8, 0, false}};
    ASSERT_EQ(layer.FieldCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const Expected& e = expected[i];
        const GisFieldInfo& f = *layer.FieldInfo(i);
        EXPECT_EQ(layer.FindField(e.name), i);
        EXPECT_EQ(f.Name, e.name);
        // A new field starts with its stored name and sizes equal to the current ones. They drift
        // apart only through later changes, such as a rename.
        EXPECT_EQ(f.StoredName, e.name);
        EXPECT_EQ(f.FieldType, e.type);
        EXPECT_EQ(f.Width, e.width);
        EXPECT_EQ(f.StoredWidth, e.width);
        EXPECT_EQ(f.Decimal, e.decimal);
        EXPECT_EQ(f.StoredDecimal, e.decimal);
        EXPECT_EQ(f.InFile, e.inFile);
        EXPECT_EQ(f.BinaryWidth, 0);
        EXPECT_TRUE(f.ExportName.empty());
        EXPECT_FALSE(f.Deleted || f.ReadOnly || f.Computed || f.NotExported || f.IsUid);
    }
}

TEST(GisLayerVectorFieldsTest, RenameField) {
    struct Case {
        const char* what;
        const char* oldName;
        const char* newName;
        int width, decimal;
        // Field 0 afterwards, or the error.
        const char* name;
        int expectedWidth, expectedDecimal;
        bool modified;
        std::optional<GisError> error;
        const char* message;
    };
    // In the first case "nazwa" and "NAZWA" differ only in the case of a to z, so the name stays
    // "nazwa" while width 20 and two decimals are still applied. The same rename with the sizes
    // already in place changes nothing and must leave Modified unset. In the error cases field 0
    // has to come out exactly as it went in.
    const Case cases[] = {
        {"case of a..z only: name kept, sizes applied", "nazwa", "NAZWA", 20, 2, "nazwa", 20, 2,
         true, std::nullopt, ""},
        {"nothing to change", "NAZWA", "Nazwa", 10, 0, "nazwa", 10, 0, false, std::nullopt, ""},
        {"new name", "nazwa", "Opis", 10, 0, "Opis", 10, 0, true, std::nullopt, ""},
        {"new name and sizes", "Nazwa", "ulica", 40, 1, "ulica", 40, 1, true, std::nullopt, ""},
        {"missing field", "brak", "x", 10, 0, "nazwa", 10, 0, false, GisError::FieldNotExist,
         "0051 Field \"brak\" does not exist or is marked as deleted"},
        {"taken name", "nazwa", "KOD", 10, 0, "nazwa", 10, 0, false, GisError::FieldExists,
         "0050 Field \"KOD\" already exist"},
        {"taken name in Polish letters", "nazwa", "łąka", 10, 0, "nazwa", 10, 0, false,
         GisError::FieldExists, "0050 Field \"łąka\" already exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own layer, filled as if from a file, so that Modified starts unset
        // and its value afterwards is the work of the rename alone.
        GisLayerVector layer;
        layer.AddFieldFromFile("nazwa", gisFieldTypeString, 10, 0);
        layer.AddFieldFromFile("Kod", gisFieldTypeNumber, 5, 0);
        layer.AddFieldFromFile("ŁĄKA", gisFieldTypeString, 8, 0);
        EXPECT_EQ(layer.FindField("Kod"), 1);  // the index exists before the rename

        if (c.error) {
            ExpectGisError([&] { layer.RenameField(c.oldName, c.newName, c.width, c.decimal); },
                           *c.error, c.message);
        } else {
            layer.RenameField(c.oldName, c.newName, c.width, c.decimal);
        }
        const GisFieldInfo& f = *layer.FieldInfo(0);
        EXPECT_EQ(f.Name, c.name);
        EXPECT_EQ(f.Width, c.expectedWidth);
        EXPECT_EQ(f.Decimal, c.expectedDecimal);
        EXPECT_EQ(layer.Modified(), c.modified);
        // Where the values are found in the file never changes.
        EXPECT_EQ(f.StoredName, "nazwa");
        EXPECT_EQ(f.StoredWidth, 10);
        EXPECT_EQ(layer.FindFieldByStoredName("NAZWA"), 0);
        // Lookups answer by the current name.
        EXPECT_EQ(layer.FindField(c.name), 0);
        // In the cases that keep the name, "nazwa" must still be found, so the check that the old
        // name is gone applies only where the name really changed.
        if (std::string(c.name) != "nazwa") {
            EXPECT_EQ(layer.FindField("nazwa"), -1);
        }
        EXPECT_EQ(layer.FindField("kod"), 1);
    }

    GisLayerVector layer;
    layer.AddField("Kod", gisFieldTypeNumber, 5, 0);
    // Set directly on the field record. The error repeats the caller's "KOD" although the field is
    // called "Kod", and the name is left alone.
    layer.FieldInfo(0)->ReadOnly = true;
    ExpectGisError([&] { layer.RenameField("KOD", "Numer", 5, 0); }, GisError::FieldReadOnly,
                   "0052 Field \"KOD\" is read-only");
    EXPECT_EQ(layer.FieldInfo(0)->Name, "Kod");
}

TEST(GisLayerVectorFieldsTest, ImportStructureAddsMissingFieldsAndFollowsDeletions) {
    GisLayerVector source;
    source.AddField("kod", gisFieldTypeNumber, 5, 0);
    source.AddField("NAZWA", gisFieldTypeString, 10, 0);
    source.AddField("Uwagi", gisFieldTypeString, 50, 0);
    source.AddField("Pow", gisFieldTypeFloat, 12, 3);
    source.AddField("Ukryte", gisFieldTypeString, 5, 0);
    source.AddField("Obliczone", gisFieldTypeFloat, 10, 2);
    source.AddField("ID", gisFieldTypeNumber, 10, 0);
    source.AddField("Data", gisFieldTypeDate, 8, 0);
    // The two deleted fields meet different fates. The target has its own "KOD", which gets marked
    // as deleted; it has no "Uwagi", and a deleted field is not brought over, so that name does
    // not appear there at all.
    source.DeleteField("KOD");
    source.DeleteField("uwagi");
    source.RenameField("NAZWA", "NAZWA", 30, 0);       // current width 30
    source.RenameField("Pow", "Powierzchnia", 14, 4);  // current name and sizes
    // Fields marked NotExported are left out of the import, and so are computed ones. That is why
    // "Ukryte" and "Obliczone" are missing from the expected list.
    source.FieldInfo(source.FindField("Ukryte"))->NotExported = true;
    source.FieldInfo(source.FindField("Obliczone"))->Computed = true;
    // Being computed would leave this field out like "Obliczone", but as the uid field it is taken
    // over under the name "ORIG_ID" and keeps its IsUid mark.
    GisFieldInfo* id = source.FieldInfo(source.FindField("ID"));
    id->Computed = true;
    id->IsUid = true;

    GisLayerVector target;
    // Both names also exist in the source with other types and sizes. A field that is already
    // there keeps its own definition, so KOD stays a string of 3 although the source has a number
    // of 5.
    target.AddFieldFromFile("KOD", gisFieldTypeString, 3, 0);
    target.AddFieldFromFile("DATA", gisFieldTypeString, 10, 0);
    ASSERT_FALSE(target.Modified());

    target.ImportStructure(source);

    struct Expected {
        const char* name;
        GisFieldType type;
        int width, decimal;
        bool deleted, isUid;
    };
    // The target's own fields stay in front, and the missing ones follow in the source's order
    // with their current names and sizes. "Powierzchnia" therefore has 14 and 4, not the 12 and 3
    // it was created with.
    const Expected expected[] = {
        {"KOD", gisFieldTypeString, 3, 0, true, false},
        {"DATA", gisFieldTypeString, 10, 0, false, false},
        {"NAZWA", gisFieldTypeString, 30, 0, false, false},
        {"Powierzchnia", gisFieldTypeFloat, 14, 4, false, false},
        {"ORIG_ID", gisFieldTypeNumber, 10, 0, false, true},
    };
    ASSERT_EQ(target.FieldCount(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < target.FieldCount(); ++i) {
        const Expected& e = expected[i];
        const GisFieldInfo& f = *target.FieldInfo(i);
        SCOPED_TRACE(e.name);
        EXPECT_EQ(f.Name, e.name);
        EXPECT_EQ(f.StoredName, e.name);
        EXPECT_EQ(f.FieldType, e.type);
        EXPECT_EQ(f.Width, e.width);
        EXPECT_EQ(f.StoredWidth, e.width);
        EXPECT_EQ(f.Decimal, e.decimal);
        EXPECT_EQ(f.Deleted, e.deleted);
        EXPECT_EQ(f.IsUid, e.isUid);
        // Only the first two fields came from the target's file. The imported ones are not in it
        // yet.
        EXPECT_EQ(f.InFile, i < 2);
    }
    EXPECT_TRUE(target.Modified());

    // A second import has nothing to add.
    target.SetModified(false);
    // KOD is already marked as deleted and ORIG_ID is recognised as present, so the import finds
    // no difference and must not set Modified.
    target.ImportStructure(source);
    EXPECT_EQ(target.FieldCount(), static_cast<int>(std::size(expected)));
    EXPECT_FALSE(target.Modified());

    // A deletion followed alone is a change of the structure.
    GisLayerVector reader;
    reader.AddFieldFromFile("Kod", gisFieldTypeNumber, 5, 0);
    ASSERT_FALSE(reader.Modified());
    GisLayerVector deletedOnly;
    deletedOnly.AddField("KOD", gisFieldTypeNumber, 5, 0);
    deletedOnly.DeleteField("KOD");
    reader.ImportStructure(deletedOnly);
    EXPECT_TRUE(reader.FieldInfo(0)->Deleted);
    EXPECT_TRUE(reader.Modified());
}

// ============================================================================================
// Shapes

TEST(GisLayerVectorShapesTest, AddShapeWithAttributesImportsTheFieldsAndConvertsTheValues) {
    GisLayerVector source;
    source.AddField("Nazwa", gisFieldTypeString, 10, 0);
    source.AddField("Liczba", gisFieldTypeString, 10, 0);
    source.AddField("Flaga", gisFieldTypeString, 1, 0);
    source.AddField("Data", gisFieldTypeDate, 8, 0);
    struct Row {
        const char* nazwa;
        const char* liczba;
        const char* flaga;
        GisDate data;
        int tag, tag2;
    };
    // The texts are picked for the conversion to the target's types: a decimal comma, a negative
    // value exactly halfway between two integers, an exponent, and three spellings of a flag in
    // mixed case.
    const Row rows[] = {
        {"Droga gminna", "12,7", "T", {2024, 5, 17}, 3, -1},
        {"Ścieżka", "-4.5", "n", {1999, 12, 31}, 4, 0},
        {"", "1e3", "Y", {2000, 2, 29}, 5, 77},
    };
    std::vector<GisShape*> sourceShapes;
    for (size_t i = 0; i < std::size(rows); ++i) {
        GisShape* s = source.CreateShape(ShapeType::Point);
        s->AddPoint({1.0 + static_cast<double>(i), 2});
        s->SetField("Nazwa", rows[i].nazwa);
        s->SetField("Liczba", rows[i].liczba);
        s->SetField("Flaga", rows[i].flaga);
        s->SetField("Data", rows[i].data);
        s->SetTag(rows[i].tag);
        s->SetTag2(rows[i].tag2);
        sourceShapes.push_back(s);
    }
    ASSERT_EQ(source.FieldInfo(0)->Width, 12);  // widened by "Droga gminna"

    GisLayerVector target;
    // These two fields take positions 0 and 1 in the target, where the source has "Nazwa" and
    // "Liczba". Values copied by position instead of by name would land in the wrong fields.
    target.AddField("LICZBA", gisFieldTypeNumber, 5, 0);
    target.AddField("flaga", gisFieldTypeBoolean, 1, 0);

    std::vector<GisShape*> copies;
    for (GisShape* s : sourceShapes)
        copies.push_back(target.AddShape(s, true));

    // Missing fields were appended in the source's order with their current sizes.
    ASSERT_EQ(target.FieldCount(), 4);
    // The first copy imports the missing fields and the next two find them present, so the count
    // stays at four after three additions.
    EXPECT_EQ(target.FieldInfo(2)->Name, "Nazwa");
    EXPECT_EQ(target.FieldInfo(2)->Width, 12);
    EXPECT_EQ(target.FieldInfo(3)->Name, "Data");
    EXPECT_EQ(target.FieldInfo(3)->FieldType, gisFieldTypeDate);

    // 12.7 goes up to 13, and 1e3 is read as 1000.
    const std::int32_t liczby[] = {13, -4, 1000};  // rounded half to even: -4.5 gives -4
    const bool flagi[] = {true, false, true};
    for (size_t i = 0; i < copies.size(); ++i) {
        SCOPED_TRACE(i);
        GisShape* c = copies[i];
        ASSERT_NE(c, nullptr);
        EXPECT_NE(c, sourceShapes[i]);
        EXPECT_EQ(c->Uid(), static_cast<int>(i) + 1);
        EXPECT_EQ(c->Layer(), &target);
        EXPECT_TRUE(c->IsNew());
        EXPECT_TRUE(c->IsEditable());
        EXPECT_EQ(c->Tag(), rows[i].tag);
        EXPECT_EQ(c->Tag2(), rows[i].tag2);
        EXPECT_EQ(target.GetShape(c->Uid()), c);
        // The x of 1 + i differs for each row, so a copy that took the geometry of another shape
        // would show up here.
        EXPECT_EQ(c->GetPoint(0, 0), (Point2D{1.0 + static_cast<double>(i), 2}));

        const GisValue liczba = c->GetField("liczba");
        ASSERT_TRUE(liczba.IsInt32()) << liczba.ToText();
        EXPECT_EQ(liczba.Int32(), liczby[i]);
        EXPECT_TRUE(ValuesEqual(c->GetField("FLAGA"), GisValue(flagi[i])));
        // An empty name is expected to arrive as a null value and not as an empty text, hence the
        // test of the first character.
        EXPECT_TRUE(ValuesEqual(c->GetFieldRaw("NAZWA"),
                                rows[i].nazwa[0] ? GisValue(rows[i].nazwa) : GisValue::MakeNull()));
        EXPECT_TRUE(ValuesEqual(c->GetField("data"), GisValue(rows[i].data)));

        // The copy's slots are the target's fields, not the source's.
        ASSERT_FALSE(c->ChangedValues().Empty());
        // Slot 0 of the target is LICZBA, while slot 0 of the source holds the name. A converted
        // integer here shows that the values were placed anew and not carried over with the shape.
        EXPECT_TRUE(ValuesEqual(c->ChangedValues().At(0), GisValue(liczby[i])));
    }
    // The source is untouched.
    EXPECT_EQ(source.EditListSize(), 3u);
    EXPECT_EQ(sourceShapes[0]->Layer(), &source);
    // The conversion must work on the copy only, so the source still has its text with the decimal
    // comma.
    EXPECT_TRUE(ValuesEqual(sourceShapes[0]->GetField("Liczba"), GisValue("12,7")));
}

TEST(GisLayerVectorShapesTest, AddShapeFromAnotherLayerDropsItsUnsavedValues) {
    GisLayerVector source;
    source.AddField("A", gisFieldTypeString, 10, 0);
    source.AddField("B", gisFieldTypeString, 10, 0);
    GisShape* s = source.CreateShape(ShapeType::Point);
    s->AddPoint({1, 1});
    s->SetField("A", "from A");
    s->SetField("B", "from B");

    // In the target "B" is field 0, where the source keeps the value of "A".
    GisLayerVector target;
    target.AddField("B", gisFieldTypeString, 10, 0);
    // Without the second argument no fields are matched, so the unsaved values have to go. If they
    // were kept by position, "from A" would turn up as the value of "B".
    GisShape* copy = target.AddShape(s);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->ChangedValues().Empty());
    EXPECT_TRUE(copy->GetFieldRaw("B").IsUnassigned());
    EXPECT_EQ(target.FieldCount(), 1);  // no structure import without copy attributes

    // A copy within the same layer keeps them.
    GisShape* twin = source.AddShape(s);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->Uid(), 2);
    EXPECT_TRUE(ValuesEqual(twin->GetField("A"), GisValue("from A")));
    EXPECT_TRUE(ValuesEqual(twin->GetField("B"), GisValue("from B")));

    // Null is answered with null in both forms and adds nothing, so the edit list still holds only
    // the copy made above.
    EXPECT_EQ(target.AddShape(nullptr), nullptr);
    EXPECT_EQ(target.AddShape(nullptr, true), nullptr);
    EXPECT_EQ(target.EditListSize(), 1u);
}

TEST(GisLayerVectorShapesTest, AFailedValueCopyLeavesTheCopyWithTheValuesCopiedSoFar) {
    GisLayerVector source;
    source.AddField("Nazwa", gisFieldTypeString, 10, 0);
    source.AddField("Liczba", gisFieldTypeString, 10, 0);
    source.AddField("Opis", gisFieldTypeString, 10, 0);
    GisShape* s = source.CreateShape(ShapeType::Point);
    s->AddPoint({1, 1});
    s->SetField("Nazwa", "Most");
    s->SetField("Liczba", "abc");
    s->SetField("Opis", "drewniany");

    GisLayerVector target;
    // LICZBA is field 0 of the target but the second field of the source. Values are copied in the
    // source's order, so "Most" is already in place when "abc" fails and "drewniany" is never
    // reached. In the target's order the failure would have come first and left no name at all.
    target.AddField("LICZBA", gisFieldTypeNumber, 5, 0);
    ExpectGisError([&] { target.AddShape(s, true); }, GisError::WrongFloat,
                   "0070 Wrong float value \"abc\"");
    // The error does not take the shape back out. The copy stays in the edit list as uid 1, and a
    // caller that catches the error has to reckon with it.
    ASSERT_EQ(target.EditListSize(), 1u);
    GisShape* copy = target.GetShape(1);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(ValuesEqual(copy->GetField("Nazwa"), GisValue("Most")));
    EXPECT_TRUE(copy->GetFieldRaw("Opis").IsUnassigned());
    EXPECT_EQ(target.FieldCount(), 3);  // the structure was imported before the values
}

TEST(GisLayerVectorShapesTest, ANewLayerTakesTheExtentOfItsFirstShapeExactly) {
    struct Case {
        const char* what;
        std::unique_ptr<GisShape> (*make)();
        ExtentRect extent;
    };
    // Each expected extent is the shape's own box and nothing more, so no coordinate of the
    // initial EmptyExtent may survive the first addition. The boxes lie on different sides of it
    // to show this for each edge.
    const Case cases[] = {
        {"box above EmptyExtent's corner",
         [] {
             return FreeBox({5, 6, 7, 8});
         },
         {5, 6, 7, 8}},
        {"box below it",
         [] {
             return FreeBox({-10, -10, -5, -5});
         },
         {-10, -10, -5, -5}},
        {"box above it in Y only",
         [] {
             return FreeBox({0.5, 3, 0.75, 4});
         },
         {0.5, 3, 0.75, 4}},
        {"point", [] { return FreePoint(-3, 4); }, {-3, 4, -3, 4}},
    };
    for (const Case& c : cases) {
        for (const bool built : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (built ? ", built" : ", created"));
            GisLayerVector layer;
            // The second round passes EmptyExtent explicitly through Build. It must count as no
            // extent yet, just as in a freshly created layer.
            if (built)
                layer.Build("/tmp/Drogi.shp", EmptyExtent, ShapeType::Unknown);
            ASSERT_EQ(layer.Extent(), EmptyExtent);
            layer.AddShape(c.make().get());
            EXPECT_EQ(layer.Extent(), c.extent);
        }
    }

    GisLayerVector layer;
    AddBox(layer, {0, 0, 1, 1});
    // The union takes the outermost value on each side: -3 on the left and 20 at the top come from
    // this box, 0 at the bottom and 1 on the right from the first one.
    AddBox(layer, {-3, 0.5, 0.5, 20});
    EXPECT_EQ(layer.Extent(), (ExtentRect{-3, 0, 1, 20}));
    layer.AddShape(MakeShape(ShapeType::Arc, Dimension::XY).get());  // empty: no extent
    EXPECT_EQ(layer.Extent(), (ExtentRect{-3, 0, 1, 20}));
    GisShape* growing = layer.CreateShape(ShapeType::MultiPoint);
    growing->AddPoint({4, -2});  // outside a lock the layer follows at once
    EXPECT_EQ(layer.Extent(), (ExtentRect{-3, -2, 4, 20}));
}

TEST(GisLayerVectorShapesTest, CreateShapeGivesOnlyAcceptedKindsAndDimensions) {
    struct Case {
        const char* what;
        std::uint32_t kinds;  // 0: the plain layer's own sets
        std::uint32_t dimensions;
        Dimension defaultDimension;
        ShapeType kind;
        Dimension dimension;
        bool created;
        Dimension resultDimension;
    };
    using L = GisLayerVector;
    // Each accepted kind is one bit of the set. Unknown is put into it on purpose, so that its
    // refusal below cannot be explained by a missing bit: a shape of unknown kind is never
    // created.
    const std::uint32_t polygons = L::Bit(ShapeType::Polygon) | L::Bit(ShapeType::Unknown);
    const std::uint32_t xyz = L::Bit(Dimension::XYZ);
    // Dimension::Default is first replaced by the layer's default and only then checked. With XYZ
    // accepted, a default of XYZ gives an XYZ polygon, while a default of XYM gives no shape at
    // all.
    const Case cases[] = {
        {"point", 0, 0, Dimension::XY, ShapeType::Point, Dimension::XY, true, Dimension::XY},
        {"multipoint XYZ", 0, 0, Dimension::XY, ShapeType::MultiPoint, Dimension::XYZ, true,
         Dimension::XYZ},
        {"arc XYM", 0, 0, Dimension::XY, ShapeType::Arc, Dimension::XYM, true, Dimension::XYM},
        {"polygon XYZM", 0, 0, Dimension::XY, ShapeType::Polygon, Dimension::XYZM, true,
         Dimension::XYZM},
        {"complex", 0, 0, Dimension::XY, ShapeType::Complex, Dimension::XY, true, Dimension::XY},
        {"unknown kind", 0, 0, Dimension::XY, ShapeType::Unknown, Dimension::XY, false,
         Dimension::XY},
        {"unknown kind, accepted set has it", polygons, xyz, Dimension::XYZ, ShapeType::Unknown,
         Dimension::XYZ, false, Dimension::XY},
        {"accepted kind and dimension", polygons, xyz, Dimension::XYZ, ShapeType::Polygon,
         Dimension::XYZ, true, Dimension::XYZ},
        {"kind not accepted", polygons, xyz, Dimension::XYZ, ShapeType::Arc, Dimension::XYZ, false,
         Dimension::XY},
        {"dimension not accepted", polygons, xyz, Dimension::XYZ, ShapeType::Polygon, Dimension::XY,
         false, Dimension::XY},
        {"default dimension", polygons, xyz, Dimension::XYZ, ShapeType::Polygon, Dimension::Default,
         true, Dimension::XYZ},
        {"default dimension not accepted", polygons, xyz, Dimension::XYM, ShapeType::Polygon,
         Dimension::Default, false, Dimension::XY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GisLayerVector layer;
        if (c.kinds != 0) {
            layer.SetAcceptedKinds(c.kinds);
            layer.SetAcceptedDimensions(c.dimensions);
        }
        layer.SetDefaultDimension(c.defaultDimension);
        // Adding a shape is not held to the accepted sets, so this XY point becomes uid 1 even
        // where only XYZ polygons may be created. The checks of the last uid below rely on it.
        AddPointShape(layer, 0, 0);  // uid 1
        layer.SetModified(false);

        GisShape* shape = layer.CreateShape(c.kind, c.dimension);
        if (!c.created) {
            // A refused kind or dimension is reported by null and leaves no trace: no uid is used
            // up, the edit list keeps its one shape and the layer is not marked as modified.
            EXPECT_EQ(shape, nullptr);
            EXPECT_EQ(layer.EditListSize(), 1u);
            EXPECT_EQ(layer.GetLastUid(), 1);
            EXPECT_FALSE(layer.Modified());
            continue;
        }
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->GetShapeType(), c.kind);
        EXPECT_EQ(shape->GetDimension(), c.resultDimension);
        EXPECT_EQ(shape->Uid(), 2);
        EXPECT_EQ(shape->Layer(), &layer);
        EXPECT_TRUE(shape->IsNew());
        EXPECT_TRUE(shape->IsEditable());
        EXPECT_TRUE(shape->IsEmpty());
        EXPECT_TRUE(layer.Modified());
        EXPECT_EQ(layer.GetShape(2), shape);
    }

    GisLayerVector layer;
    GisShape* arc = layer.CreateShape(ShapeType::Arc);  // no dimension given: XY
    ASSERT_NE(arc, nullptr);
    EXPECT_EQ(arc->GetDimension(), Dimension::XY);
}

TEST(GisLayerVectorShapesTest, UidsAndGetShape) {
    GisLayerVector layer;
    EXPECT_EQ(layer.GetLastUid(), 0);
    // The next uid is one above the last, here 0 + 1. Asking for it does not reserve it, as the
    // first shape added below still gets 1.
    EXPECT_EQ(layer.GetNewUid(), 1);
    EXPECT_EQ(layer.GetShape(1), nullptr);

    GisShape* a = AddPointShape(layer, 1, 1);
    GisShape* b = layer.CreateShape(ShapeType::Arc);
    GisShape* c = AddBox(layer, {0, 0, 1, 1});
    EXPECT_EQ(a->Uid(), 1);
    EXPECT_EQ(b->Uid(), 2);
    EXPECT_EQ(c->Uid(), 3);
    EXPECT_EQ(layer.GetLastUid(), 3);
    EXPECT_EQ(layer.GetNewUid(), 4);
    // Uids start at 1, so 0, negative values and those above the last one all give null. The
    // largest int is asked for as well, as a value far outside any list.
    EXPECT_EQ(layer.GetShape(0), nullptr);
    EXPECT_EQ(layer.GetShape(-1), nullptr);
    EXPECT_EQ(layer.GetShape(1), a);
    EXPECT_EQ(layer.GetShape(2), b);
    EXPECT_EQ(layer.GetShape(3), c);
    EXPECT_EQ(layer.GetShape(4), nullptr);
    EXPECT_EQ(layer.GetShape(std::numeric_limits<int>::max()), nullptr);
}

TEST(GisLayerVectorShapesTest, MakeEditable) {
    GisLayerVector layer;
    GisShape* held = AddPointShape(layer, 1, 1);
    EXPECT_EQ(layer.MakeEditable(held), held);

    // A shape the layer already holds is not copied again. The same pointer comes back with
    // editing switched on, even if it had been switched off.
    held->SetEditable(false);
    EXPECT_EQ(layer.MakeEditable(held), held);
    EXPECT_TRUE(held->IsEditable());

    // A free shape becomes a new shape of the layer, to be saved; the free one stays free.
    layer.SetModified(false);
    // The free shape stays owned by the test. The layer works on a copy, so later changes to one
    // do not reach the other.
    auto free = FreeBox({2, 2, 3, 3});
    GisShape* added = layer.MakeEditable(free.get());
    ASSERT_NE(added, nullptr);
    EXPECT_NE(added, free.get());
    EXPECT_EQ(added->Uid(), 2);
    EXPECT_EQ(added->Layer(), &layer);
    EXPECT_TRUE(added->IsEditable());
    EXPECT_EQ(added->Extent(), (ExtentRect{2, 2, 3, 3}));
    EXPECT_EQ(free->Uid(), 0);
    EXPECT_EQ(free->Layer(), nullptr);
    EXPECT_EQ(layer.GetShape(2), added);
    EXPECT_EQ(FindUids(layer), (std::vector<int>{1, 2}));
    EXPECT_TRUE(layer.Modified());
    // The union of the point at (1, 1) and the added box: the copy counted towards the layer's
    // extent at once.
    EXPECT_EQ(layer.Extent(), (ExtentRect{1, 1, 3, 3}));

    EXPECT_EQ(layer.MakeEditable(nullptr), nullptr);
}

TEST(GisLayerVectorShapesTest, DeletedShapesAreSkippedByEveryEnumeration) {
    for (const bool useIndex : {false, true}) {
        SCOPED_TRACE(useIndex ? "with the spatial index" : "scanning");
        GisLayerVector layer;
        // The index is switched on before any shape exists, so its entries come from the additions
        // alone and the deletions have to be respected on top of them.
        layer.SetUseRTree(useIndex);
        for (int i = 1; i <= 5; ++i)
            AddPointShape(layer, 10.0 * i, 10.0 * i);
        layer.SetModified(false);

        layer.Delete(2);
        layer.Delete(4);
        layer.Delete(99);  // nothing there
        EXPECT_TRUE(layer.Modified());
        // Deletion marks a shape and keeps it in the layer, so it can still be fetched by uid.
        // Only the enumerations pass over it.
        ASSERT_NE(layer.GetShape(2), nullptr);
        EXPECT_TRUE(layer.GetShape(2)->IsDeleted());
        EXPECT_FALSE(layer.GetShape(3)->IsDeleted());

        EXPECT_EQ(FindUids(layer), (std::vector<int>{1, 3, 5}));
        EXPECT_EQ(Sorted(ForEachUids(layer, WholeWorld)), (std::vector<int>{1, 3, 5}));
        // Shape 2 stands at (20, 20), the middle of this query, and is its only candidate. The
        // last query below covers shapes 3 and 4 and must give 3 alone.
        EXPECT_TRUE(ForEachUids(layer, {19, 19, 21, 21}).empty());
        EXPECT_EQ(FindUids(layer, {19, 19, 31, 31}), std::vector<int>{3});
        EXPECT_EQ(ForEachUids(layer, {29, 29, 41, 41}), std::vector<int>{3});
    }
}

// ============================================================================================
// Enumeration

TEST(GisLayerVectorEnumerationTest, TheExtentFilterCountsTouchingAndSlightlyWidensTheQuery) {
    struct Case {
        const char* what;
        std::unique_ptr<GisShape> (*make)();
        ExtentRect query;
        bool found;
    };
    const ExtentRect q10{0, 0, 10, 10};  // widened by 10 / 1e10 = 1e-9
    // The offsets stay on either side of the widening: 5e-10 is below 1e-9 and meets, 3e-9 is
    // above it and does not. In the large query the side is 1.6e307, so the widening would be
    // 1.6e297 and the point 1e297 outside is still met. The huge one would get 2e297, but as it is
    // not widened the same distance is a miss.
    const Case cases[] = {
        {"inside",
         [] {
             return FreeBox({2, 2, 3, 3});
         },
         q10, true},
        {"containing the query",
         [] {
             return FreeBox({-5, -5, 15, 15});
         },
         q10, true},
        {"touching an edge",
         [] {
             return FreeBox({10, 2, 20, 3});
         },
         q10, true},
        {"touching a corner",
         [] {
             return FreeBox({10, 10, 20, 20});
         },
         q10, true},
        {"below the widening",
         [] {
             return FreeBox({10 + 5e-10, 2, 20, 3});
         },
         q10, true},
        {"beyond the widening",
         [] {
             return FreeBox({10 + 3e-9, 2, 20, 3});
         },
         q10, false},
        {"left, beyond the widening",
         [] {
             return FreeBox({-20, 2, -3e-9, 3});
         },
         q10, false},
        // The larger side decides: 100 / 1e10 = 1e-8 also above a query 1 high.
        {"larger side widens",
         [] {
             return FreeBox({50, 1 + 5e-9, 60, 2});
         },
         {0, 0, 100, 1},
         true},
        {"beyond the larger side",
         [] {
             return FreeBox({50, 1 + 2e-8, 60, 2});
         },
         {0, 0, 100, 1},
         false},
        // A point query is widened by 1e-10.
        {"point query, near", [] { return FreePoint(5 + 5e-11, 5); }, {5, 5, 5, 5}, true},
        {"point query, far", [] { return FreePoint(5 + 5e-10, 5); }, {5, 5, 5, 5}, false},
        // Near a tenth of the whole world the query is still widened, beyond it not at all.
        {"large query widened",
         [] { return FreePoint(8e306 + 1e297, 0); },
         {-8e306, -8e306, 8e306, 8e306},
         true},
        {"huge query not widened",
         [] { return FreePoint(1e307 + 1e297, 0); },
         {-1e307, -1e307, 1e307, 1e307},
         false},
        {"query inverted in both axes",
         [] {
             return FreeBox({2, 2, 3, 3});
         },
         {10, 10, 0, 0},
         false},
    };
    for (const Case& c : cases) {
        for (const bool useIndex : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (useIndex ? ", index" : ", scan"));
            GisLayerVector layer;
            GisShape* shape = layer.AddShape(c.make().get());
            // A far shape makes the small queries small enough for the index.
            AddBox(layer, {1e6, 1e6, 1e6 + 1, 1e6 + 1});
            // Switched on only now, so the index is filled from shapes already in the layer and
            // not from the additions.
            layer.SetUseRTree(useIndex);
            const std::vector<int> expected =
                c.found ? std::vector<int>{shape->Uid()} : std::vector<int>{};
            std::vector<int> viaForEach = ForEachUids(layer, c.query);
            std::vector<int> viaFind = FindUids(layer, c.query);
            // The far box is uid 2 and lies inside the two enormous queries as well. Removing it
            // leaves the shape under test as the only possible hit.
            std::erase(viaForEach, 2);
            std::erase(viaFind, 2);
            EXPECT_EQ(viaForEach, expected);
            EXPECT_EQ(viaFind, expected);
        }
    }
}

TEST(GisLayerVectorEnumerationTest, FindFirstOfALayerInAViewerWidensMore) {
    GisViewer viewer;
    auto owned = std::make_unique<GisLayerVector>();
    owned->SetPath("/tmp/Drogi.shp");
    GisShape* near = AddPointShape(*owned, 10 + 5e-6, 5);  // within 10 / 1e6
    GisShape* far = AddPointShape(*owned, 10 + 2e-5, 5);
    // Only ownership moves to the viewer while the layer object stays where it is, so the pointers
    // taken to its shapes above remain valid.
    auto& layer = static_cast<GisLayerVector&>(viewer.Add(std::move(owned)));

    // For a layer in a viewer FindFirst widens this query by 10 / 1e6 = 1e-5, which reaches the
    // point 5e-6 outside but not the one at 2e-5. ForEach keeps to its 1e-9 and finds neither.
    EXPECT_EQ(FindUids(layer, {0, 0, 10, 10}), std::vector<int>{near->Uid()});
    EXPECT_TRUE(ForEachUids(layer, {0, 0, 10, 10}).empty());
    // The far point lies exactly on the edge of this query, so it is found by touching.
    EXPECT_EQ(FindUids(layer, {0, 0, 10 + 2e-5, 10}), (std::vector<int>{near->Uid(), far->Uid()}));
}

TEST(GisLayerVectorEnumerationTest, EmptyShapesAreYieldedOnlyByWholeWorldQueries) {
    struct Case {
        const char* what;
        ExtentRect query;
        std::vector<int> expected;
    };
    const std::vector<int> all{1, 2, 3, 4, 5, 6, 7};
    // An empty shape has no place to compare with a query, so it is yielded only if the query
    // counts as the whole world. One side that is not far enough out, 8e306 in the third case,
    // makes it an ordinary query, and then just the two shapes with points remain.
    const Case cases[] = {
        {"WholeWorld", WholeWorld, all},
        {"beyond a tenth of the world on every side", {-1e307, -1e307, 1e307, 1e307}, all},
        {"inside a tenth on one side", {-1e307, -1e307, 8e306, 1e307}, {5, 7}},
        {"the layer's extent", {0, 0, 1001, 1001}, {5, 7}},
        {"a box around the empty shapes' origin", {-1, -1, 1, 1}, {5}},
    };
    for (const Case& c : cases) {
        for (const bool useIndex : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (useIndex ? ", index" : ", scan"));
            GisLayerVector layer;
            layer.SetUseRTree(useIndex);
            layer.CreateShape(ShapeType::Polygon);                                  // 1: no points
            layer.CreateShape(ShapeType::Arc)->AddPart();                           // 2: empty part
            layer.CreateShape(ShapeType::Complex);                                  // 3: no members
            GisShape* reset = AddBox(layer, {0, 0, 1, 1});                          // 4: emptied
            AddPointShape(layer, 0.5, 0.5);                                         // 5
            layer.AddShape(MakeShape(ShapeType::MultiPoint, Dimension::XY).get());  // 6
            AddBox(layer, {1000, 1000, 1001, 1001});                                // 7
            layer.CreateShape(ShapeType::Point);                                    // 8
            layer.Delete(8);  // deleted and empty: never yielded
            // The box had an extent, and with the index on also an entry, until this moment.
            // Emptying it has to take the entry out again, or a query around the origin would
            // still yield shape 4.
            reset->Reset();

            EXPECT_EQ(FindUids(layer, c.query), c.expected);
            EXPECT_EQ(Sorted(ForEachUids(layer, c.query)), c.expected);
            if (useIndex) {
                EXPECT_EQ(layer.RTree()->Size(), 2u);  // the point and the far box only
            }
        }
    }
}

TEST(GisLayerVectorEnumerationTest, ForEachStopsWhenTheCallbackAborts) {
    GisLayerVector layer;
    for (int i = 1; i <= 10; ++i)
        AddPointShape(layer, i, i);

    std::vector<int> seen;
    // The flag is looked at after each call: shape 4 is still handed over, then the run ends and
    // ForEach returns false.
    EXPECT_FALSE(layer.ForEach(WholeWorld, [&](GisShape& shape, bool& abort) {
        seen.push_back(shape.Uid());
        abort = shape.Uid() == 4;
    }));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));

    // The next run starts afresh and runs to its end.
    EXPECT_EQ(ForEachUids(layer, WholeWorld), Range(1, 10));
    // Aborting at the very last shape still counts as stopped.
    EXPECT_FALSE(
        layer.ForEach(WholeWorld, [](GisShape& shape, bool& abort) { abort = shape.Uid() == 10; }));
    // No shape lies in this query, so the callback is never called and cannot abort. An
    // enumeration without hits counts as complete.
    EXPECT_TRUE(layer.ForEach({100, 100, 200, 200}, [](GisShape&, bool& abort) { abort = true; }));
}

TEST(GisLayerVectorEnumerationTest, ErrorsInsideForEachBecomeA0084WithTheirCause) {
    GisLayerVector layer;
    layer.SetName("Drogi");
    layer.AddField("NAZWA", gisFieldTypeString, 10, 0);
    for (int i = 1; i <= 5; ++i)
        AddPointShape(layer, i, i);
    // Whatever escapes from the callback is replaced by one error that names the layer and has the
    // original message appended after the semicolon.
    const std::string prefix = "0084 Layer \"Drogi\" has wrong format or was corrupted; ";

    struct Case {
        const char* what;
        std::function<void(GisShape&)> body;
        std::string cause;
    };
    // The three cases throw a standard exception, an error of the engine itself, and an exception
    // in the middle of a run. The engine's own error is wrapped like the others and does not pass
    // through with its code 0051.
    const Case cases[] = {
        {"a plain error", [](GisShape&) { throw std::runtime_error("brak pamięci"); },
         "brak pamięci"},
        {"an engine error", [](GisShape& s) { s.SetField("BRAK", "x"); },
         "0051 Field \"BRAK\" does not exist or is marked as deleted"},
        {"an error on the third shape, after two went through",
         [](GisShape& s) {
             if (s.Uid() == 3) {
                 throw std::out_of_range("indeks 3");
             }
             s.SetField("NAZWA", "ok");
         },
         "indeks 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectGisError([&] { layer.ForEach(WholeWorld, [&](GisShape& s, bool&) { c.body(s); }); },
                       GisError::LayerCorrupted, prefix + c.cause);
        // The layer enumerates normally afterwards.
        EXPECT_EQ(ForEachUids(layer, WholeWorld), Range(1, 5));
    }
    // Changes made before the error are kept. In the last case shapes 1 and 2 were given "ok"
    // before shape 3 threw, ahead of its own SetField, so nothing is undone and nothing is set on
    // shape 3.
    EXPECT_TRUE(ValuesEqual(layer.GetShape(2)->GetField("NAZWA"), GisValue("ok")));
    EXPECT_TRUE(layer.GetShape(3)->GetFieldRaw("NAZWA").IsUnassigned());
}

TEST(GisLayerVectorEnumerationTest, EnumerationsOfTheSameLayerNest) {
    for (const bool useIndex : {false, true}) {
        SCOPED_TRACE(useIndex ? "index" : "scan");
        GisLayerVector layer;
        for (int i = 1; i <= 6; ++i)
            AddPointShape(layer, 10.0 * i, 0);
        // The six points lie on one line, so their extent alone has no area and no query could be
        // smaller than an eighth of it. With this box the extent covers 1000 x 1001, and the inner
        // query of 10 x 2 is small enough.
        AddBox(layer, {0, 1000, 1000, 1001});  // 7: stretches the extent for the index
        layer.SetUseRTree(useIndex);
        const std::vector<int> all = Range(1, 7);

        // ForEach inside ForEach, with an inner abort and a small inner extent.
        std::vector<int> outer;
        int innerRuns = 0;
        // Each inner run must work with a position of its own. A shared one would end the outer
        // loop early or start it again, and an inner abort would stop the outer run too.
        EXPECT_TRUE(layer.ForEach(WholeWorld, [&](GisShape& shape, bool&) {
            const int uid = shape.Uid();
            outer.push_back(uid);
            EXPECT_EQ(Sorted(ForEachUids(layer, WholeWorld)), all);
            EXPECT_EQ(ForEachUids(layer, {15, -1, 25, 1}), std::vector<int>{2});
            EXPECT_FALSE(layer.ForEach(WholeWorld, [](GisShape&, bool& abort) { abort = true; }));
            // The reference given to the outer callback must still stand for the same shape after
            // three inner runs.
            EXPECT_EQ(shape.Uid(), uid);
            ++innerRuns;
        }));
        EXPECT_EQ(Sorted(outer), all);
        EXPECT_EQ(innerRuns, 7);

        // FindFirst/FindNext inside ForEach, and ForEach inside a FindFirst/FindNext walk.
        outer.clear();
        EXPECT_TRUE(layer.ForEach(WholeWorld, [&](GisShape& shape, bool&) {
            outer.push_back(shape.Uid());
            EXPECT_EQ(FindUids(layer), all);
        }));
        EXPECT_EQ(Sorted(outer), all);

        std::vector<int> walked;
        // The other way round: the walk is advanced by FindNext, and a complete ForEach between
        // two steps must not move it.
        for (GisShape* s = layer.FindFirst(); s != nullptr; s = layer.FindNext()) {
            walked.push_back(s->Uid());
            EXPECT_EQ(Sorted(ForEachUids(layer, WholeWorld)), all);
        }
        EXPECT_EQ(walked, all);
    }
}

// ============================================================================================
// A layer with a file of records

// Serves "file" records from memory the way a format with a record file does: every read
// overwrites the shape of the cursor it was made on, so a shape is valid until the next read
// on its cursor. Counts the reads of each kind.
class RecordLayer : public GisLayerVector {
public:
    // Record uid = position + 1; null stands for a Null record.
    void AddRecord(std::unique_ptr<GisShape> shape) {
        // Records do not pass through AddShape, so the layer's extent has to be extended here. A
        // Null record takes up a position, and so a uid, without adding to the extent.
        if (shape)
            SetExtent(UnionExtent(Extent(), shape->Extent()));
        records_.push_back(std::move(shape));
    }
    // Takes the records into account besides the shapes in memory. With five records and nothing
    // edited it gives 5, so the first added shape becomes 6 and does not collide with a record.
    int GetLastUid() override {
        return std::max(GisLayerVector::GetLastUid(), static_cast<int>(records_.size()));
    }
    // The counters tell the two ways of answering a query apart: a scan goes through the
    // sequential reads, the index fetches single records by uid.
    int sequentialReads = 0;
    int readsByUid = 0;

protected:
    // Each cursor owns one shape, the last one read through it. Two enumerations with a cursor
    // each can therefore hold a record at the same time without disturbing one another.
    struct RecordCursor : FileCursor {
        std::unique_ptr<GisShape> shape;
    };
    std::unique_ptr<FileCursor> NewFileCursor() override {
        return std::make_unique<RecordCursor>();
    }
    GisShape* ReadFileShape(FileCursor& cursor, int uid) override {
        ++readsByUid;
        return Read(cursor, uid);
    }
    GisShape* ReadNextFileShape(FileCursor& cursor, int uid) override {
        // Counts calls and not records looked at, so skipping a Null record costs nothing extra,
        // while the final call that finds no further record is counted too.
        ++sequentialReads;
        // The search starts at the given uid itself and skips Null records. Of the five records
        // below, asking from uid 3 gives record 4. A uid of 0 or less starts at the first record.
        for (int u = std::max(uid, 1); u <= static_cast<int>(records_.size()); ++u) {
            if (records_[static_cast<size_t>(u) - 1])
                return Read(cursor, u);
        }
        return nullptr;
    }

private:
    GisShape* Read(FileCursor& cursor, int uid) {
        // Checked before the subtraction below, where uid 0 would turn into a huge unsigned index.
        // A uid out of range and a Null record both give null and leave the cursor's previous
        // shape in place.
        if (uid < 1 || uid > static_cast<int>(records_.size()))
            return nullptr;
        const auto& record = records_[static_cast<size_t>(uid) - 1];
        if (!record)
            return nullptr;
        // The cast is valid because the cursors given to this class come from its own
        // NewFileCursor.
        auto& own = static_cast<RecordCursor&>(cursor);
        own.shape = record->CreateCopy();  // frees the cursor's previous shape
        // The stored records are free shapes, so the copy has to be told its layer and uid. The
        // uid comes from the position and is what the enumerations and MakeEditable go by.
        own.shape->SetLayer(this);
        own.shape->SetUid(uid);
        return own.shape.get();
    }

    // The record of uid u is at index u - 1. The originals are never handed out, only copies of
    // them, so editing a shape does not alter its record.
    std::vector<std::unique_ptr<GisShape>> records_;
};

// Records 1..5 at (10*uid, 10*uid), 3 being a Null record.
std::unique_ptr<RecordLayer> FiveRecords() {
    auto layer = std::make_unique<RecordLayer>();
    for (int uid = 1; uid <= 5; ++uid) {
        layer->AddRecord(uid == 3 ? nullptr : FreePoint(10.0 * uid, 10.0 * uid));
    }
    return layer;
}

TEST(GisLayerVectorRecordsTest, FileRecordsComeFirstReplacedByTheirEditedVersions) {
    auto layer = FiveRecords();
    EXPECT_EQ(layer->GetLastUid(), 5);
    ASSERT_NE(layer->GetShape(2), nullptr);
    EXPECT_EQ(layer->GetShape(2)->Uid(), 2);
    // A shape read from a record is not editable until MakeEditable has taken it into the edit
    // list.
    EXPECT_FALSE(layer->GetShape(2)->IsEditable());
    EXPECT_EQ(layer->GetShape(3), nullptr);
    EXPECT_EQ(layer->GetShape(6), nullptr);

    // New shapes are numbered after the last record. The Null record 3 keeps its uid, which is not
    // given to a new shape.
    GisShape* added = AddPointShape(*layer, 1, 1);
    GisShape* created = layer->CreateShape(ShapeType::Point);
    created->AddPoint({2, 2});
    EXPECT_EQ(added->Uid(), 6);
    EXPECT_EQ(created->Uid(), 7);

    // Record 4 edited and moved far away; record 2 deleted.
    GisShape* edited = layer->MakeEditable(layer->GetShape(4));
    ASSERT_NE(edited, nullptr);
    EXPECT_TRUE(edited->IsEditable());
    // The shape stands for an existing record and keeps uid 4, so it is not new, unlike shapes 6
    // and 7.
    EXPECT_FALSE(edited->IsNew());
    EXPECT_EQ(edited->Uid(), 4);
    EXPECT_EQ(layer->GetShape(4), edited);
    // From now on GetShape gives the edited version, so a second request returns it again instead
    // of copying the record anew.
    EXPECT_EQ(layer->MakeEditable(layer->GetShape(4)), edited);
    edited->AddPoint({500, 500});
    layer->Delete(2);

    EXPECT_EQ(FindUids(*layer), (std::vector<int>{1, 4, 5, 6, 7}));
    std::vector<GisShape*> yielded;
    // The pointers to records 1 and 5 are stale once the run has moved on. Only those of shapes
    // held in the edit list are compared afterwards, and the ASSERT on the size makes the indexing
    // below valid.
    layer->ForEach(WholeWorld, [&](GisShape& s, bool&) { yielded.push_back(&s); });
    ASSERT_EQ(yielded.size(), 5u);
    EXPECT_EQ(yielded[1], edited);
    EXPECT_EQ(yielded[3], added);
    EXPECT_EQ(yielded[4], created);

    // The edited geometry decides, not the record's.
    EXPECT_TRUE(ForEachUids(*layer, {39, 39, 41, 41}).empty());
    EXPECT_EQ(ForEachUids(*layer, {499, 499, 501, 501}), std::vector<int>{4});
    EXPECT_TRUE(ForEachUids(*layer, {19, 19, 21, 21}).empty());
}

TEST(GisLayerVectorRecordsTest, EmptyShapesKeepTheirUidPlaceAmongRecordsAndNewShapes) {
    auto layer = std::make_unique<RecordLayer>();
    layer->AddRecord(FreePoint(10, 10));                             // 1
    layer->AddRecord(FreePoint(20, 20));                             // 2: emptied in memory
    layer->AddRecord(MakeShape(ShapeType::Polygon, Dimension::XY));  // 3: a record without geometry
    layer->AddRecord(nullptr);                                       // 4: nothing at all
    layer->AddRecord(FreePoint(50, 50));                             // 5
    // The record still has its point at (20, 20), but the emptied version in memory takes its
    // place. It is therefore yielded only for the whole world, at the place of uid 2.
    layer->MakeEditable(layer->GetShape(2))->Reset();
    layer->CreateShape(ShapeType::Point);  // 6
    AddPointShape(*layer, 70, 70);         // 7

    // Empty shapes 2, 3 and 6 appear in order of uid between the others, while the Null record 4
    // is not a shape at all. The bounded query further down drops the empty ones.
    EXPECT_EQ(FindUids(*layer), (std::vector<int>{1, 2, 3, 5, 6, 7}));
    EXPECT_EQ(ForEachUids(*layer, WholeWorld), (std::vector<int>{1, 2, 3, 5, 6, 7}));
    EXPECT_EQ(FindUids(*layer, {0, 0, 100, 100}), (std::vector<int>{1, 5, 7}));
}

TEST(GisLayerVectorRecordsTest, AShapeMadeEditableDuringAnEnumerationIsNeitherRepeatedNorSkipped) {
    auto layer = FiveRecords();
    for (int i = 0; i < 4; ++i)
        AddPointShape(*layer, 100.0 + i, 0);  // uids 6..9

    // While the edit-list part runs, records are inserted before its position.
    std::vector<int> seen;
    // While shape 7 is visited, the edit list grows from 6, 7, 8, 9 to 1, 6, 7, 8, 9. A position
    // kept as a plain number would now point at 6, and its successor would be 7 once more. Both
    // records were yielded in the file part already and must not come again.
    EXPECT_TRUE(layer->ForEach(WholeWorld, [&](GisShape& s, bool&) {
        seen.push_back(s.Uid());
        if (s.Uid() == 7)
            layer->MakeEditable(layer->GetShape(1));
        if (s.Uid() == 8)
            layer->MakeEditable(layer->GetShape(5));
    }));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9}));

    // While the file part runs, a later record made editable is yielded once, edited.
    auto other = FiveRecords();
    AddPointShape(*other, 100, 0);
    seen.clear();
    GisShape* editedFour = nullptr;
    std::vector<GisShape*> shapes;
    // Record 4 enters the edit list while record 1 is being visited. The file part must then yield
    // the edited version in its place, and the edit-list part must not add it a second time.
    EXPECT_TRUE(other->ForEach(WholeWorld, [&](GisShape& s, bool&) {
        seen.push_back(s.Uid());
        shapes.push_back(&s);
        if (s.Uid() == 1)
            editedFour = other->MakeEditable(other->GetShape(4));
    }));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 4, 5, 6}));
    // Only the addresses are compared. The entries for records 1, 2 and 5 belong to a cursor that
    // has moved on and must not be dereferenced here.
    EXPECT_EQ(shapes[2], editedFour);
}

TEST(GisLayerVectorRecordsTest, EveryEnumerationReadsThroughItsOwnCursor) {
    auto layer = FiveRecords();
    AddPointShape(*layer, 100, 0);

    // The outer shape stays valid and unchanged while inner enumerations read other records
    // (a shared cursor would have freed it).
    std::vector<int> outer;
    EXPECT_TRUE(layer->ForEach(WholeWorld, [&](GisShape& shape, bool&) {
        // The point is copied out before the inner reads, as comparing through the shape alone
        // could not show whether it had been replaced.
        const Point2D before = shape.GetPoint(0, 0);
        EXPECT_EQ(FindUids(*layer), (std::vector<int>{1, 2, 4, 5, 6}));
        EXPECT_EQ(ForEachUids(*layer, WholeWorld), (std::vector<int>{1, 2, 4, 5, 6}));
        // GetShape reads a record as well, and that read must not go through the cursor of the
        // running enumeration.
        ASSERT_NE(layer->GetShape(5), nullptr);
        EXPECT_EQ(shape.GetPoint(0, 0), before);
        outer.push_back(shape.Uid());
    }));
    EXPECT_EQ(outer, (std::vector<int>{1, 2, 4, 5, 6}));

    std::vector<int> walked;
    for (GisShape* s = layer->FindFirst(); s != nullptr; s = layer->FindNext()) {
        // Kept as a value so it can be compared after the inner run and GetShape have read other
        // records.
        const int uid = s->Uid();
        EXPECT_EQ(ForEachUids(*layer, WholeWorld).size(), 5u);
        EXPECT_NE(layer->GetShape(1), nullptr);
        EXPECT_EQ(s->Uid(), uid);
        walked.push_back(uid);
    }
    EXPECT_EQ(walked, (std::vector<int>{1, 2, 4, 5, 6}));
}

TEST(GisLayerVectorRecordsTest, OnlyQueriesBelowAnEighthOfTheExtentUseTheIndex) {
    RecordLayer layer;
    // A 10 x 10 grid of points over 0..100 (the corners included): area 10000, an eighth 1250.
    for (int i = 0; i < 100; ++i) {
        layer.AddRecord(FreePoint(100.0 / 9 * (i % 10), 100.0 / 9 * (i / 10)));
    }
    // The limits in the cases are worked out from this area, so the test stops here if rounding
    // left the last point off 100.
    ASSERT_EQ(layer.Extent(), (ExtentRect{0, 0, 100, 100}));

    struct Case {
        const char* what;
        bool useIndex;
        ExtentRect query;
        bool expectIndex;
    };
    // The first query covers 12.49 x 100 = 1249 and uses the index. The second covers exactly
    // 1250, which is no longer below an eighth and leads to a scan. Both contain the columns at 0
    // and at about 11.1 with ten points each, so both find 20 shapes.
    const Case cases[] = {
        {"small query", true, {0, 0, 12.49, 100}, true},
        {"an eighth exactly", true, {0, 0, 12.5, 100}, false},
        {"a point", true, {100.0 / 9, 100.0 / 9, 100.0 / 9, 100.0 / 9}, true},
        {"the whole world", true, WholeWorld, false},
        {"small query, index off", false, {0, 0, 12.49, 100}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both ways find the same shapes.
        std::vector<int> expected;
        for (int uid = 1; uid <= 100; ++uid) {
            const Point2D p = layer.GetShape(uid)->GetPoint(0, 0);
            // The unwidened query is enough for the expected list: the points are about 11.1
            // apart, and none lies close enough outside a query for the tiny widening to matter.
            if (ExtentsMeet({p.X, p.Y, p.X, p.Y}, c.query))
                expected.push_back(uid);
        }

        // Switching off first makes each case start with a freshly filled index. The counters are
        // cleared afterwards, since the GetShape calls above and the filling also read records.
        layer.SetUseRTree(false);
        layer.SetUseRTree(c.useIndex);
        layer.sequentialReads = layer.readsByUid = 0;
        EXPECT_EQ(Sorted(ForEachUids(layer, c.query)), expected);
        if (c.expectIndex) {
            EXPECT_EQ(layer.sequentialReads, 0);
            // Through the index each hit costs one read, so the small query reads 20 records and
            // the point query one. No record is read only to be rejected.
            EXPECT_EQ(layer.readsByUid, static_cast<int>(expected.size()));
        } else {
            EXPECT_EQ(layer.readsByUid, 0);
            // At least one read for each of the 100 records. The exact number is left open,
            // because a final read that finds nothing counts as well.
            EXPECT_GE(layer.sequentialReads, 100);
        }
    }
}

// ============================================================================================
// The spatial index

TEST(GisLayerVectorIndexTest, IndexEntriesFollowNewShapesAndPointsAddedOutsideALock) {
    GisLayerVector layer;
    layer.SetUseRTree(true);
    ASSERT_NE(layer.RTree(), nullptr);
    // The reference belongs to the tree the layer has now. It is last used before the index is
    // switched off below, after which RTree returns null.
    const GisRTree& tree = *layer.RTree();

    GisShape* box = AddBox(layer, {0, 0, 10, 10});
    EXPECT_EQ(tree.Entry(box->Uid()), (ExtentRect{0, 0, 10, 10}));

    GisShape* point = layer.CreateShape(ShapeType::Point);
    EXPECT_FALSE(tree.Entry(point->Uid()).has_value());  // empty: nothing to enter
    point->AddPoint({500, 500});
    EXPECT_EQ(tree.Entry(point->Uid()), (ExtentRect{500, 500, 500, 500}));
    point->AddPoint({700, 100});  // a point moves
    EXPECT_EQ(tree.Entry(point->Uid()), (ExtentRect{700, 100, 700, 100}));

    GisShape* multi = layer.CreateShape(ShapeType::MultiPoint);
    multi->AddPoint({200, 200});
    multi->AddPoint({260, 210});
    EXPECT_EQ(tree.Entry(multi->Uid()), (ExtentRect{200, 200, 260, 210}));

    GisShape* arc = layer.CreateShape(ShapeType::Arc);
    arc->AddPart();
    arc->AddPoint({300, 300});
    arc->AddPoint({320, 290});
    arc->AddPart();
    arc->AddPoint({280, 350});
    // The entry spans both parts: the first reaches from 300 to 320 in x and down to 290 in y, and
    // the point of the second moves the left side to 280 and the top to 350.
    EXPECT_EQ(tree.Entry(arc->Uid()), (ExtentRect{280, 290, 320, 350}));

    // A rebuild under a lock that changes the box is entered at Unlock.
    box->Lock(1);
    box->AddPart();
    box->AddPoint({-50, -50});
    box->AddPoint({-40, -50});
    box->AddPoint({-40, -40});
    box->Unlock();
    EXPECT_EQ(tree.Entry(box->Uid()), (ExtentRect{-50, -50, 10, 10}));

    struct Case {
        ExtentRect query;
        std::vector<int> uids;
    };
    // Hits are decided by the box alone. The query inside the multipoint's box contains neither of
    // its two points and still finds it.
    const Case cases[] = {
        {{499, 499, 501, 501}, {}},  // where the point was
        {{699, 99, 701, 101}, {point->Uid()}},
        {{255, 205, 256, 206}, {multi->Uid()}},
        {{279, 349, 281, 351}, {arc->Uid()}},
        {{-45, -45, -44, -44}, {box->Uid()}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ForEachUids(layer, c.query), c.uids);
        EXPECT_EQ(FindUids(layer, c.query), c.uids);
    }

    layer.SetUseRTree(false);
    EXPECT_EQ(layer.RTree(), nullptr);
    EXPECT_FALSE(layer.UseRTree());
    // The layer answers the same without the index, now by scanning.
    EXPECT_EQ(ForEachUids(layer, {699, 99, 701, 101}), std::vector<int>{point->Uid()});
}

// The widened query of the enumeration, computed independently.
ExtentRect WidenedQuery(const ExtentRect& q) {
    // For a query 400 wide this gives 4e-8, and a point query falls back to 1e-10. The exception
    // for enormous queries is left out, as the random ones below are at most a few thousand units
    // in size.
    double d = std::max(q.XMax - q.XMin, q.YMax - q.YMin) / 1e10;
    if (d == 0)
        d = 1e-10;
    return {q.XMin - d, q.YMin - d, q.XMax + d, q.YMax + d};
}

bool Meets(const ExtentRect& a, const ExtentRect& b) {
    // Closed intervals in both axes, so boxes that share only an edge or a corner meet.
    return a.XMin <= b.XMax && b.XMin <= a.XMax && a.YMin <= b.YMax && b.YMin <= a.YMax;
}

// Fills a layer from `seed` the same way whatever its index setting: shapes added as copies,
// created and given points outside a lock, shapes growing, moving or rebuilt after they were
// added, emptied shapes and deleted ones.
void FillRandomLayer(GisLayerVector& layer, unsigned seed, bool useIndex) {
    // Two layers filled with the same seed get the same shapes only if the same numbers are drawn
    // in the same order. The index setting must therefore never decide whether a number is drawn.
    std::mt19937 rng(seed);
    const auto uniform = [&](double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(rng);
    };
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const ShapeType kinds[] = {ShapeType::Point, ShapeType::MultiPoint, ShapeType::Arc,
                               ShapeType::Polygon};
    const auto addPoints = [&](GisShape& shape, double x, double y) {
        // A point gets a single vertex, the other kinds one to four, all within 40 units of the
        // given corner. The boxes stay small against the field of 10000 units until a later step
        // stretches some of them.
        const int n = shape.GetShapeType() == ShapeType::Point ? 1 : 1 + pick(4);
        for (int i = 0; i < n; ++i)
            shape.AddPoint({x + uniform(0, 40), y + uniform(0, 40)});
    };

    // The first 600 shapes reach the index in one go when it is switched on, the later ones one at
    // a time, so both ways of filling it are covered.
    for (int i = 0; i < 600; ++i) {
        auto shape = MakeShape(kinds[pick(4)], Dimension::XY);
        addPoints(*shape, uniform(0, 10000), uniform(0, 10000));
        layer.AddShape(shape.get());
    }
    if (useIndex)
        layer.SetUseRTree(true);  // filled from the shapes so far
    for (int i = 0; i < 2400; ++i) {
        // Of ten equally likely values, five add a finished shape as a copy, four create one and
        // then give it points, and one leaves the created shape empty.
        const int action = pick(10);
        if (action < 5) {
            auto shape = MakeShape(kinds[pick(4)], Dimension::XY);
            addPoints(*shape, uniform(0, 10000), uniform(0, 10000));
            layer.AddShape(shape.get());
        } else if (action < 9) {
            GisShape* shape = layer.CreateShape(kinds[pick(4)]);
            addPoints(*shape, uniform(0, 10000), uniform(0, 10000));
        } else {
            layer.CreateShape(kinds[pick(4)]);  // left empty for now
        }
    }
    // 3000 after the two loops, as each step above added one shape. The steps below pick uids from
    // 1 to this value, and the same shape may be picked several times.
    const int last = layer.GetLastUid();
    for (int i = 0; i < 800; ++i) {
        GisShape* shape = layer.GetShape(1 + pick(last));
        const double x = uniform(0, 10000);
        const double y = uniform(0, 10000);
        // Each case changes a shape that was already entered, so its index entry has to move,
        // grow, vanish or, for an empty shape given points, appear.
        switch (pick(4)) {
            case 0:  // grows (or moves, for a point), outside a lock
                shape->AddPoint({x, y});
                break;
            case 1:  // rebuilt from scratch outside a lock
                shape->Reset();
                addPoints(*shape, x, y);
                break;
            case 2:  // grows under a lock by points away from its first one
                if (shape->GetShapeType() != ShapeType::Point) {
                    // Between Lock and Unlock the box changes twice, while the layer hears of the
                    // result at Unlock. A point shape is left out, as it holds one vertex only.
                    shape->Lock(1);
                    shape->AddPoint({x, y});
                    shape->AddPoint({x + 25, y + 15});
                    shape->Unlock();
                }
                break;
            default:  // emptied
                shape->Reset();
                break;
        }
    }
    for (int i = 0; i < 300; ++i)
        layer.Delete(1 + pick(last));
}

TEST(GisLayerVectorIndexTest, RandomisedQueriesThroughTheIndexFindWhatAScanFinds) {
    GisLayerVector indexed;
    GisLayerVector scanned;
    FillRandomLayer(indexed, 2718, true);
    FillRandomLayer(scanned, 2718, false);
    ASSERT_TRUE(indexed.UseRTree());
    ASSERT_FALSE(scanned.UseRTree());
    // These checks make sure both layers went through the same steps. If they differed here, the
    // comparison of their query results would mean nothing.
    ASSERT_EQ(indexed.GetLastUid(), scanned.GetLastUid());
    ASSERT_EQ(indexed.Extent(), scanned.Extent());
    const int last = indexed.GetLastUid();

    // Every live shape's index entry is its current extent.
    std::vector<int> live;
    for (int uid = 1; uid <= last; ++uid) {
        const GisShape* s = indexed.GetShape(uid);
        ASSERT_NE(s, nullptr);
        // Deleted and empty shapes are left out because no bounded query may yield them. The rest
        // form the list from which queries are derived and hits are counted.
        if (s->IsDeleted() || s->IsEmpty())
            continue;
        live.push_back(uid);
        ASSERT_EQ(indexed.RTree()->Entry(uid), s->Extent()) << "uid " << uid;
    }
    // Guards the test itself: with few live shapes left, matching results would say little.
    ASSERT_GT(live.size(), 2000u);

    std::mt19937 rng(31415);
    const auto uniform = [&](double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(rng);
    };
    size_t hits = 0;
    for (int q = 0; q < 400; ++q) {
        ExtentRect query;
        // Picked from the live shapes, so it has at least one point and a real extent. The queries
        // built from it below are aimed at a known hit instead of at empty space.
        const GisShape& some =
            *indexed.GetShape(live[std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng)]);
        const ExtentRect e = some.Extent();
        // Three of the four kinds start exactly on an edge or a point of a shape, where a strict
        // comparison or a missing widening would lose it. The fourth is a random window up to 400
        // on a side, which may hit nothing.
        switch (q % 4) {
            case 0:  // touches the right side of a shape's box
                query = {e.XMax, e.YMin, e.XMax + uniform(0, 30), e.YMax};
                break;
            case 1:  // touches the top of it
                query = {e.XMin, e.YMax, e.XMax, e.YMax + uniform(0, 30)};
                break;
            case 2: {  // a point of a shape
                const Point2D p = some.GetPoint(0, 0);
                query = {p.X, p.Y, p.X, p.Y};
                break;
            }
            default: {
                const double x = uniform(-100, 10100);
                const double y = uniform(-100, 10100);
                query = {x, y, x + uniform(0, 400), y + uniform(0, 400)};
            }
        }
        // Ensures that the query goes through the index. With a larger one both layers would scan,
        // and the comparison would pass without testing the index.
        ASSERT_LT(ExtentArea(query), ExtentArea(indexed.Extent()) / 8);

        std::vector<int> expected;
        const ExtentRect widened = WidenedQuery(query);
        for (int uid : live) {
            if (Meets(indexed.GetShape(uid)->Extent(), widened))
                expected.push_back(uid);
        }
        // Three independent answers are compared: the index, a scan of the twin layer, and a
        // direct test of each live shape. The index may yield in another order, so all lists are
        // sorted.
        const std::vector<int> viaIndex = Sorted(ForEachUids(indexed, query));
        ASSERT_EQ(viaIndex, Sorted(ForEachUids(scanned, query))) << "query " << q;
        ASSERT_EQ(viaIndex, expected) << "query " << q;
        ASSERT_EQ(Sorted(FindUids(indexed, query)), expected) << "query " << q;
        hits += expected.size();
    }
    EXPECT_GE(hits, 300u);  // every touching and point query hits at least its shape
}

// ============================================================================================
// Files beside the layer: the stored index, Open

class GisLayerVectorFilesTest : public testing::Test {
protected:
    void Write(const fs::path& path, const std::string& text) const {
        // The stream is a temporary, so the file is flushed and closed when the statement ends.
        // Binary mode keeps a "\r\n" in the text as it is.
        std::ofstream(path, std::ios::binary) << text;
    }

    // Declared before dir_, which is initialised from it. Members are initialised in the order of
    // their declaration, so swapping the two would read a directory that does not exist yet.
    const test_support::TempDir tmp_{"trasolit-layer"};
    const fs::path dir_ = tmp_.Path();
};

// Reads nothing; its extent after reading the files is whatever a test sets.
class ProbeLayer : public GisLayerVector {
public:
    // Left empty, the layer keeps whatever extent it has. A value is set while the files are read,
    // before Open looks at the extent.
    std::optional<ExtentRect> extentOnOpen;
    int openFilesCalls = 0;

protected:
    void OpenFiles() override {
        ++openFilesCalls;
        if (extentOnOpen)
            SetExtent(*extentOnOpen);
    }
};

TEST_F(GisLayerVectorFilesTest, AStoredIndexIsUsedUnlessItIsOlderThanTheMainFile) {
    const fs::path main = dir_ / "Drogi.shp";
    Write(main, "shp");
    const auto now = fs::file_time_type::clock::now();
    // The stored index knows uid 1 at another place and a uid 7 the layer does not have.
    GisRTree stored;
    // Uid 7 is the marker: it can only come from the stored file, so its presence shows whether
    // that file was used. The wrong place for uid 1 shows that shapes in memory override the
    // stored entries.
    stored.Insert(1, {50, 50, 50, 50});
    stored.Insert(7, {70, 70, 70, 70});

    for (const bool indexNewer : {true, false}) {
        SCOPED_TRACE(indexNewer ? "index newer" : "index older");
        if (indexNewer) {
            // The main file's time is moved by a whole hour either way, so the comparison does not
            // depend on how finely the file system records times or on how fast the test runs.
            fs::last_write_time(main, now - std::chrono::hours(1));
            stored.SaveFile(dir_ / "Drogi.shp.rtree");
        } else {
            stored.SaveFile(dir_ / "Drogi.shp.rtree");
            fs::last_write_time(main, now + std::chrono::hours(1));
        }
        GisLayerVector layer;
        layer.SetPath(main.string());
        AddPointShape(layer, 1, 1);
        AddPointShape(layer, 2, 2);
        layer.SetUseRTree(true);
        ASSERT_NE(layer.RTree(), nullptr);
        const GisRTree& tree = *layer.RTree();
        // The edit list's shapes are entered at their current place either way.
        EXPECT_EQ(tree.Entry(1), (ExtentRect{1, 1, 1, 1}));
        EXPECT_EQ(tree.Entry(2), (ExtentRect{2, 2, 2, 2}));
        EXPECT_EQ(tree.Entry(7).has_value(), indexNewer);
        // Three entries are 1, 2 and the stored 7. With the outdated file ignored, only the two
        // shapes of the layer remain.
        EXPECT_EQ(tree.Size(), indexNewer ? 3u : 2u);
    }
}

TEST_F(GisLayerVectorFilesTest, OpenSwitchesTheIndexOnWhenItsFileExists) {
    struct Case {
        const char* indexFile;  // null: none
        bool on;
    };
    // The index file is recognised in upper case too, and without one the index stays off.
    const Case cases[] = {{"Drogi.shp.rtree", true}, {"DROGI.SHP.RTREE", true}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.indexFile ? c.indexFile : "no index file");
        // The difference of the addresses is the number of the case. Each case gets its own
        // directory, so an index file left by one is not found by the next.
        const fs::path sub = dir_ / ("case" + std::to_string(&c - cases));
        fs::create_directory(sub);
        if (c.indexFile) {
            GisRTree stored;
            stored.Insert(3, {1, 2, 3, 4});
            stored.SaveFile(sub / c.indexFile);
        }
        ProbeLayer layer;
        // Drogi.shp itself is not written here, so the index is accepted although there is no main
        // file whose time could be compared.
        layer.SetPath((sub / "Drogi.shp").string());
        layer.Open();
        EXPECT_EQ(layer.UseRTree(), c.on);
        if (c.on) {
            EXPECT_EQ(layer.RTree()->Entry(3), (ExtentRect{1, 2, 3, 4}));
        }
    }
}

TEST_F(GisLayerVectorFilesTest, OpenMakesThePathAbsolute) {
    const std::string inDir = dir_.string();
    struct Case {
        std::string given;
        std::string opened;
    };
    // Dots are resolved in the text of the path. The directory x does not exist under the
    // temporary one, and still "/./x/.." disappears. Relative paths are completed with the current
    // directory.
    const Case cases[] = {
        {inDir + "/Drogi.shp", inDir + "/Drogi.shp"},
        {inDir + "/./x/../Drogi.shp", inDir + "/Drogi.shp"},
        {"dane/../Drogi.shp", (fs::current_path() / "Drogi.shp").string()},
        {"Drogi.shp", (fs::current_path() / "Drogi.shp").string()},
    };
    for (const Case& c : cases) {
        ProbeLayer layer;
        layer.SetPath(c.given);
        EXPECT_EQ(layer.Path(), c.given);  // stored as given until opened
        layer.Open();
        EXPECT_EQ(layer.Path(), c.opened) << c.given;
        EXPECT_TRUE(layer.IsOpen());
    }
}

TEST_F(GisLayerVectorFilesTest, OpenReadsPathDotPrjAsTheCoordinateSystem) {
    const std::string definition =
        "PROJCS[\"ETRS89 / Poland CS92\",GEOGCS[\"ETRS89\",DATUM[\"D_ETRS_1989\"]]]";
    // The line end at the end of the file must not become part of the definition, as the text read
    // back is compared with the bare definition.
    Write(dir_ / "Drogi.shp.prj", definition + "\r\n");
    Write(dir_ / "Rzeki.shp.PRJ", definition);
    Write(dir_ / "Lasy.prj", definition);  // the Shapefile companion is the format's business
    // An existing but empty file counts like a missing one: the coordinate system stays unknown.
    Write(dir_ / "Wody.shp.prj", "");

    struct Case {
        const char* file;
        bool known;
    };
    const Case cases[] = {
        {"Drogi.shp", true}, {"Rzeki.shp", true}, {"Lasy.shp", false},
        {"Wody.shp", false}, {"Brak.shp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ProbeLayer layer;
        layer.SetPath((dir_ / c.file).string());
        layer.Open();
        EXPECT_EQ(layer.CS().IsKnown(), c.known);
        EXPECT_EQ(layer.CS().TextForm(), c.known ? definition : std::string("UNKNOWN"));
    }
}

TEST(GisLayerVectorOpenTest, AnExtentBeyondOneE100IsRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        ExtentRect extent;
        bool refused;
    };
    // The limit itself is still accepted on all four sides. NaN compares false with everything, so
    // {nan, 0, 1, 1} does not count as inverted, and the check must refuse it instead of letting
    // it slip through.
    const Case cases[] = {
        {{0, 0, 2e100, 1}, true},
        {{-2e100, 0, 0, 1}, true},
        {{0, 0, 1, 1e101}, true},
        {{0, -1e101, 1, 0}, true},
        {{0, 0, inf, 1}, true},
        {{nan, 0, 1, 1}, true},
        {{0, 0, 1, nan}, true},
        {{-1e100, -1e100, 1e100, 1e100}, false},
        {{1e200, 1e200, -1e200, -1e200}, false},  // inverted: recomputed, not checked
        {{0, 0, 10, 10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.extent.XMin << " " << c.extent.YMin << " "
                                        << c.extent.XMax << " " << c.extent.YMax);
        ProbeLayer layer;
        layer.SetName("Drogi");
        layer.extentOnOpen = c.extent;
        if (c.refused) {
            ExpectGisError([&] { layer.Open(); }, GisError::LayerBadExtent,
                           "0082 Layer \"Drogi\" has bad extent. Probably corrupted world file");
            // A refused layer stays closed, although its files have been read by then.
            EXPECT_FALSE(layer.IsOpen());
        } else {
            layer.Open();
            EXPECT_TRUE(layer.IsOpen());
        }
    }
}

TEST(GisLayerVectorOpenTest, AnInvertedExtentIsRecomputedFromTheShapes) {
    ProbeLayer layer;
    AddBox(layer, {1, 2, 3, 4});
    AddPointShape(layer, -5, 10);
    layer.CreateShape(ShapeType::Arc);  // empty: no part of the extent
    GisShape* gone = AddBox(layer, {100, 100, 200, 200});
    layer.Delete(gone->Uid());
    // Replaces the extent gathered while the shapes were added, so the result can only come from
    // going over the shapes again.
    layer.extentOnOpen = EmptyExtent;
    layer.Open();
    // The box gives 2 for the bottom and 3 for the right, the point -5 for the left and 10 for the
    // top. The deleted box would have stretched it to 200.
    EXPECT_EQ(layer.Extent(), (ExtentRect{-5, 2, 3, 10}));
}

TEST(GisLayerVectorOpenTest, OpenReadsOnceAndClearsModified) {
    ProbeLayer layer;
    layer.AddField("NAZWA", gisFieldTypeString, 10, 0);
    AddPointShape(layer, 1, 1);
    // The additions above set the flag, so finding it unset after Open is the work of Open.
    ASSERT_TRUE(layer.Modified());
    layer.Open();
    EXPECT_FALSE(layer.Modified());
    EXPECT_EQ(layer.openFilesCalls, 1);
    // An unsaved change made after opening. A second Open that ran again would clear the flag and
    // so lose track of it.
    layer.AddField("KOD", gisFieldTypeString, 10, 0);
    layer.Open();  // already open: nothing happens
    EXPECT_EQ(layer.openFilesCalls, 1);
    EXPECT_TRUE(layer.Modified());
}

}  // namespace
}  // namespace gis
