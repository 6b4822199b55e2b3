#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "selection/DirectoryFilter.h"
#include "selection/NamingRules.h"

// Everything a merge run reads from the window, captured once at the run start.
namespace trasolit {

// The three ways of bringing differently named fields together ("Łączenie pól").
enum class FieldMergeMode {
    AddNewFields,  // "Dodawaj nieistniejące pola": missing fields are added by the copy
    RunWizard,     // the field-merge wizard pairs the fields
    CopyByRule,    // the rules of FieldRules pair the fields
};

// The format of the output layers ("Format wyniku").
enum class OutputFormat {
    Shapefile,   // <layer>.shp with its companions, each kind of object a layer of its own
    GeoPackage,  // <layer>.gpkg, the companions further tables of the same file
};

// "Układ wynikowy": the coordinate system the output's objects are brought into.
enum class OutputSystemMode {
    Unchanged,        // "Bez przeliczania": coordinates as read, the output's .prj as today
    FirstOccurrence,  // "Układ pierwszego wystąpienia": the first landed known system's
    Chosen,           // a system of the catalogue (`outputSystem`)
};

// A system of the catalogue "polska_uklady/" as the merge needs it: its name, the definition
// text its file holds (ESRI WKT for the Shapefile entries, a CoordSys line for the MIF ones) and
// its EPSG code (0: none).
struct CatalogueSystem {
    std::string name;
    std::string text;
    int epsg = 0;
};

struct MergeSettings {
    std::shared_ptr<const DirectoryFilter> catalogue;  // held unchanged for the whole run
    std::string mainDirectory;                         // the source directory's text
    std::filesystem::path runDirectory;                // prepared by the common start
    std::string newLayerName;                          // the output layer name pattern
    std::string newDirName;                            // the output directory name pattern
    std::string dateText;                              // DateText
    std::string timeText;                              // TimeText
    std::string startText;  // RunStart as "yyyy-mm-dd hh:nn:ss", taken by the window at the start
    std::string timeSeparator = ":";  // the regional one, for durations
    int selectedFileCount = 0;
    bool joinSimilar = false;        // JoinSimilarCheck
    bool touchCheck = false;         // TouchCheck
    bool intersectionCheck = false;  // IntersectionCheck
    bool tolerate = true;            // tolerateCheck
    bool openReport = true;          // OpenRaportCheck
    FieldMergeMode fieldMode = FieldMergeMode::RunWizard;
    OutputFormat outputFormat = OutputFormat::Shapefile;
    std::vector<FieldRule> ruleList;  // RuleList
    OutputSystemMode outputSystemMode = OutputSystemMode::Unchanged;
    CatalogueSystem outputSystem;  // the chosen system (OutputSystemMode::Chosen)
    // The catalogue, for naming the systems met and reading MIF CoordSys lines (by their EPSG
    // codes); needed only when coordinates are brought into one system.
    std::vector<CatalogueSystem> knownSystems;
    bool sourceField = false;  // "Zapisz źródło obiektów": the field ZRODLO
};

}  // namespace trasolit
