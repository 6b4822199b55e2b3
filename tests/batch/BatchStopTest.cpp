// A stopped batch run (Ctrl+C): status and summary say whether the stop left anything undone,
// the report and the summary hold the catalogue's prefix of completed layer names for every -j,
// and the program itself stops on its first interrupt and dies on the second.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "BatchFixture.h"
#include "batch/BatchRun.h"
#include "support/GdalTools.h"

namespace trasolit::batch::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const char* const kSquares =
    "WKT,NAZWA\n\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",a\n"
    "\"POLYGON((20 0,20 10,30 10,30 0,20 0))\",b\n";
const char* const kTypes = "\"WKT\",\"String(40)\"\n";
const char* const kStopped = "trasolit-batch: przebieg przerwano przed końcem";

// An output stream that sets `stop` once the text written to it holds `trigger`: a stop at an
// exact point of the run, as an interrupt would come there.
class StopWhenWritten : public std::stringbuf {
public:
    StopWhenWritten(std::string trigger, std::atomic<bool>& stop)
        : trigger_(std::move(trigger)), stop_(stop) {}

protected:
    int sync() override {
        if (!trigger_.empty() && str().find(trigger_) != std::string::npos)
            stop_ = true;
        return 0;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::streamsize written = std::stringbuf::xsputn(s, n);
        sync();
        return written;
    }
    int overflow(int c) override {
        const int result = std::stringbuf::overflow(c);
        sync();
        return result;
    }

private:
    std::string trigger_;
    std::atomic<bool>& stop_;
};

// The line with every run of two or more blanks (between cells) put as "|".
std::string CellsJoined(const std::string& line) {
    std::string joined;
    for (size_t i = 0; i < line.size();) {
        if (line.compare(i, 2, "  ") == 0) {
            joined += '|';
            while (i < line.size() && line[i] == ' ')
                ++i;
        } else {
            joined += line[i++];
        }
    }
    return joined;
}

// The rows of a summary table (between its rules), each cut at runs of two or more blanks.
std::vector<std::string> TableRows(const std::string& out) {
    std::vector<std::string> rows;
    std::istringstream in(out);
    int rules = 0;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.find_first_not_of('-') == std::string::npos) {
            ++rules;
            continue;
        }
        if (line.starts_with("Razem ("))
            break;
        if (rules == 1)
            rows.push_back(CellsJoined(line));
    }
    return rows;
}

// The names of a JSON summary's layers, each with " stopped" when marked so.
std::vector<std::string> JsonLayers(const test_support::Json& summary) {
    std::vector<std::string> layers;
    for (const test_support::Json& layer : summary.Find("layers")->items) {
        // A check's layers have no "stopped": an interrupted one is not listed.
        const test_support::Json* stopped = layer.Find("stopped");
        layers.push_back(layer.Find("name")->text +
                         (stopped != nullptr && stopped->boolean ? " stopped" : ""));
    }
    return layers;
}

// Whether the page holds a row of the layer name.
bool HasRow(const std::string& page, const std::string& name) {
    return page.find("_" + name + "'") != std::string::npos;
}

class BatchStopTest : public BatchFixture {
protected:
    // Layer `name` in kOccurrences directories of its own: a merge of it takes seconds, each
    // occurrence a point where a stop is seen. (A source that waits, such as a pipe, is never
    // read: the scan passes it over.)
    static constexpr int kOccurrences = 4000;
    void ManyOccurrences(const std::string& name) {
        GdalShapefileAt(work_.At(name + ".shp"), kSquares, kTypes);
        for (int i = 0; i < kOccurrences; ++i)
            CopyLayer(work_.At(name), "A" + std::to_string(10000 + i) + "/" + name);
    }

    // Layer names a, b, c (catalogue order), each in two directories.
    void WriteThreeLayers() {
        for (const char* dir : {"A", "B"})
            for (const char* name : {"a", "b", "c"})
                GdalShapefile(std::string(dir) + "/" + name + ".shp", kSquares, kTypes);
    }

    // trasolit-batch in this process, its standard output setting the stop when `trigger`
    // appears there.
    BatchOutcome RunStoppedAt(const std::vector<std::string>& args, const std::string& trigger) {
        std::atomic<bool> stop{false};
        StopWhenWritten buffer(trigger, stop);
        std::ostream out(&buffer);
        std::ostringstream err;
        BatchEnvironment environment;
        environment.out = &out;
        environment.err = &err;
        environment.programDirectory = fs::path(TRASOLIT_SOURCE_DIR) / "data";
        environment.stop = &stop;
        BatchOutcome outcome;
        outcome.status = BatchMain(args, environment);
        outcome.out = buffer.str();
        outcome.err = err.str();
        EXPECT_TRUE(stop) << "the trigger never came: " << trigger;
        return outcome;
    }

