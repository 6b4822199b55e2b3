// Reading and saving a large Shapefile layer, each next to the plain sequential read or write
// of the same number of bytes in the same run (the ratio is what matters, not the seconds).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "BenchFiles.h"
#include "gis/core/CodePage.h"
#include "gis/shapefile/GisFileSHP.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "gis/vector/GeometryBlock.h"

namespace {

// Builds a Shapefile of a million small polygons with two attributes, then times reading it,
// saving such a layer and freeing one. SourceLayer writes the source files on first use; the
// reading benchmarks share them, and the plain write takes only their sizes. The hand parse goes
// through the raw records with BlockReader and so marks a floor between the plain read and the
// layer classes. The save and free benchmarks build their layers while the timer is paused, under
// file names of their own, so the source stays unchanged.
constexpr int kPolygons = 1000000;
constexpr int kRingPoints = 10;  // nine corners and the closing point

// The function hides the class of the same name, hence the bench:: inside. The static object
// creates the directory on the first call and keeps it until the program ends.
std::filesystem::path BenchDirectory() {
    static const bench::BenchDirectory dir("trasolit-bench-shp");
    return dir.Path();
}

// A layer of `count` nonagons on a grid with a text and a number attribute, in memory.
void FillLayer(gis::GisLayerSHP& layer, int count) {
    layer.AddField("NAZWA", gis::gisFieldTypeString, 16, 0);
    layer.AddField("KOD", gis::gisFieldTypeNumber, 10, 0);
    for (int i = 0; i < count; ++i) {
        gis::GisShape* shape = layer.CreateShape(gis::ShapeType::Polygon);
        if (shape == nullptr)
            throw std::runtime_error("the layer refuses polygons");
        // Rows of 1000, 10 apart: i = 12345 gives x = 3450 and y = 120. With a radius of 4 the
        // neighbours stay 2 apart.
        const double x = (i % 1000) * 10.0;
        const double y = (i / 1000) * 10.0;
        shape->Lock(1);
        shape->AddPart();
        for (int k = 0; k < kRingPoints - 1; ++k) {
            // The minus sign makes the ring run clockwise, the direction a Shapefile expects of an
            // outer ring. The nine corners stand 40 degrees apart, and the closing point is not
            // added here.
            const double a = -k * 6.283185307179586 / (kRingPoints - 1);
            shape->AddPoint({x + 4 * std::cos(a), y + 4 * std::sin(a)});
        }
        shape->Unlock();
        // Names repeat after 977 shapes; the longest, such as "Działka 976", has 11 characters and
        // fits the field's 16.
        shape->SetField("NAZWA", gis::GisValue("Działka " + std::to_string(i % 977)));
        shape->SetField("KOD", gis::GisValue(static_cast<std::int32_t>(i)));
    }
}

// The name must end in a four-character extension, as the stem is cut by length: "source.shp"
// gives "source". A file that is not there is no error for remove. The layer is local, so it is
// gone before a reader opens the path.
std::string BuildLayerAt(const std::string& name, int count) {
    const std::string path = (BenchDirectory() / name).string();
    for (const char* ext : {".shp", ".shx", ".dbf", ".prj", ".~shp", ".~shx", ".~dbf", ".~prj"}) {
        std::filesystem::remove(BenchDirectory() / (name.substr(0, name.size() - 4) + ext));
    }
    gis::GisLayerSHP layer;
    layer.Build(path, gis::EmptyExtent, gis::ShapeType::Polygon);
    layer.Open();
    FillLayer(layer, count);
    layer.SaveAll();
    return path;
}

const std::string& SourceLayer() {
    // A million shapes are built and saved here once; callers ask for the path ahead of their
    // timed loop, so none of that is measured.
    static const std::string path = BuildLayerAt("source.shp", kPolygons);
    return path;
}

// The path must end in a four-character extension. file_size throws when one of the files is
// missing, so a wrong list of extensions does not go unnoticed.
std::uintmax_t FileBytes(const std::string& shp, std::initializer_list<const char*> exts) {
    std::uintmax_t total = 0;
    const std::string stem = shp.substr(0, shp.size() - 4);
    for (const char* ext : exts)
        total += std::filesystem::file_size(stem + ext);
    return total;
}

// Reads the process's resident memory from Linux's /proc. For "VmRSS:   12345 kB" stol skips the
// blanks and stops before the unit, giving 12345; without such a line the result is 0.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// Geometry alone, to tell the cost of the shapes from the cost of the attribute reads.
void BM_EnumerateShapesOnly(benchmark::State& state) {
    const std::string& path = SourceLayer();
    for (auto _ : state) {
        gis::GisLayerSHP layer;
        layer.SetPath(path);
        layer.Open();
        double sum = 0;
        for (gis::GisShape* s = layer.FindFirst(); s != nullptr; s = layer.FindNext()) {
            // Part 0 is enough, since FillLayer gives every polygon a single part.
            const int n = s->GetPartSize(0);
            for (int i = 0; i < n; ++i)
                sum += s->GetPoint(0, i).X;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPolygons);
    // Only the .shp counts here, as the loop asks for no attribute.
    state.SetBytesProcessed(state.iterations() * FileBytes(path, {".shp"}));
}
BENCHMARK(BM_EnumerateShapesOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EnumerateShapesAndTwoAttributes(benchmark::State& state) {
    const std::string& path = SourceLayer();
    long rssGrowth = 0;
    for (auto _ : state) {
        gis::GisLayerSHP layer;
        layer.SetPath(path);
        layer.Open();
        // Taken after Open, so the growth covers the enumeration and not what opening itself
        // takes.
        const long before = ResidentKiB();
        double sum = 0;
        std::size_t textBytes = 0;
        int shapes = 0;
        for (gis::GisShape* s = layer.FindFirst(); s != nullptr; s = layer.FindNext()) {
            const int points = s->GetPartSize(0);
            for (int i = 0; i < points; ++i)
                sum += s->GetPoint(0, i).X;
            textBytes += s->GetField("NAZWA").Text().size();
            sum += s->GetField("KOD").AsDouble();
            // Ten samples per pass keep the reading of /proc out of the cost per shape. The
            // largest growth over all the passes is kept.
            if (++shapes % 100000 == 0)
                rssGrowth = std::max(rssGrowth, ResidentKiB() - before);
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(textBytes);
        if (shapes != kPolygons)
            state.SkipWithError("wrong number of shapes");
    }
    state.SetItemsProcessed(state.iterations() * kPolygons);
    state.SetBytesProcessed(state.iterations() * FileBytes(path, {".shp", ".dbf"}));
    state.counters["rss_growth_MiB"] = static_cast<double>(rssGrowth) / 1024;
}
BENCHMARK(BM_EnumerateShapesAndTwoAttributes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainSequentialRead(benchmark::State& state) {
    const std::string& path = SourceLayer();
    const std::string stem = path.substr(0, path.size() - 4);
    // One MiB, the same block size as BlockReader's, so that the two differ in parsing and not in
    // the size of their reads.
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        std::size_t total = 0;
        for (const char* ext : {".shp", ".dbf"}) {
            std::FILE* f = std::fopen((stem + ext).c_str(), "rb");
            std::size_t got;
            while ((got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
                total += got;
                benchmark::DoNotOptimize(buffer.data());
            }
            std::fclose(f);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * FileBytes(path, {".shp", ".dbf"}));
}
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond)->Iterations(3);

// A file read in the blocks of the plain read, with a partial record at a block's end carried
// over to the next block.
class BlockReader {
public:
    explicit BlockReader(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
    ~BlockReader() { std::fclose(file_); }
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // At least `count` bytes from the current position on, or null at the end of the file.
    const std::uint8_t* Need(std::size_t count) {
        // With at_ = 1048500, end_ = 1048576 and count = 216, the 76 bytes left move to the front
        // and up to 1048500 more are read behind them. The move makes pointers from earlier calls
        // stale. A count larger than the buffer gets null even when the file has more, so a record
        // must fit into 1 MiB.
        if (end_ - at_ < count) {
            std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
            end_ -= at_;
            at_ = 0;
            end_ += std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
            if (end_ < count)
                return nullptr;
        }
        return buffer_.data() + at_;
    }
    // Call it only for bytes that Need has just confirmed: past end_, the unsigned difference in
    // Need would wrap round to a huge number.
    void Skip(std::size_t count) { at_ += count; }

private:
    std::FILE* file_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(1 << 20);
    std::size_t at_ = 0;
    std::size_t end_ = 0;
};

// Built byte by byte, so neither the alignment of p nor the machine's byte order matters: 0x41
// 0x01 gives 0x0141 = 321.
std::uint16_t LoadLE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// What any reader of these files has to do at least, written straight over the blocks of the
// plain read: every polygon record's points and both values of every row, the text decoded
// to UTF-8, with no layer, shape or value objects: a reader that builds them can hardly beat it.
void BM_HandParsedFloor(benchmark::State& state) {
    const std::string& path = SourceLayer();
    const std::string stem = path.substr(0, path.size() - 4);
    for (auto _ : state) {
        double sum = 0;
        std::size_t textBytes = 0;
        BlockReader shp(stem + ".shp");
        // The file header of a Shapefile takes 100 bytes.
        shp.Skip(shp.Need(100) ? 100 : 0);
        while (const std::uint8_t* head = shp.Need(8)) {
            // The length is stored big-endian in 16-bit words, without the 8-byte record header.
            // One part and ten points take 44 + 4 + 160 = 208 bytes, stored as 104, so bytes = 8 +
            // 2 * 104 = 216.
            const std::size_t bytes =
                8 + 2 * static_cast<std::size_t>(gis::shpio::LoadBE32(head + 4));
            // Nothing was skipped, so this points at the record header again, hence the + 8 below.
            // The call may move the buffer, after which head must not be used.
            const std::uint8_t* record = shp.Need(bytes);
            if (record == nullptr)
                break;
            // The contents start with the shape type (4 bytes) and the box (32), so the counts
            // stand at 36 and 40. The part starts follow at 44, 4 bytes each, and then the points.
            const auto parts = gis::GeometryBlock::LoadI32(record + 8 + 36);
            const auto points = gis::GeometryBlock::LoadI32(record + 8 + 40);
            const std::uint8_t* xy = record + 8 + 44 + 4 * parts;
            // A point is 16 bytes with X first; only X is summed, as in the layer benchmarks.
            for (int i = 0; i < points; ++i)
                sum += gis::GeometryBlock::LoadF64(xy + 16 * i);
            shp.Skip(bytes);
        }
        BlockReader dbf(stem + ".dbf");
        const std::uint8_t* header = dbf.Need(32);
        // Both lengths are copied out before the next Need, which may move the bytes under header.
        const auto headerBytes = LoadLE16(header + 8);
        const auto rowBytes = LoadLE16(header + 10);
        dbf.Need(headerBytes);
        dbf.Skip(headerBytes);
        // A row is a deletion flag, then 16 and 10 bytes: the text starts at 1 and the number at
        // 17. An end mark shorter than a row makes Need return null and ends the loop.
        while (const std::uint8_t* row = dbf.Need(rowBytes)) {
            // NAZWA C(16), then KOD N(10)
            std::string_view text(reinterpret_cast<const char*>(row + 1), 16);
            // Texts are padded with spaces on the right, numbers on the left; from_chars does not
            // skip leading spaces, so those have to go first.
            while (!text.empty() && text.back() == ' ')
                text.remove_suffix(1);
            textBytes += gis::DecodeFromCodePage(text, gis::DefaultFileCodePage).size();
            std::string_view number(reinterpret_cast<const char*>(row + 17), 10);
            while (!number.empty() && number.front() == ' ')
                number.remove_prefix(1);
            std::int64_t value = 0;
            std::from_chars(number.data(), number.data() + number.size(), value);
            sum += static_cast<double>(value);
            dbf.Skip(rowBytes);
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(textBytes);
    }
    state.SetBytesProcessed(state.iterations() * FileBytes(path, {".shp", ".dbf"}));
}
BENCHMARK(BM_HandParsedFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveLayer(benchmark::State& state) {
    const std::string path = (BenchDirectory() / "saved.shp").string();
    for (auto _ : state) {
        // Removing old files and building the million shapes stay outside the timing; only SaveAll
        // is measured.
        state.PauseTiming();
        std::error_code ec;
        for (const char* ext :
             {".shp", ".shx", ".dbf", ".prj", ".~shp", ".~shx", ".~dbf", ".~prj"}) {
            // The error code keeps remove from throwing.
            std::filesystem::remove(BenchDirectory() / (std::string("saved") + ext), ec);
        }
        auto layer = std::make_unique<gis::GisLayerSHP>();
        layer->Build(path, gis::EmptyExtent, gis::ShapeType::Polygon);
        layer->Open();
        FillLayer(*layer, kPolygons);
        state.ResumeTiming();
        layer->SaveAll();
        // Destroying the layer is not part of the save. The timer must run again before the loop
        // goes on.
        state.PauseTiming();
        layer.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPolygons);
    // The files of the last iteration are still there, and every iteration writes the same layer,
    // so one size stands for all.
    state.SetBytesProcessed(state.iterations() * FileBytes(path, {".shp", ".shx", ".dbf"}));
}
BENCHMARK(BM_SaveLayer)->Unit(benchmark::kMillisecond)->Iterations(2);

// The share of BM_SaveLayer spent giving back the shapes built in memory: a save empties the edit
// list and reopens the layer, whose first large allocation then merges the freed blocks.
void BM_FreeLayerBuiltInMemory(benchmark::State& state) {
    const std::string path = (BenchDirectory() / "freed.shp").string();
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        for (const char* ext : {".shp", ".shx", ".dbf", ".prj"})
            std::filesystem::remove(BenchDirectory() / (std::string("freed") + ext), ec);
        auto layer = std::make_unique<gis::GisLayerSHP>();
        layer->Build(path, gis::EmptyExtent, gis::ShapeType::Polygon);
        layer->Open();
        FillLayer(*layer, kPolygons);
        state.ResumeTiming();
        // The layer is dropped without SaveAll. The allocation must follow the reset and stay
        // within the timed span, or the merging of freed blocks would go uncounted.
        layer.reset();
        auto window = std::make_unique<char[]>(64 * 1024);
        benchmark::DoNotOptimize(window.get());
    }
    state.SetItemsProcessed(state.iterations() * kPolygons);
}
BENCHMARK(BM_FreeLayerBuiltInMemory)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PlainSequentialWrite(benchmark::State& state) {
    const std::string& source = SourceLayer();
    // The source has the same fields and number of shapes as the layer BM_SaveLayer writes, so
    // both benchmarks put out a comparable volume.
    const std::uintmax_t bytes = FileBytes(source, {".shp", ".shx", ".dbf"});
    const std::string path = (BenchDirectory() / "plain.bin").string();
    std::vector<char> buffer(1 << 20, 'x');
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        for (std::uintmax_t written = 0; written < bytes; written += buffer.size()) {
            // The last block is cut to what remains: 2.5 MiB would go out as 1, 1 and 0.5. Nothing
            // forces the data to disk, so the time is that of handing it to the system.
            std::fwrite(buffer.data(), 1, std::min<std::uintmax_t>(buffer.size(), bytes - written),
                        f);
        }
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_PlainSequentialWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
