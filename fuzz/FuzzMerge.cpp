// Merges a small tree of two sheets, one of them made from fuzzed bytes, with joining, both
// checks and a renaming rule on. A crash, hang, over-read, undefined behaviour or an exception
// out of the run is a fault: a broken source is the run's to report in its log.
//
// The fuzzed sheet starts from a valid layer written at start-up (a Shapefile or a MIF/MID pair,
// chosen by the first byte) and the rest of the input changes it: groups of four bytes, each a
// little-endian u16 offset into the layer's files taken one after the other, a u8 value to put
// there, and a u8 that, when its top bit is set, cuts the file holding that offset there instead.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "gis/core/GisException.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "merge/MergeRun.h"
#include "selection/SourceScan.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Work() {
    return fuzzing::WorkDirectory("merge");
}

// Squares of a 3 x 2 grid sharing edges, equal attributes in pairs, and a record without
// geometry.
void WriteShapefile(const fs::path& shp) {
    gis::GisLayerSHP layer;
    layer.Build(shp.string(), gis::EmptyExtent, gis::ShapeType::Polygon);
    layer.Open();
    layer.AddField("NAZWA", gis::gisFieldTypeString, 12, 0);
    layer.AddField("KOD", gis::gisFieldTypeNumber, 6, 0);
    layer.AddField("DL", gis::gisFieldTypeFloat, 24, 15);
    for (int i = 0; i < 7; ++i) {
        gis::GisShape* shape = layer.CreateShape(gis::ShapeType::Polygon);
        if (i < 6) {
            const double x = (i % 3) * 10.0, y = (i / 3) * 10.0;
            shape->Lock(1);
            shape->AddPart();
            for (const gis::Point2D& p : {gis::Point2D{x, y}, gis::Point2D{x, y + 10},
                                          gis::Point2D{x + 10, y + 10}, gis::Point2D{x + 10, y}})
                shape->AddPoint(p);
            shape->Unlock();
        }
        shape->SetField("NAZWA", gis::GisValue("Łąka " + std::to_string(i / 2)));
        shape->SetField("KOD", gis::GisValue(static_cast<std::int32_t>(i / 2)));
        shape->SetField("DL", gis::GisValue(0.5 * i));
    }
    layer.SaveAll();
}

const char* const kMif =
    "Version 300\nCharset \"WindowsLatin2\"\nDelimiter \",\"\nColumns 3\n  NAZWA Char(12)\n"
    "  KOD Integer\n  NOWE Char(8)\nData\n\n"
    "Region 2\n 4\n0 0\n0 10\n10 10\n0 0\n 4\n2 2\n2 4\n4 4\n2 2\n"
    "Point 5 5\n"
    "Pline 3\n0 0\n5 5\n10 0\n"
    "Region 1\n 5\n10 0\n10 10\n20 10\n20 0\n10 0\n"
    "Collection 2\nMultipoint 2\n1 1 2 2\nLine 0 0 3 3\n"
    "none\n";
const char* const kMid =
    "\"a\",1,\"x\"\n\"b\",2,\"y\"\n\"a\",1,\"\"\n\"a\",1,\"z\"\n\"c\",3,\"\"\n"
    "\"d\",4,\"w\"\n";

struct BaseFiles {
    std::vector<std::string> shapefile;  // .shp, .shx, .dbf
    std::vector<std::string> mif;        // .mif, .mid
};

const BaseFiles& Base() {
    static const BaseFiles base = [] {
        BaseFiles b;
        const fs::path dir = Work() / "base";
        fs::create_directories(dir);
        WriteShapefile(dir / "warstwa.shp");
        for (const char* ext : {".shp", ".shx", ".dbf"}) {
            std::ifstream in(dir / (std::string("warstwa") + ext), std::ios::binary);
            b.shapefile.emplace_back(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
        }
        b.mif = {kMif, kMid};
        // The fixed sheet: the same Shapefile.
        const fs::path fixed = Work() / "zrodlo" / "A";
        fs::create_directories(fixed);
        for (const char* ext : {".shp", ".shx", ".dbf"})
            fs::copy_file(dir / (std::string("warstwa") + ext),
                          fixed / (std::string("warstwa") + ext),
                          fs::copy_options::overwrite_existing);
        return b;
    }();
    return base;
}

void Mutate(std::vector<std::string>& files, const std::uint8_t* data, size_t size) {
    size_t total = 0;
    for (const std::string& f : files)
        total += f.size();
    if (total == 0)
        return;
    for (size_t at = 0; at + 4 <= size; at += 4) {
        size_t offset =
            (static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8) % total;
        for (std::string& f : files) {
            if (offset < f.size()) {
                if (data[at + 3] & 0x80)
                    f.resize(offset);
                else
                    f[offset] = static_cast<char>(data[at + 2]);
                break;
            }
            offset -= f.size();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const BaseFiles& base = Base();
    const bool mif = (data[0] & 1) != 0;
    std::vector<std::string> files = mif ? base.mif : base.shapefile;
    Mutate(files, data + 1, size - 1);

    const fs::path source = Work() / "zrodlo";
    const fs::path sheet = source / "B";
    std::error_code ec;
    fs::remove_all(sheet, ec);
    fs::create_directories(sheet);
    const std::vector<const char*> exts = mif ? std::vector<const char*>{".mif", ".mid"}
                                              : std::vector<const char*>{".shp", ".shx", ".dbf"};
    for (size_t i = 0; i < exts.size(); ++i) {
        const std::string& bytes = files[i];
        fuzzing::WriteFile(sheet / (std::string("warstwa") + exts[i]),
                           reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }

    trasolit::SourceScan scan;
    scan.Run(source, trasolit::ScanExtensionsFor(true, true, false), trasolit::kWholeTreeDepth);
    trasolit::MergeSettings settings;
    settings.catalogue = std::make_shared<trasolit::DirectoryFilter>(
        trasolit::CompileCatalogue(source, scan.ScanExtensions(), scan.ScanDepth(),
                                   scan.UniqueDirectoryNames(), scan.UniqueLayerNames()));
    settings.mainDirectory = source.string();
    settings.runDirectory = Work() / "wynik";
    fs::remove_all(settings.runDirectory, ec);
    fs::create_directories(settings.runDirectory);
    settings.newLayerName = "[Oryginalna]";
    settings.newDirName = "[Oryginalna]";
    settings.selectedFileCount = settings.catalogue->SelectedFileCount();
    settings.joinSimilar = true;
    settings.touchCheck = true;
    settings.intersectionCheck = true;
    settings.fieldMode = trasolit::FieldMergeMode::CopyByRule;
    settings.ruleList = trasolit::ParseRuleList("[DL]=[NOWE]");
    settings.openReport = false;
    trasolit::SilentRunObserver observer;
    std::atomic<bool> stop{false};
    trasolit::MergeRun run(settings);
    run.Start(observer);
    run.TransferDirs(observer, stop);
    return 0;
}
