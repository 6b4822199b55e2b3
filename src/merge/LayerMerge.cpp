#include "merge/LayerMerge.h"

#include <array>
#include <cstdio>
#include <system_error>

#include "gis/core/FileNames.h"
#include "gis/core/TextCompare.h"
#include "gis/dxf/GisLayerDXF.h"
#include "gis/mif/GisLayerMIF.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "gis/vector/GisViewer.h"
#include "merge/FieldReconciliation.h"

namespace fs = std::filesystem;

namespace trasolit {

namespace {

constexpr const char* kTake = "T";
const std::string kUnreadable = "Błąd: Nie można odczyta warstwy. Sprawdź poprawność plików.";
const std::string kNotSaved = "Błąd: Nie zapisano warstwy.";

fs::path WithSuffix(const fs::path& base, const char* suffix) {
    fs::path p = base;
    p += suffix;
    return p;
}

// The file operations of the clean-up: each ignores its own failure.
void CopyQuietly(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

void RemoveQuietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

// The backups and the index file a save leaves beside `base`, removed, and the .prj put back
// from the one the save moved aside (also kept as .prj1).
void CleanUpAfterSave(const fs::path& base) {
    const fs::path oldPrj = WithSuffix(base, ".~prj");
    CopyQuietly(oldPrj, WithSuffix(base, ".prj1"));
    RemoveQuietly(WithSuffix(base, ".~dbf"));
    RemoveQuietly(WithSuffix(base, ".shp.~rtree"));
    RemoveQuietly(WithSuffix(base, ".~shp"));
    RemoveQuietly(WithSuffix(base, ".shp.rtree"));
    CopyQuietly(oldPrj, WithSuffix(base, ".prj"));
    RemoveQuietly(oldPrj);
}

// The files a companion layer's Build and an unfinished save of it leave beside `base`.
void RemoveCompanionFiles(const fs::path& base) {
    for (const char* suffix : {".shp", ".shx", ".dbf", ".prj", ".cpg", ".fld", ".~shp", ".~shx",
                               ".~dbf", ".~prj", ".~fld"}) {
        RemoveQuietly(WithSuffix(base, suffix));
    }
}

// Where objects of a kind other than the output's go: the suffix of the companion layer and
// the name of the kind in the log.
struct CompanionKind {
    gis::ShapeType kind;
    const char* suffix;
    const char* description;
};

constexpr std::array<CompanionKind, 4> kCompanionKinds{{
    {gis::ShapeType::Point, "_punkty", "punkty"},
    {gis::ShapeType::MultiPoint, "_multipunkty", "multipunkty"},
    {gis::ShapeType::Arc, "_linie", "linie"},
    {gis::ShapeType::Polygon, "_poligony", "poligony"},
}};

// The directory text with the first occurrence of the source directory's text removed (a..z
// compared ignoring case), followed by the occurrence's file name.
std::string RelativeOccurrence(const std::string& directory, const std::string& mainDirectory,
                               const std::string& fileName) {
    std::string relative = directory;
    if (!mainDirectory.empty()) {
        const size_t at = gis::UpperAscii(relative).find(gis::UpperAscii(mainDirectory));
        if (at != std::string::npos)
            relative.erase(at, mainDirectory.size());
    }
    return relative + static_cast<char>(fs::path::preferred_separator) + fileName;
}

}  // namespace

std::string FormatDuration(std::chrono::steady_clock::duration elapsed,
                           const std::string& timeSeparator) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    const long long total = seconds < 0 ? 0 : seconds;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld%s%02lld%s%02lld", (total / 3600) % 24,
                  timeSeparator.c_str(), (total / 60) % 60, timeSeparator.c_str(), total % 60);
    return text;
}

std::unique_ptr<gis::GisLayerVector> CreateSourceLayer(const std::string& extension) {
    if (gis::EqualsIgnoreCaseAscii(extension, ".shp"))
        return std::make_unique<gis::GisLayerSHP>();
    if (gis::EqualsIgnoreCaseAscii(extension, ".mif"))
        return std::make_unique<gis::GisLayerMIF>();
    if (gis::EqualsIgnoreCaseAscii(extension, ".dxf"))
        return std::make_unique<gis::GisLayerDXF>();
    return nullptr;
}

std::vector<std::string> OutputLayerNames(const MergeSettings& settings, int layerIndex) {
    const std::string output = ApplyNamingPattern(
        settings.newLayerName, {settings.catalogue->Names[static_cast<size_t>(layerIndex)],
                                settings.dateText, settings.timeText});
    std::vector<std::string> names{output};
    for (const CompanionKind& companion : kCompanionKinds)
        names.push_back(output + companion.suffix);
    return names;
}

LayerMerge::LayerMerge(MergeRunContext& run, int layerIndex)
    : run_(run),
      settings_(*run.settings),
      observer_(*run.observer),
      layer_(layerIndex),
      name_(settings_.catalogue->Names[static_cast<size_t>(layerIndex)]),
      joining_(JoinOptions{settings_.joinSimilar, settings_.touchCheck, settings_.intersectionCheck,
                           settings_.tolerate}) {}

LayerMerge::~LayerMerge() = default;

