#include "merge/LayerMerge.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "gis/core/FileNames.h"
#include "gis/core/GisException.h"
#include "gis/core/StagedFiles.h"
#include "gis/core/SystemErrorText.h"
#include "gis/core/TextCompare.h"
#include "gis/crs/CoordinateSystem.h"
#include "gis/dxf/GisLayerDXF.h"
#include "gis/gpkg/GeoPackageWriter.h"
#include "gis/mif/GisLayerMIF.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "gis/shapefile/ShapefileLimits.h"
#include "gis/vector/GisViewer.h"
#include "merge/FieldReconciliation.h"
#include "merge/SourceField.h"
#include "report/MapReport.h"

namespace fs = std::filesystem;

namespace trasolit {

namespace {

std::atomic<bool> plainMergeStreamed{true};

constexpr const char* kTake = "T";
const std::string kUnreadable = "Błąd: Nie można odczyta warstwy. Sprawdź poprawność plików.";
const std::string kNotSaved = "Błąd: Nie zapisano warstwy.";

fs::path WithSuffix(const fs::path& base, const char* suffix) {
    fs::path p = base;
    p += suffix;
    return p;
}

// The text of a whole file; throws 0030 with the system's reason when it cannot be read.
std::string ReadDefinitionFile(const fs::path& file) {
    std::string bytes;
    if (!gis::ReadWholeFile(file, bytes))
        throw gis::GisException(gis::GisError::FileMapping, file.string(), errno);
    return bytes;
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

// The occurrence's path relative to the source directory, for the field ZRODLO
// ("2010/Gmina Żary/dzialki.shp"): as in the report, without its leading separator.
std::string SourceOfOccurrence(const std::string& directory, const std::string& mainDirectory,
                               const std::string& fileName) {
    std::string relative = RelativeOccurrence(directory, mainDirectory, fileName);
    const size_t start = relative.find_first_not_of("/\\");
    return start == std::string::npos ? relative : relative.substr(start);
}

// Why a layer could not be saved, in Polish: a limit of the Shapefile format named with the
// way out of it, anything else as the system or the engine says it.
std::string LayerFailureText(const std::exception& error) {
    if (const auto limit = gis::ShapefileLimitOf(error))
        return std::string(gis::ShapefileLimitText(*limit));
    return gis::FailureText(error);
}

// The output directory must take the layer's files: found out now, by a probe written where
// the temporaries will be, rather than after every occurrence was merged.
void ProbeOutputDirectory(const fs::path& directory, const fs::path& base) {
    std::error_code ec;
    if (!fs::is_directory(directory, ec))
        throw gis::GisException(gis::GisError::FileWrite, directory.string(), ENOTDIR);
    gis::StagedFileSet probe;
    probe.AddText(WithSuffix(base, ".shp"), {});
}

// The pairs of the layer's lists for its map: the overlapping ones, then the others (touching
// when the touch check ran, else simply joined), each with the objects the joining kept.
std::vector<MapPair> MapPairsOf(const LayerJoining& joining, bool touchChecked) {
    std::vector<MapPair> pairs;
    const auto add = [&](MapPairKind kind, const std::vector<std::string>& texts,
                         const std::vector<JoinedPair>& objects) {
        for (size_t i = 0; i < texts.size(); ++i) {
            MapPair& p = pairs.emplace_back(MapPair{kind, texts[i]});
            if (i < objects.size()) {
                p.first = objects[i].first.get();
                p.second = objects[i].second.get();
            }
        }
    };
    add(MapPairKind::Overlap, joining.OverlapPairs(), joining.OverlapPairObjects());
    add(touchChecked ? MapPairKind::Touch : MapPairKind::Join, joining.TouchPairs(),
        joining.TouchPairObjects());
    return pairs;
}

}  // namespace

void SetPlainMergeStreamed(bool streamed) {
    plainMergeStreamed = streamed;
}

bool PlainMergeStreamed() {
    return plainMergeStreamed;
}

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

std::unique_ptr<gis::GisLayerVector> OpenOccurrenceSource(const MergeSettings& settings,
                                                          int layerIndex, int k) {
    const DirectoryFilter& catalogue = *settings.catalogue;
    const auto layer = static_cast<size_t>(layerIndex);
    const std::string& extension = catalogue.Extensions[layer][static_cast<size_t>(k - 1)];
    const std::string& dir = catalogue.Entries[layer][static_cast<size_t>(k)];
    std::unique_ptr<gis::GisLayerVector> source = CreateSourceLayer(extension);
    if (!source)
        throw std::runtime_error("brak czytnika plików " + extension);
    source->SetPath((fs::path(dir) / (catalogue.Names[layer] + extension)).string());
    source->Open();
    if (auto* shp = dynamic_cast<gis::GisLayerSHP*>(source.get()))
        shp->CheckTableCoversRecords();
    return source;
}

LayerMerge::LayerMerge(MergeRunContext& run, int layerIndex)
    : run_(run),
      settings_(*run.settings),
      observer_(*run.observer),
      layer_(layerIndex),
      name_(settings_.catalogue->Names[static_cast<size_t>(layerIndex)]),
      joining_(JoinOptions{settings_.joinSimilar, settings_.touchCheck, settings_.intersectionCheck,
                           settings_.tolerate, settings_.sourceField}),
      outputSystem_(settings_) {}

LayerMerge::~LayerMerge() = default;

void LayerMerge::Run() {
    if (*run_.stop)
        return;
    try {
        SetUp();
        if (!MergeOccurrences()) {
            // Stopped: nothing of the layer was written (its files come into being only when
            // it is saved whole), and it gets no row.
            observer_.LogLine("Zatrzymano sklejanie warstwy " + name_ + ": nie zapisano jej.");
            return;
        }
        Complete();
    } catch (const std::exception& e) {
        observer_.LogLine(kNotSaved);
        observer_.LogLine("Przyczyna: " + LayerFailureText(e) + ".");
        ++run_.failedLayers;
        DetachOutput();
        // Nothing of the layer landed: its row says so.
        part_.AddedCount = 0;
        part_.JoinedCount = 0;
        part_.TouchCount = 0;
        part_.OverlapCount = 0;
        part_.TouchPairs.clear();
        part_.OverlapPairs.clear();
        part_.PrjWritten = false;
        part_.ShpSaved = false;
        part_.MapHtml.clear();
    }
    run_.report->AddRows(part_.ComposeForLayer());
    run_.report->AddMapSection(part_.MapHtml);
    if (run_.parts != nullptr)
        run_.parts->push_back(std::move(part_));  // the merge is over: no copy of its section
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
    ProbeOutputDirectory(outputDir, outputBase_);

    // The spatial index serves the joining's search for neighbours; a merge without joining
    // has no use for it and would only pay for building it twice (here and in the save).
    // The layer lives in memory until its one save, so no file of it exists under its final
    // name before the layer is whole (a run stopped or killed before leaves nothing).
    run_.viewer->SetUseRTree(settings_.joinSimilar);
    std::unique_ptr<gis::GisLayerSHP> layer;
    gis::ShapefileStreamLayer* stream = nullptr;
    const std::string shp = WithSuffix(outputBase_, ".shp").string();
    if (!settings_.joinSimilar && PlainMergeStreamed()) {
        // Only the temporaries are written as the objects come: the Shapefile's own, or for a
        // GeoPackage spools read back into it at the save.
        const bool gpkg = settings_.outputFormat == OutputFormat::GeoPackage;
        auto streamed = std::make_unique<gis::ShapefileStreamLayer>();
        streamed->BuildStreamed(
            shp,
            [base = outputBase_](gis::ShapeType kind) {
                for (const CompanionKind& companion : kCompanionKinds) {
                    if (companion.kind == kind)
                        return WithSuffix(WithSuffix(base, companion.suffix), ".shp");
                }
                return fs::path();
            },
            gpkg ? WithSuffix(outputBase_, ".gpkg") : fs::path());
        stream = streamed.get();
        layer = std::move(streamed);
    } else {
        layer = std::make_unique<gis::GisLayerSHP>();
        layer->BuildUnsaved(shp, gis::EmptyExtent, gis::ShapeType::Unknown);
    }
    gis::GisLayerSHP* output = layer.get();
    run_.viewer->Add(std::move(layer));
    output_ = output;
    stream_ = stream;
    outputName_ = output_->Name();
    output_->SetUseRTree(settings_.joinSimilar);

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
    // What the occurrence may change, so that a failure part-way takes it all back: the
    // occurrence lands whole or not at all.
    const int lastUidBefore = output_->GetLastUid();
    std::vector<gis::GisFieldInfo> fieldsBefore;
    for (const auto& field : output_->Fields())
        fieldsBefore.push_back(*field);
    const std::optional<std::string> prjBefore = prjText_;
    const bool structureBefore = part_.StructureMatches;
    const std::string mappingsBefore = part_.FieldMappings;
    const std::optional<gis::ShapefileStreamLayer::Mark> streamBefore = StreamPosition();
    joining_.BeginOccurrence();
    std::unique_ptr<gis::GisLayerVector> source;
    try {
        ++part_.OccurrenceCount;
        anySelected_ = true;
        observer_.StepLayerProgress();
        ++run_.layerStepsTaken;
        // Opened ahead only when all of the opening below succeeded there.
        source = run_.sources != nullptr ? run_.sources->Take(layer_, k) : nullptr;
        const bool openedAhead = source != nullptr;
        if (!openedAhead)
            source = CreateSourceLayer(extension);
        part_.AppendSource(k, RelativeOccurrence(dir, settings_.mainDirectory, name_ + extension));
        observer_.LogLine(std::to_string(k) + ". " + dir);
        if (!source)
            throw std::runtime_error("brak czytnika plików " + extension);
        if (!openedAhead) {
            source->SetPath((fs::path(dir) / (name_ + extension)).string());
            source->Open();
        }
        run_.anyOccurrenceOpened = true;
        // A table shorter than the geometry would leave the later objects without their
        // attributes: the occurrence fails.
        if (auto* shp = dynamic_cast<gis::GisLayerSHP*>(source.get()); shp && !openedAhead)
            shp->CheckTableCoversRecords();

        std::error_code ec;
        const fs::path prj = gis::ResolveFileName(fs::path(dir) / (name_ + ".prj"));
        std::optional<std::string> ownPrj;
        if (fs::is_regular_file(prj, ec))
            prjText_ = ownPrj = ReadDefinitionFile(prj);
        // Its coordinates into the output system: the .prj's system, else the reader's
        // (a MIF CoordSys line).
        const OccurrencePlan plan = outputSystem_.Plan(
            ownPrj ? *ownPrj : (source->CS().IsKnown() ? source->CS().Definition() : std::string()),
            ownPrj);
        OccurrenceCopy copy{plan.transform, {}};
        if (settings_.sourceField) {
            // Before the reconciliation, so that the field is no difference of the structures.
            PrepareSourceField(*source);
            copy.source = SourceOfOccurrence(dir, settings_.mainDirectory, name_ + extension);
        }
        joining_.SetOccurrenceCopy(std::move(copy));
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
        addedTotal_ +=
            joining_.MergeSimilarShapes(*source, *output_, extension, k, observer_, *run_.stop);
        // What the reader recovered from or passed over, now that the whole occurrence landed.
        for (const std::string& line : source->ReadWarnings())
            observer_.LogLine(line);
        outputSystem_.Landed();
        if (outputSystem_.TargetPrj())
            prjText_ = outputSystem_.TargetPrj();
        else if (plan.kind == OccurrencePlan::Kind::Transform)
            prjText_ = prjBefore;  // its own .prj no longer describes its coordinates
        if (!plan.line.empty())
            observer_.LogLine(plan.line);
        if (plan.kind == OccurrencePlan::Kind::Unknown)
            ++untransformed_;
    } catch (const std::exception& e) {
        source.reset();
        output_->DiscardShapesAbove(lastUidBefore);
        RewindStream(streamBefore);
        output_->RestoreFields(fieldsBefore);
        joining_.UndoOccurrence(*output_);
        prjText_ = prjBefore;
        part_.StructureMatches = structureBefore;
        part_.FieldMappings = mappingsBefore;
        observer_.LogLine(kUnreadable);
        observer_.LogLine("Przyczyna: " + gis::FailureText(e) + ".");
        ++run_.failedOccurrences;
    }
}

void LayerMerge::Complete() {
    // The joining's searches are over: without its index the layer neither keeps it up to
    // date while the groups are united nor builds one in the save.
    output_->SetUseRTree(false);
    joining_.Finish(*output_);
    // The map is drawn from the joined layer in memory, all kinds of objects still in it; it
    // joins the report only once the layer is saved.
    std::vector<std::string> map;
    if (settings_.joinSimilar && (joining_.JoinedCount() > 0 || !joining_.TouchPairs().empty() ||
                                  !joining_.OverlapPairs().empty())) {
        map = MapSectionPieces(name_, *output_, MapPairsOf(joining_, settings_.touchCheck));
    }

    // Every file of the layer and of its companions is written under a temporary name and
    // renamed into place only when all are complete, the main .shp last.
    const std::string prj = prjText_ ? *prjText_ : output_->CS().TextForm() + "\r\n";
    gis::StagedFileSet staged;
    std::vector<Companion> companions;
    if (stream_ != nullptr) {
        if (settings_.outputFormat == OutputFormat::GeoPackage)
            SaveStreamedGeoPackage(staged, prj, companions);
        else
            SaveStreamed(staged, prj, companions);
    } else {
        companions = MoveOtherKindsToCompanions();
        if (settings_.outputFormat == OutputFormat::GeoPackage)
            SaveGeoPackage(staged, prj, companions);
        else
            SaveShapefiles(staged, prj, companions);
    }
    staged.Commit();
    DetachOutput();

    observer_.LogLine("Dodano " + std::to_string(addedTotal_) + " obiektów");
    for (const Companion& companion : companions)
        observer_.LogLine(companion.line);
    // Valid up to 4 GiB, but some readers stop at 2 GiB.
    for (const fs::path& file : gis::LargeLayerFiles(WithSuffix(outputBase_, ".shp")))
        observer_.LogLine(gis::LargeFileWarning(file));
    part_.AddedCount = addedTotal_;
    run_.untransformedOccurrences += untransformed_;
    part_.JoinedCount = joining_.JoinedCount();
    part_.TouchCount = joining_.TouchCount();
    part_.OverlapCount = joining_.OverlapCount();
    part_.TouchPairs = joining_.TouchPairs();
    part_.OverlapPairs = joining_.OverlapPairs();
    part_.PrjWritten = prjCopied();
    part_.ShpSaved = true;
    part_.MapHtml = std::move(map);
    // The layer's time runs to its files being in place.
    part_.Duration =
        FormatDuration(std::chrono::steady_clock::now() - layerStart_, settings_.timeSeparator);
    LogCompletion();
    observer_.LogLine("");
    layerMemory_.Clear();
}

std::vector<LayerMerge::Companion> LayerMerge::MoveOtherKindsToCompanions() {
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
    std::vector<Companion> companions;
    if (others.empty())
        return companions;
    const bool gpkg = settings_.outputFormat == OutputFormat::GeoPackage;
    for (const CompanionKind& kind : kCompanionKinds) {
        if (kind.kind == mainKind)
            continue;
        std::vector<int> uids;
        for (const int uid : others) {
            if (output_->GetShape(uid)->GetShapeType() == kind.kind)
                uids.push_back(uid);
        }
        if (uids.empty())
            continue;
        Companion companion;
        companion.name = outputBase_.filename().string() + kind.suffix;
        companion.layer = std::make_unique<gis::GisLayerSHP>();
        const fs::path base = WithSuffix(outputBase_, kind.suffix);
        companion.layer->BuildUnsaved(WithSuffix(base, ".shp").string(), gis::EmptyExtent,
                                      kind.kind);
        companion.layer->ImportStructure(*output_);
        for (const int uid : uids) {
            companion.layer->AddShape(output_->GetShape(uid), true);
            output_->Delete(uid);
        }
        companion.line = "Uwaga: obiekty rodzaju " + std::string(kind.description) + " (" +
                         std::to_string(uids.size()) + ") zapisano w " +
                         (gpkg ? "tabeli " + companion.name + " pliku " +
                                     outputBase_.filename().string() + ".gpkg"
                               : "warstwie " + companion.name);
        companions.push_back(std::move(companion));
    }
    return companions;
}

void LayerMerge::SaveShapefiles(gis::StagedFileSet& staged, const std::string& prj,
                                std::vector<Companion>& companions) {
    for (Companion& companion : companions) {
        staged.AddText(WithSuffix(outputBase_.parent_path() / companion.name, ".prj1"), prj);
        companion.layer->SaveStaged(staged, &prj);
    }
    staged.AddText(WithSuffix(outputBase_, ".prj1"), prj);
    output_->SaveStaged(staged, &prj);
}

void LayerMerge::SaveGeoPackage(gis::StagedFileSet& staged, const std::string& prj,
                                std::vector<Companion>& companions) {
    std::vector<gis::GpkgTable> tables;
    const auto add = [&](const std::string& name, gis::GisLayerVector* layer) {
        gis::GpkgTable& table = tables.emplace_back();
        table.name = name;
        table.layer = layer;
        table.prjText = prj;
    };
    add(outputBase_.filename().string(), output_);
    for (Companion& companion : companions)
        add(companion.name, companion.layer.get());
    WriteGeoPackageTables(staged, tables);
}

void LayerMerge::SaveStreamedGeoPackage(gis::StagedFileSet& staged, const std::string& prj,
                                        std::vector<Companion>& companions) {
    // The tables read their objects back from the stream's spools, which stay temporaries.
    const auto table = [&](const std::string& name, gis::GisLayerSHP* layer, gis::ShapeType kind,
                           gis::GisLayerSHP* companionLayer) {
        gis::GpkgTable t;
        t.name = name;
        t.layer = layer;
        t.prjText = prj;
        t.objects = [stream = stream_, kind,
                     companionLayer](const std::function<bool(const gis::GisShape&)>& each) {
            return stream->EachObject(kind, companionLayer, each);
        };
        t.count = stream_->ObjectCount(kind);
        return t;
    };
    std::vector<gis::GpkgTable> tables;
    tables.push_back(
        table(outputBase_.filename().string(), output_, gis::ShapeType::Unknown, nullptr));
    for (const CompanionKind& kind : kCompanionKinds) {
        const std::size_t count = stream_->ObjectCount(kind.kind);
        if (kind.kind == stream_->MainKind() || count == 0)
            continue;
        Companion& companion = companions.emplace_back();
        companion.name = outputBase_.filename().string() + kind.suffix;
        companion.line = "Uwaga: obiekty rodzaju " + std::string(kind.description) + " (" +
                         std::to_string(count) + ") zapisano w tabeli " + companion.name +
                         " pliku " + outputBase_.filename().string() + ".gpkg";
        companion.layer = stream_->CompanionLayer(kind.kind);
        tables.push_back(
            table(companion.name, companion.layer.get(), kind.kind, companion.layer.get()));
    }
    WriteGeoPackageTables(staged, tables);
}

void LayerMerge::WriteGeoPackageTables(gis::StagedFileSet& staged,
                                       std::vector<gis::GpkgTable>& tables) {
    const fs::path file = WithSuffix(outputBase_, ".gpkg");
    std::error_code ec;
    if (fs::exists(gis::ResolveFileName(file), ec))
        throw gis::GisException(gis::GisError::FileExists, file.string());
    // The system's EPSG code, where PROJ knows the definition, becomes its srs_id.
    int epsg = 0;
    if (prjText_) {
        if (const auto system = gis::CoordinateSystem::FromWkt(*prjText_)) {
            if (const auto identified = system->IdentifyEpsg())
                epsg = identified->Code;
        }
    }
    for (gis::GpkgTable& table : tables)
        table.epsg = epsg;
    if (!gis::WriteGeoPackage(file, tables, staged))
        throw gis::GisException(gis::GisError::LayerNotSaved, file.string());
}

void LayerMerge::SaveStreamed(gis::StagedFileSet& staged, const std::string& prj,
                              std::vector<Companion>& companions) {
    for (const CompanionKind& kind : kCompanionKinds) {
        const int count = stream_->CompanionCount(kind.kind);
        if (kind.kind == stream_->MainKind() || count == 0)
            continue;
        Companion companion;
        companion.name = outputBase_.filename().string() + kind.suffix;
        companion.line = "Uwaga: obiekty rodzaju " + std::string(kind.description) + " (" +
                         std::to_string(count) + ") zapisano w warstwie " + companion.name;
        staged.AddText(WithSuffix(outputBase_.parent_path() / companion.name, ".prj1"), prj);
        stream_->SaveCompanionStaged(kind.kind, staged, &prj);
        companions.push_back(std::move(companion));
    }
    staged.AddText(WithSuffix(outputBase_, ".prj1"), prj);
    stream_->SaveStreamedStaged(staged, &prj);
}

std::optional<gis::ShapefileStreamLayer::Mark> LayerMerge::StreamPosition() const {
    if (stream_ == nullptr)
        return std::nullopt;
    return stream_->Position();
}

void LayerMerge::RewindStream(const std::optional<gis::ShapefileStreamLayer::Mark>& mark) {
    if (stream_ != nullptr && mark)
        stream_->Rewind(*mark);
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
    if (!prjCopied())
        observer_.LogLine("Nie utworzono pliku prj");
    observer_.LogLine(
        "Czas trwania sklejania " +
        FormatDuration(std::chrono::steady_clock::now() - layerStart_, settings_.timeSeparator));
}

void LayerMerge::DetachOutput() {
    if (output_ == nullptr)
        return;
    output_ = nullptr;
    stream_ = nullptr;
    try {
        run_.viewer->Delete(outputName_);
    } catch (const std::exception&) {
        // Not attached (the set-up failed before): nothing to release.
    }
}

}  // namespace trasolit
