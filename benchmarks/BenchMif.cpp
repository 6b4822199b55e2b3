// Opening a large MIF/MID pair, next to reading the same two files line by line in the same
// run (the ratio is what matters).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "BenchFiles.h"
#include "gis/core/CodePage.h"
#include "gis/mif/GisLayerMIF.h"

namespace {

// Generates one map of 200,000 twenty-cornered regions with a ten-value row each, then times three
// ways of consuming it: a full layer open, a bare line read and a hand-written parse. All three
// take the path from MifPath, which writes the pair on its first call and returns the same string
// afterwards, so the generation falls before the timed loop of whichever benchmark runs first.
// Each reports kRegions items per iteration, which keeps their rates comparable.
constexpr int kRegions = 200000;
constexpr int kVertices = 20;

// Both statics are set up once, the directory first because the lambda writes into it. Being
// static, it also keeps the files on disk until the program ends.
std::string MifPath() {
    static const bench::BenchDirectory files("trasolit-bench-mif");
    static const std::string path = [] {
        const auto& dir = files.Path();
        const std::string mif = (dir / "dzialki.mif").string();
        std::FILE* m = std::fopen(mif.c_str(), "wb");
        std::FILE* d = std::fopen((dir / "dzialki.mid").string().c_str(), "wb");
        std::fputs(
            "Version 300\r\nCharset \"WindowsLatin2\"\r\nDelimiter \",\"\r\n"
            "CoordSys Earth Projection 8, 1000, \"m\", 19, 0, 0.9993, 500000, -5300000\r\n"
            "Columns 10\r\n  NUMER Char(20)\r\n  OBREB Char(40)\r\n  KOD Integer\r\n"
            "  KLASA Smallint\r\n  POW Decimal(12,2)\r\n  WSP Float\r\n  CZY Logical\r\n"
            "  DATA Date\r\n  UWAGI Char(60)\r\n  ID Integer\r\nData\r\n\r\n",
            m);
        // Rows of 500 regions, 100 m apart: i = 1234 gives column 234 and row 2, so x = 523400 and
        // y = 250200. The radius of 40 leaves 20 m between neighbours.
        for (int i = 0; i < kRegions; ++i) {
            const double x = 500000 + (i % 500) * 100.0;
            const double y = 250000 + (i / 500) * 100.0;
            std::fprintf(m, "Region  1\r\n  %d\r\n", kVertices);
            for (int k = 0; k < kVertices; ++k) {
                // Steps of 18 degrees; k = 5 lands at (x, y + 40). The first corner is not
                // repeated at the end.
                const double a = k * 6.283185307179586 / kVertices;
                std::fprintf(m, "%.2f %.2f\r\n", x + 40 * std::cos(a), y + 40 * std::sin(a));
            }
            std::fputs("    Pen (1,2,0)\r\n    Brush (2,16777215,16777215)\r\n", m);
            // Rows pair with regions by position alone, so exactly one is written per region, in
            // the same order. The last text holds a comma and doubled quotes, so a reader cannot
            // simply split on commas.
            std::fprintf(d,
                         "\"%d/%d\",\"Obręb Łąki %d\",%d,%d,%.2f,%.6f,\"T\",20101222,"
                         "\"uwagi: \"\"brak\"\", żadnych\",%d\r\n",
                         i, i % 7, i % 97, i, i % 10, 1234.5 + i, 0.25 * i, i + 1);
        }
        // Buffered output reaches the files at the latest here, before anyone gets the path to
        // open them.
        std::fclose(m);
        std::fclose(d);
        return mif;
    }();
    return path;
}

void BM_OpenMifMid(benchmark::State& state) {
    const std::string& path = MifPath();
    for (auto _ : state) {
        gis::GisLayerMIF layer;
        layer.SetPath(path);
        layer.Open();
        // Holds when uids run from 1 without gaps; a partial load would otherwise pass for a fast
        // one.
        if (layer.GetLastUid() != kRegions)
            state.SkipWithError("wrong number of objects");
        benchmark::DoNotOptimize(layer.Extent());
    }
    state.SetItemsProcessed(state.iterations() * kRegions);
}
BENCHMARK(BM_OpenMifMid)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadMifMidLines(benchmark::State& state) {
    const std::string& path = MifPath();
    const std::string mid = path.substr(0, path.size() - 4) + ".mid";
    for (auto _ : state) {
        std::size_t lines = 0, bytes = 0;
        for (const std::string& file : {path, mid}) {
            std::ifstream in(file, std::ios::binary);
            std::string line;
            // getline drops the \n but keeps the \r, so "Region  1" counts 10 bytes of its 11 in
            // the file.
            while (std::getline(in, line)) {
                ++lines;
                bytes += line.size();
            }
        }
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kRegions);
}
BENCHMARK(BM_ReadMifMidLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// What any reader of these files has to do at least, over the lines of the plain read: both
// numbers of every vertex line and every value of every row, texts decoded to UTF-8, with no
// layer, shape or value objects and nothing kept.
void BM_HandParsedFloor(benchmark::State& state) {
    const std::string& path = MifPath();
    const std::string mid = path.substr(0, path.size() - 4) + ".mid";
    // Parsing stops at the first character that is no part of a number, so a trailing \r does no
    // harm: "250000.00\r" gives 250000. Text without a leading number leaves 0.
    const auto number = [](std::string_view text) {
        double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    };
    for (auto _ : state) {
        double sum = 0;
        std::size_t textBytes = 0;
        std::string line;
        std::ifstream mif(path, std::ios::binary);
        while (std::getline(mif, line)) {
            std::string_view rest(line);
            // A blank line makes the search return npos; the clamp turns that into removing the
            // whole line.
            rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
            const std::size_t space = rest.find(' ');
            // The empty test must come first, as rest[0] needs a character. A vertex count such as
            // "20" starts with a digit too, but has no space after it and is passed over.
            if (rest.empty() || !(rest[0] == '-' || (rest[0] >= '0' && rest[0] <= '9')) ||
                space == std::string_view::npos) {
                continue;  // a clause line
            }
            sum += number(rest.substr(0, space)) + number(rest.substr(space + 1));
        }
        std::ifstream rows(mid, std::ios::binary);
        while (std::getline(rows, line)) {
            std::string_view rest(line);
            while (!rest.empty()) {
                std::size_t end = 0;
                if (rest[0] == '"') {
                    // A quoted text, doubled quotes inside.
                    end = 1;
                    // Stops at a quote not followed by another. In "a""b",5 the index goes 1, 2,
                    // 4, 5 and stops on the closing quote; the inner pair stays doubled in the
                    // decoded text.
                    while (end < rest.size() && !(rest[end] == '"' && (end + 1 == rest.size() ||
                                                                       rest[end + 1] != '"'))) {
                        end += rest[end] == '"' ? 2 : 1;
                    }
                    textBytes +=
                        gis::DecodeFromCodePage(rest.substr(1, end - 1), gis::DefaultFileCodePage)
                            .size();
                    end = std::min(end + 1, rest.size());
                } else {
                    // The last value has no comma after it, so npos is clamped to the end of the
                    // line.
                    end = std::min(rest.find(','), rest.size());
                    sum += number(rest.substr(0, end));
                }
                // Drops the value with its comma. At least one character goes each time, so the
                // loop ends.
                rest.remove_prefix(std::min(end + 1, rest.size()));
            }
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(textBytes);
    }
    state.SetItemsProcessed(state.iterations() * kRegions);
}
BENCHMARK(BM_HandParsedFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
