// trasolit-batch on whole trees, the whole command (scan, catalogue, merge, report, summary),
// its output thrown away:
// - a tree of 40 layer names over 100 sheets without joining, with 8 jobs and with 1. Each
//   sheet holds every layer name: 200 polygons of ten points and five fields (800,000 objects
//   in all);
// - a mosaic of 20 layer names over 40 sheets, plain and with joining, with 1 job and with 15:
//   each sheet holds every layer name, 1,000 cells that share their edges with their
//   neighbours, equal in blocks of 5 x 4, some across two sheets (800,000 cells joined into
//   40,960 objects). The run with 15 jobs reports how many times faster it was than the one
//   with 1 (`vs_j1`), and the most it could be (`bound`): the run with 1 job, its layer names
//   handed to 15 workers in catalogue order as the program hands them, each taking as long as
//   it took alone, and the rest (scan, catalogue, report, the exit) as long as with 1 job.
//   Twenty equal layer names on 15 workers take two rounds, so the bound is below 10. It is the
//   bound of whole layer names only: the jobs left idle in the second round open the
//   occurrences of the names still merged ahead of them, which takes their opening off those
//   merges, so a run with 15 jobs may come a little closer to 10 than the bound says.
// - the floor of that run: the same 20 layer names merged by 20 programs of one job each, one at
//   a time and 15 at once (`vs_p1`), with nothing shared between them: what the machine itself
//   gives whole layer names, for the run with 15 jobs to be set against.
// The first is merged in this process, its heap set up as the program sets it up; the others
// run the program itself, so that every run starts with a fresh heap and ends with the exit, as
// a user's run does (in one process, the threads' heaps made by one iteration would serve the
// next); it reports the program's user and system time per iteration (`user_s`, `sys_s`).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <queue>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../BenchFiles.h"
#include "../BenchSheets.h"
#include "batch/BatchRun.h"
#include "gis/core/ProcessHeap.h"

namespace fs = std::filesystem;

