/*
 * Reads the coordinate-system definitions of the taken Shapefile and MIF occurrences, names each
 * one and builds an HTML page showing where they agree. Start has to run before ScanDirsForPrjs,
 * because it creates the staged file that the scan commits at its end; without it no page is
 * written. CheckPrj handles one layer in two passes, one per format: each text goes from its
 * reader to LookUpName and, when the texts differ, through AllEquivalent to SystemOf. The maps
 * keyed by text last for the whole object, so a definition met again in another layer keeps its
 * name and is not parsed again.
 */
#include "coordcheck/CoordinateCheck.h"

#include <cerrno>
#include <ctime>
#include <fstream>
#include <system_error>

#include "gis/core/CodePage.h"
#include "gis/core/FileNames.h"
#include "gis/core/GisException.h"
#include "gis/core/StagedFiles.h"
#include "gis/core/SystemErrorText.h"
#include "gis/core/TextCompare.h"

namespace fs = std::filesystem;

namespace trasolit {

namespace {

constexpr const char* kTake = "T";

// A definition file's text: its lines joined without line breaks, decoded to UTF-8.
std::string DefinitionFromBytes(std::string bytes) {
    // Breaks are dropped with nothing put in their place, so a definition wrapped over several
    // lines equals the same one on a single line. Spaces and tabs stay, so files that differ in
    // indentation still differ in text.
    std::erase(bytes, '\r');
    std::erase(bytes, '\n');
    return gis::DecodeFromCodePage(bytes, gis::DefaultFileCodePage);
}

std::string FirstWord(const std::string& line) {
    // For "  CoordSys Earth" start is 2 and end is 10, which gives "CoordSys". A blank line gives
    // an empty word, and a word that runs to the end of the line is taken whole.
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return {};
    const size_t end = line.find_first_of(" \t", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The extension a pass examines, ignoring case: files named in capitals come from the same
// software as the others.
bool HasExtension(const std::string& extension, const char* wanted) {
    return gis::EqualsIgnoreCaseAscii(extension, wanted);
}

}  // namespace

std::string PrjDefinitionText(const fs::path& prjFile, std::string* failure) {
    if (failure != nullptr)
        failure->clear();
    std::string bytes;
    // Cleared first so that an error left by an earlier call is not reported as this file's; EIO
    // stands in when the failed read sets no errno.
    errno = 0;
    if (!gis::ReadWholeFile(prjFile, bytes)) {
        if (failure != nullptr)
            *failure = gis::SystemErrorText(errno != 0 ? errno : EIO);
        return {};
    }
    return DefinitionFromBytes(std::move(bytes));
}

std::string MifDefinitionText(const fs::path& mifFile, std::string* failure) {
    if (failure != nullptr)
        failure->clear();
    errno = 0;
    std::ifstream in(mifFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // The stream is binary, so a CRLF file leaves its '\r' here. Kept, it would make the same
        // CoordSys line differ between files with different line endings.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string word = FirstWord(line);
        // Ends the search at the header, so the file's data is not read through. The failure text
        // stays empty here, which is how the caller tells "no CoordSys line" from "could not be
        // read".
        if (gis::EqualsIgnoreCaseAscii(word, "Columns") || gis::EqualsIgnoreCaseAscii(word, "Data"))
            return {};
        if (gis::EqualsIgnoreCaseAscii(word, "CoordSys"))
            return gis::DecodeFromCodePage(line, gis::DefaultFileCodePage);
    }
    // The header ran to the end of the file, or the file would not open or read.
    if ((!in.is_open() || in.bad()) && failure != nullptr)
        *failure = gis::SystemErrorText(errno != 0 ? errno : EIO);
    return {};
}

std::string CheckStartTime(std::chrono::system_clock::time_point when,
                           const std::string& timeSeparator) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    const auto two = [](int v) {
        char text[4];
        std::snprintf(text, sizeof text, "%02d", v);
        return std::string(text);
    };
    return std::string(date) + " " + two(local.tm_hour) + timeSeparator + two(local.tm_min) +
           timeSeparator + two(local.tm_sec);
}

CoordinateCheck::CoordinateCheck(CoordinateCheckSettings settings, KnownSystems known)
    : settings_(std::move(settings)), known_(std::move(known)) {
    const auto& systems = known_.Systems();
    // The keys get the same line joining and decoding as the .prj files read later, plus the case
    // folding LookUpName applies. Changing one side alone would stop catalogue systems from being
    // recognised.
    for (size_t j = 0; j < systems.size(); ++j) {
        // The first of equal texts names the system.
        knownByText_.emplace(gis::FoldCaseLocale(DefinitionFromBytes(systems[j].Text)), j);
    }
    report_.StartTime = settings_.startTime;
    report_.SourceDirectory = settings_.mainDirectory;
}

fs::path CoordinateCheck::ReportPath() const {
    return settings_.runDirectory / "raport_prjs.html";
}

void CoordinateCheck::Start(RunObserver& observer) {
    observer.SetLayerProgressMaximum(settings_.catalogue ? settings_.catalogue->SelectedFileCount()
                                                         : 0);
    observer.LogLine("---------- Analizowanie układów rozpoczęte ----------");
    observer.LogLine("");
    try {
        // Creating the file now makes a run directory that cannot be written to fail before any
        // layer is examined.
        file_ = std::make_unique<gis::StagedFile>(ReportPath());
    } catch (const gis::GisException& e) {
        throw ReportFileError("Nie można utworzyć pliku \"" + ReportPath().string() +
                              "\": " + gis::SystemErrorText(static_cast<int>(e.Number())));
    }
}

void CoordinateCheck::ScanDirsForPrjs(RunObserver& observer, const std::atomic<bool>& stop) {
    if (settings_.catalogue) {
        const DirectoryFilter& catalogue = *settings_.catalogue;
        for (int i = 0; i < catalogue.LayerCount(); ++i) {
            if (stop)
                break;
            if (catalogue.Entries[static_cast<size_t>(i)][0] == kTake)
                CheckPrj(i, observer, stop);
        }
    }
    // Reached after a stop as well, so the page then holds the layers finished until that point.
    // With no catalogue the page is still written, just without layer rows.
    if (file_) {
        // Whole or absent: the page is written under a temporary name and renamed into place.
        const std::vector<std::string> failure = CommitReportPage(*file_, report_.GetHtml());
        reportWritten_ = failure.empty();
        for (const std::string& line : failure)
            observer.LogLine(line);
        file_.reset();
    }
    observer.LogLine("");
    if (missingOccurrences_ > 0) {
        // The report's rows then say "Brak prj" or an unknown system for files that are gone.
        observer.LogLine("Uwaga: nie odczytano " + std::to_string(missingOccurrences_) +
                         " wystąpień warstw (brak katalogu lub pliku). Raport nie opisuje ich "
                         "układów.");
    }
    observer.LogLine("---------- Analizowanie układów zakończone ----------");
    if (settings_.openReport && reportWritten_)
        observer.OpenFile(ReportPath());
    observer.SetRunButtons(false, true);
    if (stop)
        observer.RunStopped();
}

void CoordinateCheck::CheckPrj(int i, RunObserver& observer, const std::atomic<bool>& stop) {
    if (stop)
        return;
    const DirectoryFilter& catalogue = *settings_.catalogue;
    const auto layer = static_cast<size_t>(i);
    const std::string& name = catalogue.Names[layer];
    const auto& entries = catalogue.Entries[layer];
    const auto& checks = catalogue.Checks[layer];
    const auto& extensions = catalogue.Extensions[layer];
    // Slot 0 of entries is the layer's own take mark, so the directories are 1 to n. The checks
    // share that numbering, while extensions start at 0: directory 1 goes with checks[1] and
    // extensions[0].
    const size_t n = entries.size() - 1;

    CoordinatePartReport part;
    part.LayerName = name;

    // Shapefiles first: every taken occurrence moves the bar here, whatever its format.
    const std::string* previous = nullptr;
    std::string previousText;
    std::vector<std::string> texts;  // of the format in hand, for the equivalence
    for (size_t k = 1; k <= n; ++k) {
        if (checks[k] != kTake)
            continue;
        // Leaving here drops the layer entirely, since its rows are added only after both passes;
        // the page never shows a half-examined layer. Occurrences already counted as missing or
        // failed stay counted.
        if (stop)
            return;
        observer.StepLayerProgress();
        if (!HasExtension(extensions[k - 1], ".shp"))
            continue;
        ++part.ShpCount;
        observer.LogLine(entries[k]);
        // A missing .shp does not end the step: its .prj may still be there and is examined all
        // the same. The flag gathers both kinds of error, so one occurrence adds at most 1 to
        // failedOccurrences_.
        bool failed = !OccurrenceIsThere(entries[k], name, extensions[k - 1], observer);
        part.Files.push_back(RelativeFile(entries[k], name, ".shp"));
        // Files, ShpSystems and MifSystems grow together, one element per occurrence, with an
        // empty one for the other format. Each path through the loop must keep this, or names
        // would slip to other files.
        part.MifSystems.emplace_back();
        const fs::path prj = gis::ResolveFileName(fs::path(entries[k]) / (name + ".prj"));
        std::error_code ec;
        // An absent .prj is not an error in itself and takes no part in the comparison. One that
        // exists but cannot be read does take part, with an empty text.
        if (!fs::is_regular_file(prj, ec)) {
            failedOccurrences_ += failed ? 1 : 0;
            part.ShpSystems.emplace_back("Brak prj");
            continue;
        }
        const std::string text = DefinitionText(prj, observer, &PrjDefinitionText, failed);
        failedOccurrences_ += failed ? 1 : 0;
        // Comparing neighbours is enough, because the flag is not set back: for texts A, B, B the
        // second clears it and the third leaves it cleared. The pointer only tells whether there
        // was an earlier text.
        if (previous != nullptr && previousText != text)
            part.ShpIdentical = false;
        previousText = text;
        previous = &previousText;
        part.ShpSystems.push_back(LookUpName(text));
        texts.push_back(text);
    }
    // The costlier comparison of parsed systems runs only when the texts differ.
    part.ShpEquivalent = !part.ShpIdentical && AllEquivalent(texts);

    // Without this reset the first MIF text would be compared with the last Shapefile text, and
    // the equivalence test would mix the two formats.
    previous = nullptr;
    texts.clear();
    for (size_t k = 1; k <= n; ++k) {
        if (checks[k] != kTake)
            continue;
        if (stop)
            return;
        if (!HasExtension(extensions[k - 1], ".mif"))
            continue;
        ++part.MifCount;
        observer.LogLine(entries[k]);
        const fs::path mif =
            gis::ResolveFileName(fs::path(entries[k]) / (name + extensions[k - 1]));
        bool failed = !OccurrenceIsThere(entries[k], name, extensions[k - 1], observer);
        // A missing MIF file is not opened, which avoids a second log line for it. Its empty text
        // still enters the comparison, unlike a missing .prj.
        const std::string text =
            failed ? std::string() : DefinitionText(mif, observer, &MifDefinitionText, failed);
        failedOccurrences_ += failed ? 1 : 0;
        if (previous != nullptr && previousText != text)
            part.MifIdentical = false;
        previousText = text;
        previous = &previousText;
        part.Files.push_back(RelativeFile(entries[k], name, ".mif"));
        part.ShpSystems.emplace_back();
        part.MifSystems.push_back(LookUpName(text));
        texts.push_back(text);
    }
    part.MifEquivalent = !part.MifIdentical && AllEquivalent(texts);
    // The rows must be made before the part is moved into parts_.
    report_.AddRows(part.GetHtml());
    parts_.push_back(std::move(part));
}

bool CoordinateCheck::OccurrenceIsThere(const std::string& directory, const std::string& name,
                                        const std::string& extension, RunObserver& observer) {
    std::error_code ec;
    // The directory is tested first so that a lost directory gives one message, not a second about
    // the file in it. The error_code overloads turn a failing query into "not there" instead of an
    // exception.
    if (!fs::is_directory(directory, ec)) {
        observer.LogLine("Błąd: brak katalogu \"" + directory + "\"");
    } else if (const fs::path file = gis::ResolveFileName(fs::path(directory) / (name + extension));
               !fs::is_regular_file(file, ec)) {
        observer.LogLine("Błąd: brak pliku \"" + file.string() + "\"");
    } else {
        return true;
    }
    ++missingOccurrences_;
    return false;
}

std::string CoordinateCheck::DefinitionText(const fs::path& file, RunObserver& observer,
                                            std::string (*read)(const fs::path&, std::string*),
                                            bool& failed) {
    std::string failure;
    std::string text = read(file, &failure);
    if (!failure.empty()) {
        observer.LogLine("Błąd: nie można odczytać pliku \"" + file.string() + "\": " + failure);
        // Only ever set, so that an error the caller has already noted survives a successful read.
        failed = true;
    }
    return text;
}

std::string CoordinateCheck::LookUpName(const std::string& text) {
    const std::string folded = gis::FoldCaseLocale(text);
    // Texts that differ only in case share one entry, so an unknown system keeps its number
    // wherever it recurs. The catalogue's name is preferred to PROJ's for a text met for the first
    // time.
    const auto met = metByText_.find(folded);
    if (met != metByText_.end())
        return report_.SystemNames[met->second];
    std::string systemName;
    const auto known = knownByText_.find(folded);
    if (known != knownByText_.end()) {
        systemName = known_.Systems()[known->second].Name;
    } else if (const gis::CoordinateSystem* crs = SystemOf(text);
               const auto found = crs != nullptr ? crs->IdentifyEpsg() : std::nullopt) {
        systemName = found->Label();
    } else {
        ++report_.UnknownCount;
        systemName = "Nieznany Układ (" + std::to_string(report_.UnknownCount) + ")";
    }
    // The size is taken before the push, which makes it the index of the name about to be added.
    // SystemNames and SystemTexts must stay in step.
    metByText_.emplace(folded, report_.SystemNames.size());
    report_.SystemNames.push_back(systemName);
    report_.SystemTexts.push_back(text);
    return systemName;
}

const gis::CoordinateSystem* CoordinateCheck::SystemOf(const std::string& text) {
    auto at = systemsByText_.find(text);
    if (at == systemsByText_.end()) {
        std::optional<gis::CoordinateSystem> crs = gis::CoordinateSystem::FromWkt(text);
        if (!crs) {
            const auto known = knownByText_.find(gis::FoldCaseLocale(text));
            if (known != knownByText_.end() && known_.Systems()[known->second].Epsg > 0)
                crs = gis::CoordinateSystem::FromEpsg(known_.Systems()[known->second].Epsg);
        }
        // A text that defines no system is stored too, as an empty optional, so it is not tried
        // again.
        at = systemsByText_.emplace(text, std::move(crs)).first;
    }
    return at->second ? &*at->second : nullptr;
}

bool CoordinateCheck::AllEquivalent(const std::vector<std::string>& texts) {
    if (texts.empty())
        return false;
    // This pointer stays valid while the loop below adds entries, because an unordered_map does
    // not move its elements when it rehashes.
    const gis::CoordinateSystem* first = SystemOf(texts.front());
    if (first == nullptr)
        return false;
    // Each differing text is compared with the first one only, not with every other; a single text
    // without a system makes the answer false.
    for (const std::string& text : texts) {
        if (text == texts.front())
            continue;
        const gis::CoordinateSystem* other = SystemOf(text);
        if (other == nullptr || !first->IsEquivalentTo(*other))
            return false;
    }
    return true;
}

std::string CoordinateCheck::RelativeFile(const std::string& directory, const std::string& name,
                                          const char* extension) const {
    std::string relative = directory;
    const std::string& main = settings_.mainDirectory;
    // With main "/Data", directory "/data/roads" and name "a", the match at 0 removes five
    // characters and the result is "/roads/a.shp". With no match the directory stays whole.
    if (!main.empty()) {
        const size_t at = gis::UpperAscii(relative).find(gis::UpperAscii(main));
        if (at != std::string::npos)
            relative.erase(at, main.size());
    }
    return relative + static_cast<char>(fs::path::preferred_separator) + name + extension;
}

}  // namespace trasolit
