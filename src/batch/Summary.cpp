/*
 * Turns the results of a merge or a coordinate check into text, either an aligned table for people
 * or JSON for scripts. The table functions build rows of strings, add a totals row at the end and
 * leave the layout to RenderTable. The JSON functions start from the same unclosed head, append
 * their own fields and the list of layers, then close the object. Nothing is written to a file or
 * stream here, and no state is kept between calls: each function returns its text to the caller.
 */
#include "batch/Summary.h"

#include "gis/core/CodePage.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace trasolit::batch {

namespace {

// Columns are measured in code points, so that Polish names line up.
size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (const char c : text) {
        // Counts every byte except UTF-8 continuation bytes, which have the form 10xxxxxx. "Błędy"
        // takes 7 bytes but counts as 5.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++width;
    }
    return width;
}

// Names are aligned left; the default is right, which suits numbers.
struct Column {
    std::string heading;
    bool left = false;
};

// Expects the totals as the last row. A row shorter than `columns` is filled with blank cells, and
// cells beyond the last column are ignored.
std::string RenderTable(const std::vector<Column>& columns,
                        const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const Column& column : columns)
        widths.push_back(DisplayWidth(column.heading));
    // Every cell must be measured before any line is built, because a wide value in the last row
    // also moves the columns above it.
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
    const auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (size_t c = 0; c < columns.size(); ++c) {
            const std::string& cell = c < cells.size() ? cells[c] : std::string();
            // Cannot go below zero, since each width is the largest found over the heading and all
            // cells of that column. Padding is counted in code points as well; counting bytes
            // would push rows with Polish letters out of line.
            const std::string pad(widths[c] - DisplayWidth(cell), ' ');
            if (c > 0)
                text += "  ";
            text += columns[c].left ? cell + pad : pad + cell;
        }
        // Drops the blanks left by an empty last cell or by a last column aligned left.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text + "\n";
    };
    std::vector<std::string> headings;
    size_t total = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
        headings.push_back(columns[c].heading);
        // Two blanks stand between columns but not before the first, so widths 7, 3 and 4 give a
        // rule of 7 + 5 + 6 = 18 characters.
        total += widths[c] + (c > 0 ? 2 : 0);
    }
    std::string text = line(headings) + std::string(total, '-') + "\n";
    // When there is only one row, as in a summary of no layers, it gets no second rule, because
    // the heading's own rule is directly above it.
    for (size_t r = 0; r < rows.size(); ++r) {
        // The totals, the last row, under a rule of their own.
        if (r + 1 == rows.size() && rows.size() > 1)
            text += std::string(total, '-') + "\n";
        text += line(rows[r]);
    }
    return text;
}

std::string YesNo(bool value) {
    return value ? "tak" : "nie";
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    // The C library's locale may write a decimal comma; the table keeps it, as a person reads it.
    return text;
}

// std::to_chars ignores the locale and writes the shortest text that reads back as the same value,
// so 12.5 stays "12.5" where printf could write "12,5" and break the JSON.
std::string JsonNumber(double value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : "0";
}

std::string JsonBool(bool value) {
    return value ? "true" : "false";
}

// Returns an object still open and without a trailing comma. The caller must begin its next field
// with a comma and write the closing brace itself.
std::string RunJsonHead(const RunSummary& run) {
    return "{\n  \"command\": " + JsonString(run.command) +
           ",\n  \"source\": " + JsonString(run.source) +
           ",\n  \"output\": " + JsonString(run.output) +
           ",\n  \"runDirectory\": " + JsonString(run.runDirectory) +
           ",\n  \"report\": " + JsonString(run.report) +
           ",\n  \"reportWritten\": " + JsonBool(run.reportWritten) +
           ",\n  \"jobs\": " + std::to_string(run.jobs) +
           ",\n  \"status\": " + std::to_string(run.status) +
           ",\n  \"stopped\": " + JsonBool(run.stopped) +
           ",\n  \"failedOccurrences\": " + std::to_string(run.failedOccurrences) +
           ",\n  \"failedLayers\": " + std::to_string(run.failedLayers) +
           ",\n  \"unreadableDirectories\": " + std::to_string(run.unreadableDirectories) +
           ",\n  \"seconds\": " + JsonNumber(run.seconds);
}

}  // namespace