void LayerMerge::Run() {
    if (*run_.stop)
        return;
    try {
        SetUp();
        if (!MergeOccurrences())
            return;  // stopped: no save, no row
        Complete();
    } catch (const std::exception&) {
        observer_.LogLine(kNotSaved);
        ++run_.failedLayers;
        DetachOutput();
    }
    run_.report->AddRows(part_.ComposeForLayer());
    if (run_.parts != nullptr)
        run_.parts->push_back(part_);
}

void LayerMerge::SetUp() {
    observer_.LogLine("Sklejanie warstwy: " + name_);
    const DirectoryFilter& catalogue = *settings_.catalogue;
    const fs::path outputDir =
        CreateNewDirs(fs::path(catalogue.Entries[static_cast<size_t>(layer_)][1]),
                      fs::path(settings_.mainDirectory), settings_.runDirectory,
                      settings_.newDirName, settings_.dateText, settings_.timeText);
    const std::string outputName =
        ApplyNamingPattern(settings_.newLayerName, {name_, settings_.dateText, settings_.timeText});
    outputBase_ = outputDir / outputName;
    part_.LayerName = name_;

    // The spatial index serves the joining's search for neighbours; a merge without joining
    // has no use for it and would only pay for building it twice (here and in the save).
    run_.viewer->SetUseRTree(settings_.joinSimilar);
    auto layer = std::make_unique<gis::GisLayerSHP>();
    const std::string shp = WithSuffix(outputBase_, ".shp").string();
    layer->Build(shp, gis::EmptyExtent, gis::ShapeType::Unknown);
    layer->SetPath(shp);
    gis::GisLayerSHP* output = layer.get();
    run_.viewer->Add(std::move(layer));
    output_ = output;
    outputName_ = output_->Name();
    output_->SetUseRTree(settings_.joinSimilar);
    output_->SaveAll();

    layerStart_ = std::chrono::steady_clock::now();
    observer_.LogLine("Z następujących katalogów:");
}

bool LayerMerge::MergeOccurrences() {
    const DirectoryFilter& catalogue = *settings_.catalogue;
    const auto& checks = catalogue.Checks[static_cast<size_t>(layer_)];
    const int count = static_cast<int>(catalogue.Entries[static_cast<size_t>(layer_)].size()) - 1;
    for (int k = 1; k <= count; ++k) {
        if (checks[static_cast<size_t>(k)] != kTake)
            continue;
        MergeOccurrence(k);
        if (*run_.stop) {
            DetachOutput();
            return false;
        }
        anyAttempted_ = true;
    }
    return true;
}

void LayerMerge::MergeOccurrence(int k) {
    const DirectoryFilter& catalogue = *settings_.catalogue;
    const std::string& extension =
        catalogue.Extensions[static_cast<size_t>(layer_)][static_cast<size_t>(k - 1)];
    const std::string& dir = catalogue.Entries[static_cast<size_t>(layer_)][static_cast<size_t>(k)];
    std::unique_ptr<gis::GisLayerVector> source;
    try {
        ++part_.OccurrenceCount;
        anySelected_ = true;
        observer_.StepLayerProgress();
        ++run_.layerStepsTaken;
        source = CreateSourceLayer(extension);
        part_.AppendSource(k, RelativeOccurrence(dir, settings_.mainDirectory, name_ + extension));
        observer_.LogLine(std::to_string(k) + ". " + dir);
        if (!source)
            throw std::runtime_error("no reader for the extension " + extension);
        source->SetPath((fs::path(dir) / (name_ + extension)).string());
        source->Open();
        run_.anyOccurrenceOpened = true;
        // A table shorter than the geometry: its objects are still merged (nothing is lost),
        // the later ones without attributes, and the user is told to check the files.
        if (const auto* shp = dynamic_cast<const gis::GisLayerSHP*>(source.get());
            shp != nullptr && shp->TableRowCount() < source->GetLastUid()) {
            observer_.LogLine(kUnreadable);
        }

        std::error_code ec;
        const fs::path prj = gis::ResolveFileName(fs::path(dir) / (name_ + ".prj"));
        if (fs::is_regular_file(prj, ec)) {
            fs::copy_file(prj, WithSuffix(outputBase_, ".prj"),
                          fs::copy_options::overwrite_existing);
            prjCopied_ = true;
        }
        if (anyAttempted_) {
            ReconcileContext context;
            context.mode = settings_.fieldMode;
            context.rules = &settings_.ruleList;
            context.layerName = name_;
            context.part = &part_;
            context.layerMemory = &layerMemory_;
            context.runMemory = run_.runMemory;
            context.observer = &observer_;
            ReconcileFields(*output_, *source, context);
        }
        part_.TouchChecked = settings_.touchCheck;
        addedTotal_ += source->GetLastUid();
        joining_.MergeSimilarShapes(*source, *output_, extension, k, observer_, *run_.stop);
    } catch (const std::exception&) {
        observer_.LogLine(kUnreadable);
        ++run_.failedOccurrences;
    }
}