namespace {

const bool heapPrepared = [] {
    gis::PrepareProcessHeap();
    return true;
}();

constexpr int kLayerNames = 40;
constexpr int kSheets = 100;
constexpr int kPerLayer = 200;

const fs::path& Root() {
    static const bench::BenchDirectory dir("trasolit-bench-batch");
    return dir.Path();
}

void WriteLayer(const fs::path& file, int layer, int sheet) {
    bench::WriteParcelSheet(
        file, {sheet, kPerLayer, 20, 10, "Obiekt ", "warstwa " + std::to_string(layer)});
}

const fs::path& SourceTree() {
    static const fs::path source = [] {
        const fs::path root = Root() / "zrodlo";
        for (int s = 0; s < kSheets; ++s) {
            char sheet[16];
            std::snprintf(sheet, sizeof sheet, "ark%03d", s);
            fs::create_directories(root / sheet);
            for (int l = 0; l < kLayerNames; ++l) {
                char layer[16];
                std::snprintf(layer, sizeof layer, "warstwa%02d", l);
                WriteLayer(root / sheet / (std::string(layer) + ".shp"), l, s);
            }
        }
        return root;
    }();
    return source;
}

void BM_BatchMergeWithoutJoining(benchmark::State& state) {
    const fs::path& source = SourceTree();
    const std::string jobs = std::to_string(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = bench::FreshDirectory(Root(), "wynik");
        std::ostringstream sink;
        trasolit::batch::BatchEnvironment environment;
        environment.out = &sink;
        environment.err = &sink;
        state.ResumeTiming();
        const int status = trasolit::batch::BatchMain(
            {"merge", source.string(), out.string(), "-j", jobs, "--quiet"}, environment);
        if (status != trasolit::batch::kStatusDone)
            state.SkipWithError("the merge failed");
    }
    state.SetItemsProcessed(state.iterations() * kLayerNames * kSheets * kPerLayer);
}
BENCHMARK(BM_BatchMergeWithoutJoining)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

constexpr int kMosaicLayerNames = 20;
constexpr int kMosaicSheets = 40;
constexpr int kCellColumns = 40;
constexpr int kCellRows = 25;
constexpr int kBlockColumns = 5;
constexpr int kBlockRows = 4;  // sheets are 25 cells high: some blocks span two
constexpr int kManyJobs = 15;

const fs::path& MosaicTree() {
    static const fs::path source = [] {
        const fs::path root = Root() / "mozaika";
        for (int s = 0; s < kMosaicSheets; ++s) {
            char sheet[16];
            std::snprintf(sheet, sizeof sheet, "ark%03d", s);
            fs::create_directories(root / sheet);
            for (int l = 0; l < kMosaicLayerNames; ++l) {
                char layer[16];
                std::snprintf(layer, sizeof layer, "pokrycie%02d", l);
                bench::WriteCellSheet(root / sheet / (std::string(layer) + ".shp"),
                                      {s, kCellColumns, kCellRows, 8, kBlockColumns, kBlockRows,
                                       "pokrycie " + std::to_string(l)});
            }
        }
        return root;
    }();
    return source;
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

struct ProgramRun {
    int status = -1;  // the exit status; -1 when the program could not run or was killed
    double seconds = 0;
    double user = 0;
    double system = 0;
};

// Starts trasolit-batch in a process of its own, its output thrown away: a fresh heap each
// time, and its exit counted, as a user's run is. The program built beside the benchmark, or the
// one $TRASOLIT_BATCH_PROGRAM names (another build, to compare with). 0 when it did not start.
pid_t StartProgram(const std::vector<std::string>& args) {
    const char* program = std::getenv("TRASOLIT_BATCH_PROGRAM");
    std::vector<std::string> all = {program != nullptr ? program : TRASOLIT_BATCH_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : 0;
}

ProgramRun RunProgram(const std::vector<std::string>& args) {
    ProgramRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = StartProgram(args);
    if (child == 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.user = Seconds(usage.ru_utime);
    run.system = Seconds(usage.ru_stime);
    return run;
}

// What a run with one job took, by joining: wall seconds per iteration, and the bound of the
// same run on kManyJobs workers.
struct OneJob {
    double seconds = 0;
    double bound = 0;
};
std::map<bool, OneJob>& OneJobRuns() {
    static std::map<bool, OneJob> runs;
    return runs;
}

// The "seconds" of each layer name in the summary the program wrote, in catalogue order.
std::vector<double> LayerSeconds(const fs::path& json) {
    std::ifstream in(json);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> seconds;
    const std::string key = "\"seconds\": ";
    for (size_t at = text.find("\"layers\""); at != std::string::npos;) {
        at = text.find(key, at);
        if (at == std::string::npos)
            break;
        at += key.size();
        seconds.push_back(std::stod(text.substr(at, 32)));
    }
    return seconds;
}

// The wall time of the layer names handed in order to `workers`, each to the first free one.
double Makespan(const std::vector<double>& layers, int workers) {
    std::priority_queue<double, std::vector<double>, std::greater<>> free;
    for (int w = 0; w < workers; ++w)
        free.push(0);
    double end = 0;
    for (const double t : layers) {
        const double start = free.top();
        free.pop();
        free.push(start + t);
        end = std::max(end, start + t);
    }
    return end;
}

// The arguments: jobs, and 1 to join.
void BM_BatchMosaic(benchmark::State& state) {
    const fs::path& source = MosaicTree();
    const int jobs = static_cast<int>(state.range(0));
    const bool join = state.range(1) != 0;
    double wall = 0;
    double bound = 0;
    double user = 0;
    double system = 0;
    for (auto _ : state) {
        const fs::path out = bench::FreshDirectory(Root(), "wynik");
        const fs::path json = Root() / "podsumowanie.json";
        std::vector<std::string> args = {"merge",  source.string(),      out.string(),
                                         "-j",     std::to_string(jobs), "--quiet",
                                         "--json", json.string()};
        if (join)
            args.push_back("--join");
        const ProgramRun run = RunProgram(args);
        if (run.status != trasolit::batch::kStatusDone) {
            state.SkipWithError("the merge failed");
            break;
        }
        state.SetIterationTime(run.seconds);
        wall += run.seconds;
        user += run.user;
        system += run.system;
        if (jobs == 1) {
            const std::vector<double> layers = LayerSeconds(json);
            double merging = 0;
            for (const double t : layers)
                merging += t;
            bound += run.seconds / (run.seconds - merging + Makespan(layers, kManyJobs));
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kMosaicLayerNames * kMosaicSheets * kCellColumns *
                            kCellRows);
    state.counters["user_s"] = user / n;
    state.counters["sys_s"] = system / n;
    if (jobs == 1) {
        OneJobRuns()[join] = {wall / n, bound / n};
    } else if (auto it = OneJobRuns().find(join); it != OneJobRuns().end()) {
        state.counters["vs_j1"] = it->second.seconds / (wall / n);
        state.counters["bound"] = it->second.bound;
    }
}
// One job before 15 for each, so that the second finds the first's time.
BENCHMARK(BM_BatchMosaic)
    ->ArgsProduct({{1, kManyJobs}, {0, 1}})
    ->ArgNames({"j", "join"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// The floor of the run with 15 jobs: the same 20 layer names merged by 20 programs of one job
// each (`--layers`, every program into a directory of its own), at most `atOnce` of them
// running. Nothing is shared between layer names, neither a heap nor a lock nor a thread, so
// how many times faster 15 at once are than one at a time (`vs_p1`) is what this machine gives
// whole layer names; the program's own `-j 15` is measured against it. Each program pays its
// start and its scan, which favours the floor: 20 starts in a row against two rounds of them.
// The arguments: programs at once, and 1 to join.
std::map<bool, double>& OneAtATimeRuns() {
    static std::map<bool, double> runs;
    return runs;
}

void BM_BatchMosaicSeparately(benchmark::State& state) {
    const fs::path& source = MosaicTree();
    const int atOnce = static_cast<int>(state.range(0));
    const bool join = state.range(1) != 0;
    double wall = 0;
    for (auto _ : state) {
        const fs::path out = bench::FreshDirectory(Root(), "wynik");
        const auto start = std::chrono::steady_clock::now();
        int running = 0;
        bool failed = false;
        const auto waitOne = [&] {
            int status = 0;
            if (wait(&status) <= 0 || !WIFEXITED(status) ||
                WEXITSTATUS(status) != trasolit::batch::kStatusDone)
                failed = true;
            --running;
        };
        for (int l = 0; l < kMosaicLayerNames; ++l) {
            if (running == atOnce)
                waitOne();
            char layer[16];
            std::snprintf(layer, sizeof layer, "pokrycie%02d", l);
            std::vector<std::string> args = {
                "merge", source.string(), (out / layer).string(), "-j", "1", "--quiet", "--layers",
                layer};
            if (join)
                args.push_back("--join");
            if (StartProgram(args) == 0) {
                failed = true;
                break;
            }
            ++running;
        }
        while (running > 0)
            waitOne();
        if (failed) {
            state.SkipWithError("a merge failed");
            break;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        wall += seconds;
    }
    const double mean = wall / static_cast<double>(state.iterations());
    if (atOnce == 1)
        OneAtATimeRuns()[join] = mean;
    else if (auto it = OneAtATimeRuns().find(join); it != OneAtATimeRuns().end())
        state.counters["vs_p1"] = it->second / mean;
}
// One at a time before 15 at once for each, so that the second finds the first's time.
BENCHMARK(BM_BatchMosaicSeparately)
    ->ArgsProduct({{1, kManyJobs}, {0, 1}})
    ->ArgNames({"processes", "join"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace
