// trasolit-batch on odd source trees: pipes named like layer files, directories whose links lead
// to each other, a subdirectory nobody may read. Each run happens in a child process (with an
// alarm, so a run that would wait for ever fails instead of hanging the suite); GDAL reads back
// what landed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "BatchFixture.h"
#include "batch/BatchRun.h"
#include "support/GdalTools.h"

namespace trasolit::batch::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kTypes = "\"WKT\",\"String(20)\"\n";

// `count` unit squares in a row from x = `x0`, each named after its place.
std::string Squares(int x0, int count) {
    std::string csv = "WKT,NAZWA\n";
    for (int i = 0; i < count; ++i) {
        const int x = x0 + i;
        csv += "\"POLYGON((" + std::to_string(x) + " 0," + std::to_string(x) + " 1," +
               std::to_string(x + 1) + " 1," + std::to_string(x + 1) + " 0," + std::to_string(x) +
               " 0))\",k" + std::to_string(x) + "\n";
    }
    return csv;
}

class BatchSourceTreeTest : public BatchFixture {
protected:
    // trasolit-batch in a child process, as nobody when `unprivileged` (permissions then stop it
    // as they stop a user); status -1 when the child did not end by itself within a minute.
    BatchOutcome RunInChild(const std::vector<std::string>& args, bool unprivileged = false) {
        const fs::path record = work_.At("outcome.txt");
        const pid_t child = ::fork();
        if (child < 0)
            return {};
        if (child == 0) {
            ::alarm(60);
            if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(3);
            const BatchOutcome outcome = RunBatch(args);
            std::ofstream file(record, std::ios::binary);
            file << outcome.status << '\n'
                 << outcome.out.size() << '\n'
                 << outcome.out << outcome.err;
            file.close();  // _exit runs no destructors
            ::_exit(file ? 0 : 4);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            ADD_FAILURE() << "the child ended with wait status " << status;
            return {};
        }
        std::istringstream in(test_support::ReadBytes(record));
        BatchOutcome outcome;
        size_t outSize = 0;
        in >> outcome.status >> outSize;
        in.ignore(1);
        outcome.out.resize(outSize);
        in.read(outcome.out.data(), static_cast<std::streamsize>(outSize));
        outcome.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return outcome;
    }

    // The feature count GDAL reads in the merged layer `name` of the one run directory.
    std::string GdalFeatureCount(const std::string& name) {
        const fs::path shp = RunDirectoryIn(out_.At("wynik")) / (name + ".shp");
        const std::string info =
            test_support::RunOk("ogrinfo -so -al " + test_support::Quoted(shp), work_.Path());
        const auto at = info.find("Feature Count: ");
        if (at == std::string::npos)
            return "no count in: " + info;
        return info.substr(at + 15, info.find('\n', at) - at - 15);
    }

    std::vector<std::string> Merge() const {
        return {"merge", source_.Path().string(), out_.At("wynik").string(), "--json",
                work_.At("s.json").string()};
    }

    std::string Json() const { return test_support::ReadBytes(work_.At("s.json")); }
};

TEST_F(BatchSourceTreeTest, PipesNamedLikeLayerFilesAreNeverWaitedOn) {
    GdalShapefile("A/drogi.shp", Squares(0, 3), kTypes);
    GdalShapefile("C/drogi.shp", Squares(10, 2), kTypes);
    // B holds a pipe where a layer file would be, C a pipe where its table would be.
    fs::create_directories(Src("B"));
    ASSERT_EQ(::mkfifo(Src("B/drogi.shp").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(Src("B/lasy.mif").c_str(), 0600), 0);
    fs::remove(Src("C/drogi.dbf"));
    ASSERT_EQ(::mkfifo(Src("C/drogi.dbf").c_str(), 0600), 0);

    const BatchOutcome run = RunInChild(Merge());
    EXPECT_EQ(run.status, kStatusFailed) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Uwaga: pominięto plik \"" + Src("B/drogi.shp").string() +
                                   "\": to nie jest zwykły plik\n"));
    EXPECT_THAT(run.out, HasSubstr("Uwaga: pominięto plik \"" + Src("B/lasy.mif").string() +
                                   "\": to nie jest zwykły plik\n"));
    // C's occurrence fails whole, with the reason: its table is no file to read. A's objects
    // alone landed.
    EXPECT_THAT(run.out, HasSubstr("Przyczyna: nie można otworzyć pliku „" +
                                   Src("C/drogi.dbf").string() + "”: to nie jest zwykły plik.\n"));
    EXPECT_THAT(run.err, HasSubstr("nieudane wystąpienia: 1"));
    EXPECT_THAT(Json(), HasSubstr("\"failedOccurrences\": 1"));
    EXPECT_EQ(GdalFeatureCount("drogi"), "3");
}