void LayerMerge::Complete() {
    observer_.LogLine("Dodano " + std::to_string(addedTotal_) + " obiektów");
    part_.AddedCount = addedTotal_;
    part_.JoinedCount = joining_.JoinedCount();
    part_.TouchCount = joining_.TouchCount();
    part_.OverlapCount = joining_.OverlapCount();
    part_.TouchPairs = joining_.TouchPairs();
    part_.OverlapPairs = joining_.OverlapPairs();
    part_.Duration =
        FormatDuration(std::chrono::steady_clock::now() - layerStart_, settings_.timeSeparator);
    part_.PrjWritten = prjCopied_;

    // The joining's searches are over: without its index the layer neither keeps it up to
    // date while the groups are united nor builds and writes a new one in the save, whose file
    // the clean-up would remove anyway.
    output_->SetUseRTree(false);
    joining_.Finish(*output_);
    MoveOtherKindsToCompanions();
    output_->SaveAll();
    DetachOutput();
    part_.ShpSaved = true;
    LogCompletion();
    observer_.LogLine("");
    layerMemory_.Clear();
    CleanUpAfterSave(outputBase_);
    // The companions describe the same coordinate system as the main layer.
    for (const fs::path& base : companionBases_) {
        CopyQuietly(WithSuffix(outputBase_, ".prj"), WithSuffix(base, ".prj"));
        CopyQuietly(WithSuffix(outputBase_, ".prj"), WithSuffix(base, ".prj1"));
    }
}

void LayerMerge::MoveOtherKindsToCompanions() {
    // The save keeps the kind of the first object with geometry it writes; find it the same way.
    gis::ShapeType mainKind = gis::ShapeType::Unknown;
    std::vector<int> others;
    output_->ForEach(gis::WholeWorld, [&](gis::GisShape& shape, bool&) {
        if (shape.IsEmpty())
            return;
        if (mainKind == gis::ShapeType::Unknown)
            mainKind = shape.GetShapeType();
        else if (shape.GetShapeType() != mainKind)
            others.push_back(shape.Uid());
    });
    if (others.empty())
        return;
    for (const CompanionKind& companion : kCompanionKinds) {
        if (companion.kind == mainKind)
            continue;
        std::vector<int> uids;
        for (const int uid : others) {
            if (output_->GetShape(uid)->GetShapeType() == companion.kind)
                uids.push_back(uid);
        }
        if (uids.empty())
            continue;
        const fs::path base = WithSuffix(outputBase_, companion.suffix);
        const std::string shp = WithSuffix(base, ".shp").string();
        // Build refuses a layer that is there already; that one is not ours to remove.
        std::error_code ec;
        const bool ours = !fs::exists(gis::ResolveFileName(shp), ec) &&
                          !fs::exists(gis::ResolveFileName(WithSuffix(base, ".dbf")), ec);
        try {
            gis::GisLayerSHP layer;
            layer.Build(shp, gis::EmptyExtent, companion.kind);
            layer.SetPath(shp);
            layer.Open();
            layer.ImportStructure(*output_);
            for (const int uid : uids) {
                layer.AddShape(output_->GetShape(uid), true);
                output_->Delete(uid);
            }
            layer.SaveAll();
        } catch (const std::exception&) {
            // The companion exists only to hold these objects: a build or save that failed (a
            // full disk) must not leave it behind as an empty layer that seems to hold them.
            if (ours)
                RemoveCompanionFiles(base);
            throw;
        }
        CleanUpAfterSave(base);
        companionBases_.push_back(base);
        observer_.LogLine("Uwaga: obiekty rodzaju " + std::string(companion.description) + " (" +
                          std::to_string(uids.size()) + ") zapisano w warstwie " +
                          base.filename().string());
    }
}

void LayerMerge::LogCompletion() {
    if (!anySelected_) {
        observer_.LogLine("Nie zapisano warstwy wynikowej");
        return;
    }
    if (settings_.joinSimilar) {
        observer_.LogLine("Sklejono " + std::to_string(joining_.JoinedCount()) +
                          " obiektów o identycznych atrybutach");
    }
    if (settings_.intersectionCheck) {
        observer_.LogLine("Znaleziono " + std::to_string(joining_.OverlapCount()) +
                          " nachodzących na siebie obiektów: ");
        for (const std::string& pair : joining_.OverlapPairs())
            observer_.AppendToLastLine("{" + pair + "},");
    }
    if (settings_.touchCheck) {
        observer_.LogLine("Znaleziono " + std::to_string(joining_.TouchCount()) +
                          " obiektów stykających się: ");
        for (const std::string& pair : joining_.TouchPairs())
            observer_.AppendToLastLine("{" + pair + "},");
    }
    if (!prjCopied_)
        observer_.LogLine("Nie utworzono pliku prj");
    observer_.LogLine(
        "Czas trwania sklejania " +
        FormatDuration(std::chrono::steady_clock::now() - layerStart_, settings_.timeSeparator));
}

void LayerMerge::DetachOutput() {
    if (output_ == nullptr)
        return;
    output_ = nullptr;
    try {
        run_.viewer->Delete(outputName_);
    } catch (const std::exception&) {
        // Not attached (the set-up failed before): nothing to release.
    }
}

}  // namespace trasolit
