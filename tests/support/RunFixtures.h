#pragma once

#include <filesystem>
#include <memory>

#include "merge/MergeSettings.h"
#include "selection/DirectoryFilter.h"
#include "selection/SourceScan.h"

// The start of a run as the window makes it, for tests of the runs. Header only: the tests that
// include it link the selection and merge libraries; the other tests need not.
namespace test_support {

// The run catalogue of the whole tree under `source`: Shapefiles and MIF files at every depth,
// every directory and layer name chosen.
inline std::shared_ptr<trasolit::DirectoryFilter> WholeTreeCatalogue(
    const std::filesystem::path& source) {
    trasolit::SourceScan scan;
    scan.Run(source, trasolit::ScanExtensionsFor(true, true, false), trasolit::kWholeTreeDepth);
    return std::make_shared<trasolit::DirectoryFilter>(
        trasolit::CompileCatalogue(source, scan.ScanExtensions(), scan.ScanDepth(),
                                   scan.UniqueDirectoryNames(), scan.UniqueLayerNames()));
}

// The settings of a merge of `catalogue` over `source` into `runDirectory` (made when missing):
// directories and layers keep their names, and the run starts at 2026-12-21 14:05:09. The field
// mode, joining and the report's opening are left at their defaults.
inline trasolit::MergeSettings MergeSettingsFor(
    std::shared_ptr<const trasolit::DirectoryFilter> catalogue, const std::filesystem::path& source,
    const std::filesystem::path& runDirectory) {
    trasolit::MergeSettings settings;
    settings.selectedFileCount = catalogue->SelectedFileCount();
    settings.catalogue = std::move(catalogue);
    settings.mainDirectory = source.string();
    settings.runDirectory = runDirectory;
    settings.newLayerName = "[Oryginalna]";
    settings.newDirName = "[Oryginalna]";
    settings.dateText = "2026-12-21";
    settings.timeText = "14:05:09";
    settings.startText = "2026-12-21 14:05:09";
    std::filesystem::create_directories(runDirectory);
    return settings;
}

}  // namespace test_support
