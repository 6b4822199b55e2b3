/*
 * Attaches layers to a viewer and checks how it names, opens, configures, finds and frees them.
 * Add takes over the layer, settles its name, applies the viewer's index setting and opens the
 * layer if it is not open yet; a failure on the way frees the layer and leaves the viewer
 * unchanged. TrackedLayer stands in for a file-based layer and records openings and its own
 * destruction, so the tests can observe both without any file. Names are compared ignoring the
 * case of a to z only, in lookup as well as in the check for duplicates.
 */
#include "gis/vector/GisViewer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gis/core/CodePage.h"
#include "gis/core/GisException.h"
#include "gis/vector/GisLayerVector.h"
#include "support/GisExpect.h"

namespace gis {
namespace {

using test_support::ExpectGisError;

// A plain layer that records when it is freed and how often its files are read.
class TrackedLayer : public GisLayerVector {
public:
    // The path is all that naming needs, and no such file has to exist. The flag is left null by
    // tests that do not watch for the layer being freed.
    explicit TrackedLayer(std::string path, bool* freed = nullptr) : freed_(freed) {
        SetPath(std::move(path));
    }
    ~TrackedLayer() override {
        if (freed_ != nullptr)
            *freed_ = true;
    }
    int openFilesCalls = 0;
    ExtentRect extentOnOpen = EmptyExtent;
    bool setExtentOnOpen = false;

protected:
    // Reads nothing and only counts the call. Setting the extent here, and not before Add, makes a
    // bad extent appear in the middle of opening, as it would when it came from a file.
    void OpenFiles() override {
        ++openFilesCalls;
        if (setExtentOnOpen)
            SetExtent(extentOnOpen);
    }

private:
    bool* freed_;
};

void AddPointShapeTo(GisLayerVector& layer, double x, double y) {
    layer.CreateShape(ShapeType::Point)->AddPoint({x, y});
}

std::unique_ptr<TrackedLayer> Layer(const std::string& path, bool* freed = nullptr) {
    return std::make_unique<TrackedLayer>(path, freed);
}

TEST(GisViewerTest, AttachedLayersAreNamedAfterTheFileOfTheirPath) {
    struct Case {
        const char* path;
        const char* name;
    };
    // Both kinds of slash end a directory, even mixed in one path. Only the last dot of the file
    // name starts the extension: "Drogi.stare.shp" keeps "Drogi.stare", and the dot in the
    // directory "dane.2024" does not shorten "Lasy".
    const Case cases[] = {
        {"C:\\dane\\Drogi.shp", "Drogi"},    {"/tmp/x/Drogi.shp", "Drogi"},
        {"D:/mapy\\gmina/Łąki.MIF", "Łąki"}, {"Rzeki.shp", "Rzeki"},
        {"/tmp/dane.2024/Lasy", "Lasy"},     {"/tmp/x/Drogi.stare.shp", "Drogi.stare"},
    };
    for (const Case& c : cases) {
        GisViewer viewer;
        GisLayerAbstract& layer = viewer.Add(Layer(c.path));
        EXPECT_EQ(layer.Name(), c.name) << c.path;
        // The lookup has to give the very layer that was added, not an equal one.
        EXPECT_EQ(viewer.Get(c.name), &layer) << c.path;
        EXPECT_EQ(layer.Viewer(), &viewer);
        EXPECT_TRUE(layer.IsOpen());
    }
}

TEST(GisViewerTest, NamesAreMadeUniqueIgnoringTheCaseOfLatinLetters) {
    GisViewer viewer;
    // "DROGI" gets [3] because it clashes with "Drogi" when case is ignored and the counters 1 and
    // 2 are taken. The counter is added to the layer's own spelling.
    const char* paths[] = {"/a/Drogi.shp", "/b/Drogi.shp", "C:\\c\\Drogi.shp", "/d/DROGI.shp",
                           "/e/Łąka.shp",  "/f/łąka.shp",  "/g/ŁĄKA.shp"};
    std::vector<std::string> names;
    for (const char* path : paths)
        names.push_back(viewer.Add(Layer(path)).Name());
    // Only a..z fold: the Polish spellings differ in ł/Ł or ą/Ą and are three different names.
    EXPECT_EQ(names, (std::vector<std::string>{"Drogi", "Drogi [1]", "Drogi [2]", "DROGI [3]",
                                               "Łąka", "łąka", "ŁĄKA"}));

    // A freed counter is given again.
    viewer.Delete("drogi [1]");
    // Counter 1 is the lowest one free after the deletion, so it is used before 4. With one layer
    // removed and one added the count is 7 again.
    EXPECT_EQ(viewer.Add(Layer("/h/drogi.shp")).Name(), "drogi [1]");
    EXPECT_EQ(viewer.LayerCount(), 7u);
}

TEST(GisViewerTest, AnExplicitNameAlreadyTakenIsRefusedAndTheLayerFreed) {
    GisViewer viewer;
    viewer.Add(Layer("/a/Drogi.shp"));

    bool freed = false;
    auto clash = Layer("/b/Rzeki.shp", &freed);
    clash->SetName("DROGI");  // not attached yet: any name is accepted
    // A name set by the caller is refused when taken and gets no counter, unlike a name derived
    // from the path. The layer has already been handed over at this point, so the viewer has to
    // free it.
    ExpectGisError([&] { viewer.Add(std::move(clash)); }, GisError::LayerExists,
                   "0080 Layer \"DROGI\" already exist");
    EXPECT_TRUE(freed);
    EXPECT_EQ(viewer.LayerCount(), 1u);

    // An explicit free name is kept as given, not derived from the path.
    auto named = Layer("/b/Rzeki.shp");
    named->SetName("Rzeki 2024");
    EXPECT_EQ(viewer.Add(std::move(named)).Name(), "Rzeki 2024");
}

TEST(GisViewerTest, SetNameOfAnAttachedLayerMustStayUnique) {
    GisViewer viewer;
    GisLayerAbstract& drogi = viewer.Add(Layer("/a/Drogi.shp"));
    GisLayerAbstract& rzeki = viewer.Add(Layer("/a/Rzeki.shp"));

    // A refused rename must leave the old name in place, so the check has to come before the
    // change.
    ExpectGisError([&] { rzeki.SetName("dROGI"); }, GisError::LayerExists,
                   "0080 Layer \"dROGI\" already exist");
    EXPECT_EQ(rzeki.Name(), "Rzeki");

    rzeki.SetName("RZEKI");  // its own name in other letters
    EXPECT_EQ(rzeki.Name(), "RZEKI");
    // Renaming frees the old name at once: lookup no longer finds it, and the other layer can take
    // it.
    rzeki.SetName("Cieki");
    EXPECT_EQ(viewer.Get("cieki"), &rzeki);
    EXPECT_EQ(viewer.Get("rzeki"), nullptr);
    drogi.SetName("Rzeki");  // free again
    EXPECT_EQ(viewer.Get("RZEKI"), &drogi);
}

TEST(GisViewerTest, DeleteFreesTheLayerOfThatNameAndRefusesAMissingOne) {
    GisViewer viewer;
    bool drogiFreed = false;
    bool rzekiFreed = false;
    viewer.Add(Layer("/a/Drogi.shp", &drogiFreed));
    viewer.Add(Layer("/a/Rzeki.shp", &rzekiFreed));

    viewer.Delete("dRoGi");
    EXPECT_TRUE(drogiFreed);
    EXPECT_FALSE(rzekiFreed);
    EXPECT_EQ(viewer.Get("Drogi"), nullptr);
    EXPECT_EQ(viewer.LayerCount(), 1u);

    ExpectGisError([&] { viewer.Delete("Drogi"); }, GisError::LayerNotExist,
                   "0081 Layer \"Drogi\" does not exist");
    // "Rzek" is only the beginning of an existing name. Names have to match in full, or the wrong
    // layer would be freed.
    ExpectGisError([&] { viewer.Delete("Rzek"); }, GisError::LayerNotExist,
                   "0081 Layer \"Rzek\" does not exist");
    EXPECT_FALSE(rzekiFreed);
    EXPECT_EQ(viewer.LayerCount(), 1u);
}

TEST(GisViewerTest, AddOpensOnlyLayersNotOpenYet) {
    GisViewer viewer;
    auto fresh = Layer("/a/Drogi.shp");
    // The raw pointer stays usable after the move because the viewer keeps the same object alive.
    TrackedLayer* freshRaw = fresh.get();
    viewer.Add(std::move(fresh));
    EXPECT_EQ(freshRaw->openFilesCalls, 1);

    auto opened = Layer("/a/Rzeki.shp");
    opened->Open();
    // Adding a field marks the layer as modified. Opening it a second time would clear that mark,
    // so the mark doubles as proof that Add left the layer alone.
    opened->AddField("NAZWA", gisFieldTypeString, 10, 0);  // modified after opening
    TrackedLayer* openedRaw = opened.get();
    viewer.Add(std::move(opened));
    EXPECT_EQ(openedRaw->openFilesCalls, 1);
    EXPECT_TRUE(openedRaw->Modified());  // not reopened, so not cleared
}

TEST(GisViewerTest, ALayerThatFailsToOpenIsNotAttachedAndLoadingIsReportedAroundIt) {
    GisViewer viewer;
    std::vector<std::pair<std::string, bool>> notices;
    // The notice is given the layer's name, so the name derived from the path has to be settled
    // before loading starts.
    viewer.SetLoadingNotice([&](const GisLayerAbstract& layer, bool started) {
        notices.emplace_back(layer.Name(), started);
    });

    bool freed = false;
    auto bad = Layer("/a/Drogi.shp", &freed);
    bad->setExtentOnOpen = true;
    // A coordinate of 2e100 is far too large for a map. It is set while the files are opened, so
    // the extent has to be checked after that step.
    bad->extentOnOpen = {0, 0, 2e100, 1};
    ExpectGisError([&] { viewer.Add(std::move(bad)); }, GisError::LayerBadExtent,
                   "0082 Layer \"Drogi\" has bad extent. Probably corrupted world file");
    EXPECT_TRUE(freed);
    EXPECT_EQ(viewer.LayerCount(), 0u);
    // The closing notice comes even though opening failed. Without it, a listener that shows a
    // busy state at the start would never leave it.
    EXPECT_EQ(notices,
              (std::vector<std::pair<std::string, bool>>{{"Drogi", true}, {"Drogi", false}}));

    // The name is free for the next layer.
    notices.clear();
    EXPECT_EQ(viewer.Add(Layer("/b/Drogi.shp")).Name(), "Drogi");
    EXPECT_EQ(notices,
              (std::vector<std::pair<std::string, bool>>{{"Drogi", true}, {"Drogi", false}}));
}

TEST(GisViewerTest, TheSpatialIndexSettingIsAppliedOnAdd) {
    for (const bool viewerSetting : {true, false}) {
        GisViewer viewer;
        viewer.SetUseRTree(viewerSetting);
        auto layer = Layer("/a/Drogi.shp");
        for (int i = 0; i < 5; ++i) {
            GisShape* point = layer->CreateShape(ShapeType::Point);
            point->AddPoint({10.0 * i, 5});
        }
        // The layer starts with the opposite of the viewer's setting, so the check cannot pass
        // merely because both already agreed.
        layer->SetUseRTree(!viewerSetting);
        auto& added = static_cast<GisLayerVector&>(viewer.Add(std::move(layer)));
        EXPECT_EQ(added.UseRTree(), viewerSetting);
        if (viewerSetting) {
            ASSERT_NE(added.RTree(), nullptr);
            EXPECT_EQ(added.RTree()->Size(), 5u);
            // Uids count from 1 in order of creation, so uid 3 is the point made with i = 2, at x
            // = 10 * 2 = 20. Shapes created before the layer was attached have to be in the index
            // too.
            EXPECT_EQ(added.RTree()->Entry(3), (ExtentRect{20, 5, 20, 5}));
        } else {
            EXPECT_EQ(added.RTree(), nullptr);
        }

        // A layer opened before it is attached takes the setting too.
        auto opened = Layer("/a/Rzeki.shp");
        opened->Open();
        opened->SetUseRTree(!viewerSetting);
        AddPointShapeTo(*opened, 1, 2);
        auto& attached = static_cast<GisLayerVector&>(viewer.Add(std::move(opened)));
        EXPECT_EQ(attached.UseRTree(), viewerSetting);
        if (viewerSetting) {
            ASSERT_NE(attached.RTree(), nullptr);
            EXPECT_EQ(attached.RTree()->Entry(1), (ExtentRect{1, 2, 1, 2}));
        }
    }
}

TEST(GisViewerTest, LayersTakeTheViewersDefaultCodePagesUnlessTheyHaveTheirOwn) {
    struct Case {
        int layerCodePage;
        int layerOutCodePage;
        int viewerCodePage;
        int viewerOutCodePage;
        int codePage;
        int outCodePage;
    };
    // Zero stands for not set. A layer's own code page wins, then the viewer's default, then
    // Windows-1250 for reading and UTF-8 for output. The two are resolved separately: the last row
    // takes its input page from the viewer and its output page from the layer.
    const Case cases[] = {
        {0, 0, 0, 0, CodePageWindows1250, CodePageUtf8},
        {0, 0, CodePageCp852, CodePageWindows1250, CodePageCp852, CodePageWindows1250},
        {CodePageIso8859_2, 0, CodePageCp852, 0, CodePageIso8859_2, CodePageUtf8},
        {0, CodePageWindows1252, CodePageCp852, CodePageWindows1250, CodePageCp852,
         CodePageWindows1252},
    };
    for (const Case& c : cases) {
        GisViewer viewer;
        viewer.SetDefaultCodePage(c.viewerCodePage);
        viewer.SetDefaultOutCodePage(c.viewerOutCodePage);
        auto layer = Layer("/a/Drogi.shp");
        layer->SetCodePage(c.layerCodePage);
        layer->SetOutCodePage(c.layerOutCodePage);
        GisLayerAbstract& added = viewer.Add(std::move(layer));
        EXPECT_EQ(added.EffectiveCodePage(), c.codePage) << c.viewerCodePage;
        EXPECT_EQ(added.EffectiveOutCodePage(), c.outCodePage) << c.viewerOutCodePage;
    }

    // A detached layer ignores any viewer.
    TrackedLayer loose("/a/Drogi.shp");
    EXPECT_EQ(loose.EffectiveCodePage(), CodePageWindows1250);
    EXPECT_EQ(loose.EffectiveOutCodePage(), CodePageUtf8);

    // The viewer's defaults are read when asked, not copied on Add.
    GisViewer viewer;
    GisLayerAbstract& added = viewer.Add(Layer("/a/Drogi.shp"));
    viewer.SetDefaultCodePage(CodePageCp852);
    EXPECT_EQ(added.EffectiveCodePage(), CodePageCp852);
}

TEST(GisViewerTest, SaveProgressGoesToTheCallbackWhichMayAskToStop) {
    GisViewer viewer;
    GisLayerAbstract& drogi = viewer.Add(Layer("/a/Drogi.shp"));
    EXPECT_FALSE(viewer.ReportSaveProgress(drogi, 100, 250));  // no callback: go on

    std::vector<std::pair<std::string, int>> reports;
    viewer.SetSaveProgress([&](const GisLayerAbstract& layer, int position, int count) {
        reports.emplace_back(layer.Name(), position);
        EXPECT_EQ(count, 250);
        // Returning true asks to stop, and the viewer passes the answer on to its caller. Position
        // 100 therefore gives false and position 200 gives true.
        return position >= 200;
    });
    EXPECT_FALSE(viewer.ReportSaveProgress(drogi, 100, 250));
    EXPECT_TRUE(viewer.ReportSaveProgress(drogi, 200, 250));
    // The list must hold just the two later calls, since the one made before the callback was set
    // had nowhere to go.
    EXPECT_EQ(reports, (std::vector<std::pair<std::string, int>>{{"Drogi", 100}, {"Drogi", 200}}));
}

}  // namespace
}  // namespace gis