std::string JsonString(const std::string& raw) {
    // JSON is UTF-8: a name from a Windows tree whose bytes are not is given as the Windows-1250
    // characters those bytes are.
    const std::string text = gis::Utf8FromMixed(raw);
    std::string out = "\"";
    for (const char c : text) {
        // char may be signed, and then a UTF-8 byte such as 0xC5 would be negative and pass the
        // test for control characters below.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", u);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string MergeSummaryTable(const std::vector<LayerResult>& layers) {
    // Shorter headings than the report's where those are long: the table stays about 90
    // characters wide.
    const std::vector<Column> columns = {
        {"Warstwa", true}, {"Wystąpienia"}, {"Dodano"}, {"Sklejono"}, {"Stykanie"},
        {"Nachodzenie"},   {".prj"},        {".shp"},   {"Błędy"},    {"Czas"},
    };
    std::vector<std::vector<std::string>> rows;
    long long occurrences = 0, added = 0, joined = 0, touching = 0, overlapping = 0;
    int prj = 0, shp = 0, failed = 0;
    double seconds = 0;
    for (const LayerResult& layer : layers) {
        const MergePartReport& p = layer.part;
        // One column shows both kinds of failure: 2 failed occurrences and 1 failed layer appear
        // as 3. The JSON gives them separately.
        const int layerFailed = layer.failedOccurrences + layer.failedLayers;
        // A name a stop interrupted has no row in the report: its zeros are no result.
        const std::string name = layer.hasRow ? layer.name : layer.name + " (przerwano)";
        rows.push_back({name, std::to_string(p.OccurrenceCount), std::to_string(p.AddedCount),
                        std::to_string(p.JoinedCount), std::to_string(p.TouchCount),
                        std::to_string(p.OverlapCount), YesNo(p.PrjWritten), YesNo(p.ShpSaved),
                        std::to_string(layerFailed), Seconds(layer.seconds)});
        occurrences += p.OccurrenceCount;
        added += p.AddedCount;
        joined += p.JoinedCount;
        touching += p.TouchCount;
        overlapping += p.OverlapCount;
        // For the two yes-or-no columns the total is the number of layers that say "tak".
        prj += p.PrjWritten ? 1 : 0;
        shp += p.ShpSaved ? 1 : 0;
        failed += layerFailed;
        // Adds up the time of each layer, not the time that passed: two layers of 10 s merged side
        // by side give 20 s here. The time of the whole run is in RunSummary and goes into the
        // JSON only.
        seconds += layer.seconds;
    }
    // The number in brackets counts every layer in the list, interrupted ones included. The cells
    // must keep the order of `columns`, as they are matched by position alone.
    rows.push_back({"Razem (" + std::to_string(layers.size()) + ")", std::to_string(occurrences),
                    std::to_string(added), std::to_string(joined), std::to_string(touching),
                    std::to_string(overlapping), std::to_string(prj), std::to_string(shp),
                    std::to_string(failed), Seconds(seconds)});
    return RenderTable(columns, rows);
}

// Unlike the table, this writes no totals row; sums over the run come from the fields of `run` and
// are not worked out from `layers`.
std::string MergeSummaryJson(const RunSummary& run, const std::vector<LayerResult>& layers) {
    std::string text = RunJsonHead(run) + ",\n  \"untransformedOccurrences\": " +
                       std::to_string(run.untransformedOccurrences) + ",\n  \"layers\": [";
    for (size_t i = 0; i < layers.size(); ++i) {
        const LayerResult& layer = layers[i];
        const MergePartReport& p = layer.part;
        // The comma goes before every entry but the first, so none is left hanging before the
        // closing bracket. Wrapping it in std::string is what lets the literals after it be joined
        // with +.
        text +=
            std::string(i > 0 ? "," : "") + "\n    {\"name\": " + JsonString(layer.name) +
            ", \"occurrences\": " + std::to_string(p.OccurrenceCount) +
            ", \"added\": " + std::to_string(p.AddedCount) +
            ", \"joined\": " + std::to_string(p.JoinedCount) +
            ", \"touching\": " + std::to_string(p.TouchCount) +
            ", \"overlapping\": " + std::to_string(p.OverlapCount) +
            ", \"prj\": " + JsonBool(p.PrjWritten) + ", \"shp\": " + JsonBool(p.ShpSaved) +
            ", \"failedOccurrences\": " + std::to_string(layer.failedOccurrences) +
            ", \"untransformedOccurrences\": " + std::to_string(layer.untransformedOccurrences) +
            ", \"failed\": " + JsonBool(layer.failedLayers > 0) +
            ", \"stopped\": " + JsonBool(!layer.hasRow) +
            ", \"seconds\": " + JsonNumber(layer.seconds) + "}";
    }
    // With no layers the bracket closes on the same line, giving "layers": [], otherwise on a line
    // of its own.
    return text + (layers.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

std::string CheckSummaryTable(const std::vector<CoordinatePartReport>& layers) {
    const std::vector<Column> columns = {
        {"Warstwa", true}, {"SHP"}, {"Układy SHP"}, {"MIF"}, {"Układy MIF"},
    };
    std::vector<std::vector<std::string>> rows;
    int shp = 0, mif = 0, differ = 0;
    // Identical is tested first, so a layer with both flags set reads "identyczne"; "różne" needs
    // both to be false.
    const auto systems = [](bool identical, bool equivalent) {
        return identical ? "identyczne" : equivalent ? "równoważne" : "różne";
    };
    for (const CoordinatePartReport& layer : layers) {
        // The words come from the flags alone, whatever the count beside them.
        rows.push_back({layer.LayerName, std::to_string(layer.ShpCount),
                        systems(layer.ShpIdentical, layer.ShpEquivalent),
                        std::to_string(layer.MifCount),
                        systems(layer.MifIdentical, layer.MifEquivalent)});
        shp += layer.ShpCount;
        mif += layer.MifCount;
        // Counts layers, not formats: one whose SHP and MIF definitions both differ adds 1, not 2.
        differ += ((!layer.ShpIdentical && !layer.ShpEquivalent) ||
                   (!layer.MifIdentical && !layer.MifEquivalent))
                      ? 1
                      : 0;
    }
    // Under the systems: the layers whose definitions differ.
    rows.push_back({"Razem (" + std::to_string(layers.size()) + ")", std::to_string(shp),
                    "różne: " + std::to_string(differ), std::to_string(mif), ""});
    return RenderTable(columns, rows);
}

std::string CheckSummaryJson(const RunSummary& run,
                             const std::vector<CoordinatePartReport>& layers) {
    std::string text = RunJsonHead(run) + ",\n  \"layers\": [";
    for (size_t i = 0; i < layers.size(); ++i) {
        const CoordinatePartReport& layer = layers[i];
        text += std::string(i > 0 ? "," : "") + "\n    {\"name\": " + JsonString(layer.LayerName) +
                ", \"shp\": " + std::to_string(layer.ShpCount) +
                ", \"shpIdentical\": " + JsonBool(layer.ShpIdentical) +
                ", \"shpEquivalent\": " + JsonBool(layer.ShpEquivalent) +
                ", \"mif\": " + std::to_string(layer.MifCount) +
                ", \"mifIdentical\": " + JsonBool(layer.MifIdentical) +
                ", \"mifEquivalent\": " + JsonBool(layer.MifEquivalent) + ", \"systems\": [";
        // The three lists are matched by index, and the bounds checks allow the system lists to be
        // shorter than `Files`.
        for (size_t j = 0; j < layer.Files.size(); ++j) {
            // The Shapefile system wins if it is not empty, then the MIF one, then an empty text.
            // With ShpSystems {"A", ""} and MifSystems {"", "B"} the two files get "A" and "B".
            // The conditional yields a temporary string, which the const reference keeps alive to
            // the end of the loop body.
            const std::string& system =
                j < layer.ShpSystems.size() && !layer.ShpSystems[j].empty()
                    ? layer.ShpSystems[j]
                    : (j < layer.MifSystems.size() ? layer.MifSystems[j] : std::string());
            text += std::string(j > 0 ? ", " : "") + "{\"file\": " + JsonString(layer.Files[j]) +
                    ", \"system\": " + JsonString(system) + "}";
        }
        text += "]}";
    }
    // Closes the array and the object opened by RunJsonHead, in the same form as the merge
    // summary.
    return text + (layers.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace trasolit::batch