TEST_F(BatchSourceTreeTest, SiblingsLinkedToEachOtherAreMergedOnce) {
    GdalShapefile("A/drogi.shp", Squares(0, 7), kTypes);
    GdalShapefile("B/drogi.shp", Squares(10, 7), kTypes);
    fs::create_directory_symlink("../B", Src("A/toB"));
    fs::create_directory_symlink("../A", Src("B/toA"));

    const BatchOutcome run = RunInChild(Merge());
    EXPECT_EQ(run.status, kStatusDone) << run.err;
    const std::string passed = "Uwaga: pominięto dowiązanie ";
    EXPECT_THAT(run.out,
                HasSubstr(passed + "\"" + Src("A/toB").string() + "\": prowadzi do katalogu \"" +
                          Src("B").string() + "\", przeglądanego pod tą ścieżką\n"));
    EXPECT_THAT(run.out,
                HasSubstr(passed + "\"" + Src("B/toA").string() + "\": prowadzi do katalogu \"" +
                          Src("A").string() + "\", przeglądanego pod tą ścieżką\n"));
    EXPECT_EQ(GdalFeatureCount("drogi"), "14");
    EXPECT_THAT(Json(), HasSubstr("\"unreadableDirectories\": 0"));
}

TEST_F(BatchSourceTreeTest, AnUnreadableSubdirectoryIsNamedAndTheRestIsMerged) {
    GdalShapefile("A/drogi.shp", Squares(0, 3), kTypes);
    GdalShapefile("B/drogi.shp", Squares(10, 2), kTypes);
    GdalShapefile("B/lasy.shp", Squares(20, 1), kTypes);
    for (const fs::path& top : {source_.Path(), out_.Path(), work_.Path()}) {
        fs::permissions(top, fs::perms::all);
        for (const auto& entry : fs::recursive_directory_iterator(top))
            fs::permissions(entry.path(), fs::perms::all);
    }
    fs::permissions(Src("B"), fs::perms::none);

    const BatchOutcome run = RunInChild(Merge(), true);
    fs::permissions(Src("B"), fs::perms::owner_all);
    EXPECT_EQ(run.status, kStatusFailed) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Błąd: nie można odczytać katalogu \"" + Src("B").string() +
                                   "\": brak uprawnień\n"));
    EXPECT_THAT(run.err, HasSubstr("trasolit-batch: nieodczytane katalogi: 1"));
    EXPECT_THAT(run.err, Not(HasSubstr("nieudane wystąpienia")));
    EXPECT_THAT(Json(), HasSubstr("\"status\": 1"));
    EXPECT_THAT(Json(), HasSubstr("\"unreadableDirectories\": 1"));
    EXPECT_EQ(GdalFeatureCount("drogi"), "3");
    EXPECT_FALSE(fs::exists(RunDirectoryIn(out_.At("wynik")) / "lasy.shp"));
}

// A layer file the scan lists but the run cannot read (nobody may read it): both commands log
// it as an error, and both end with status 1 and the count on standard error.
TEST_F(BatchSourceTreeTest, AnOccurrenceThatCannotBeReadFailsBothCommands) {
    GdalShapefile("A/drogi.shp", Squares(0, 2), kTypes);
    File("A/rzeki.mif",
         "Version 300\nCharset \"WindowsLatin2\"\nColumns 1\n  NAZWA Char(10)\nData\n\n"
         "Point 1 2\n");
    File("A/rzeki.mid", "\"x\"\n");
    File("B/rzeki.mif", test_support::ReadBytes(Src("A/rzeki.mif")));
    File("B/rzeki.mid", "\"y\"\n");
    for (const fs::path& top : {source_.Path(), out_.Path(), work_.Path()}) {
        fs::permissions(top, fs::perms::all);
        for (const auto& entry : fs::recursive_directory_iterator(top))
            fs::permissions(entry.path(), fs::perms::all);
    }
    fs::permissions(Src("B/rzeki.mif"), fs::perms::none);
    for (const char* command : {"check", "merge"}) {
        SCOPED_TRACE(command);
        const BatchOutcome outcome =
            RunInChild({command, source_.Path().string(), out_.At(command).string()}, true);
        EXPECT_THAT(outcome.out, HasSubstr("Błąd: "));
        EXPECT_EQ(outcome.status, kStatusFailed) << outcome.err;
        EXPECT_THAT(outcome.err, HasSubstr("nieudane wystąpienia: 1"));
    }
}

}  // namespace
}  // namespace trasolit::batch::test