    test_support::Json Summary() const {
        return test_support::JsonParser(test_support::ReadBytes(work_.At("s.json")))
            .ParseDocument();
    }
};

struct StopCase {
    const char* name;
    std::vector<std::string> args;  // after "SOURCE OUTPUT"
    const char* trigger;            // the stop comes when this is written to standard output
    int status;
    std::vector<std::string> rows;  // the summary table's layer rows, name and first count
    std::vector<std::string> json;  // the JSON summary's layers
};
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchStopCaseTest : public BatchStopTest, public ::testing::WithParamInterface<StopCase> {};

// A stop once every layer name is done (as Ctrl+C while the report is written) leaves nothing
// undone: status 0, no line about it, "stopped": false. A stop before a layer name is done
// gives status 1, the line and "stopped": true, and the names done so far.
TEST_P(BatchStopCaseTest, SaysStoppedOnlyWhenSomethingWasLeftUndone) {
    WriteThreeLayers();
    const StopCase& c = GetParam();
    std::vector<std::string> args = {c.args[0], source_.Path().string(), out_.At("wynik").string(),
                                     "--json", work_.At("s.json").string()};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());

    const BatchOutcome outcome = RunStoppedAt(args, c.trigger);

    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    if (c.status == kStatusDone)
        EXPECT_THAT(outcome.err, Not(HasSubstr(kStopped)));
    else
        EXPECT_THAT(outcome.err, HasSubstr(kStopped));
    std::vector<std::string> rows;
    for (const std::string& row : TableRows(outcome.out))
        rows.push_back(row.substr(0, row.find('|', row.find('|') + 1)));
    EXPECT_EQ(rows, c.rows) << outcome.out;
    const test_support::Json summary = Summary();
    EXPECT_EQ(summary.Find("status")->text, std::to_string(c.status));
    EXPECT_EQ(summary.Find("stopped")->boolean, c.status != kStatusDone);
    EXPECT_EQ(JsonLayers(summary), c.json);
    EXPECT_TRUE(fs::exists(RunDirectoryIn(out_.At("wynik")) /
                           (c.args[0] == "merge" ? "raport.html" : "raport_prjs.html")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchStopCaseTest,
    ::testing::Values(StopCase{"MergeStoppedAfterTheLastLayer",
                               {"merge", "-j", "1"},
                               "---------- Zakończono sklejanie ----------",
                               kStatusDone,
                               {"a|2", "b|2", "c|2"},
                               {"a", "b", "c"}},
                      StopCase{"ParallelMergeStoppedAfterTheLastLayer",
                               {"merge", "-j", "4"},
                               "---------- Zakończono sklejanie ----------",
                               kStatusDone,
                               {"a|2", "b|2", "c|2"},
                               {"a", "b", "c"}},
                      StopCase{"CheckStoppedAfterTheLastLayer",
                               {"check"},
                               "---------- Analizowanie układów zakończone ----------",
                               kStatusDone,
                               {"a|2", "b|2", "c|2"},
                               {"a", "b", "c"}},
                      // One job: b's log block is written once b is saved, so c is never begun.
                      StopCase{"MergeStoppedAfterTheSecondLayer",
                               {"merge", "-j", "1"},
                               "Sklejanie warstwy: b",
                               kStatusFailed,
                               {"a|2", "b|2"},
                               {"a", "b"}},
                      StopCase{"CheckStoppedBeforeTheFirstLayer",
                               {"check"},
                               "---------- Analizowanie układów rozpoczęte ----------",
                               kStatusFailed,
                               {},
                               {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first layer name is long at work (thousands of occurrences) while the workers finish the
// small names after it; then the stop comes. As with one job, the report and the summary end at
// the interrupted name: none of the later ones, though their merges ended first.
TEST_F(BatchStopTest, AParallelStopReportsTheCataloguePrefixOnly) {
    ManyOccurrences("a");
    for (const char* name : {"b", "c", "d"})
        GdalShapefile(std::string("B/") + name + ".shp", kSquares, kTypes);
    const fs::path output = out_.At("wynik");

    std::atomic<bool> stop{false};
    std::ostringstream out, err;
    BatchEnvironment environment;
    environment.out = &out;
    environment.err = &err;
    environment.programDirectory = fs::path(TRASOLIT_SOURCE_DIR) / "data";
    environment.stop = &stop;
    int status = -1;
    std::thread run([&] {
        status = BatchMain({"merge", source_.Path().string(), output.string(), "-j", "4", "--json",
                            work_.At("s.json").string()},
                           environment);
    });
    // Until the later names are saved (their .dbf written whole).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto saved = [&] {
        std::error_code ec;
        if (!fs::is_directory(output, ec))
            return false;
        int count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(output, ec)) {
            if (entry.path().extension() == ".dbf" && entry.file_size(ec) > 100)
                ++count;
        }
        return count == 3;
    };
    while (!saved() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    run.join();

    EXPECT_EQ(status, kStatusFailed) << err.str();
    EXPECT_THAT(err.str(), HasSubstr(kStopped));
    const std::string page = test_support::ReadBytes(RunDirectoryIn(output) / "raport.html");
    for (const char* name : {"a", "b", "c", "d"})
        EXPECT_FALSE(HasRow(page, name)) << name;
    std::vector<std::string> rows;
    for (const std::string& row : TableRows(out.str()))
        rows.push_back(row.substr(0, row.find('|')));
    EXPECT_THAT(rows, ElementsAre("a (przerwano)")) << out.str();
    EXPECT_THAT(JsonLayers(Summary()), ElementsAre("a stopped"));
    EXPECT_THAT(out.str(), Not(HasSubstr("Sklejanie warstwy: b")));
}

// trasolit-batch as a child process, its standard streams in files (or its standard output
// into a pipe that `out` writes, when given).
class Child {
public:
    Child(const std::vector<std::string>& args, const fs::path& outFile, const fs::path& errFile,
          int outPipe = -1) {
        std::vector<std::string> argv = {TRASOLIT_BATCH_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (std::string& arg : argv)
            pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        // Opened before the fork: the child of a process with threads only calls what is safe
        // there before it becomes the program.
        const int out =
            outPipe >= 0 ? outPipe : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        ::close(out);
        ::close(err);
    }
    ~Child() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }
    // The wait status once the child ended.
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
};

class BatchInterruptTest : public BatchStopTest {
protected:
    void SetUp() override {
        BatchStopTest::SetUp();
        GdalShapefile("A/a.shp", kSquares, kTypes);
    }

    std::vector<std::string> MergeArgs() const {
        return {"merge",  source_.Path().string(),    out_.At("wynik").string(), "-j", "1",
                "--json", work_.At("s.json").string()};
    }

    // Starts the program on the tree, b long at work; returns once it has handed over layer
    // name a, so that it merges b.
    std::unique_ptr<Child> StartWorking() {
        ManyOccurrences("b");
        auto child =
            std::make_unique<Child>(MergeArgs(), work_.At("child.out"), work_.At("child.err"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (test_support::ReadBytes(work_.At("child.out")).find("Czas trwania sklejania") ==
                   std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return child;
    }

    // Starts the program with its standard output into a full pipe nobody reads; returns once
    // it waits in its first write there (its interrupt handler long in place).
    std::unique_ptr<Child> StartBlocked() {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        const std::string filler(4096, '.');
        while (::write(ends[1], filler.data(), filler.size()) > 0) {
        }
        ::fcntl(ends[1], F_SETFL, 0);
        reader_ = ends[0];
        auto child = std::make_unique<Child>(MergeArgs(), work_.At("child.out"),
                                             work_.At("child.err"), ends[1]);
        // Linux tells what a process waits in: write(2), number 1, to its descriptor 1.
        const std::string syscall = "/proc/" + std::to_string(child->Pid()) + "/syscall";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!test_support::ReadBytes(syscall).starts_with("1 0x1 ") &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return child;
    }

    void TearDown() override {
        if (reader_ >= 0)
            ::close(reader_);
    }

    int reader_ = -1;
};

// The first Ctrl+C stops the run at its next test: the report is still written, status 1.
TEST_F(BatchInterruptTest, TheFirstInterruptStopsTheRunAndKeepsItsReport) {
    const std::unique_ptr<Child> child = StartWorking();
    ASSERT_EQ(::kill(child->Pid(), SIGINT), 0);
    const int status = child->Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), kStatusFailed);
    EXPECT_THAT(test_support::ReadBytes(work_.At("child.err")), HasSubstr(kStopped));
    const std::string page =
        test_support::ReadBytes(RunDirectoryIn(out_.At("wynik")) / "raport.html");
    EXPECT_TRUE(HasRow(page, "a"));
    EXPECT_FALSE(HasRow(page, "b"));
    EXPECT_THAT(JsonLayers(Summary()), ElementsAre("a", "b stopped"));
}

// The second Ctrl+C ends the program at once, by the signal: a shell reports 130.
TEST_F(BatchInterruptTest, TheSecondInterruptEndsTheProgramAtOnce) {
    const std::unique_ptr<Child> child = StartBlocked();
    ASSERT_EQ(::kill(child->Pid(), SIGINT), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(child->Pid(), SIGINT), 0);
    const int status = child->Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(128 + WTERMSIG(status), kStatusSecondInterrupt);
    EXPECT_FALSE(fs::exists(work_.At("s.json")));
}

}  // namespace
}  // namespace trasolit::batch::test
