/*
 * Builds source trees for the batch tests, runs the batch program inside the test process and
 * makes its results comparable. A test fills the source tree with shapefiles and text files, calls
 * RunBatch and gets the status with both output streams as strings. TreeBytes turns a directory
 * into a map from relative names to contents, which shows whether a run changed anything.
 * ExpectSameRunOutput compares two such maps after WithoutTimes has replaced what differs from run
 * to run.
 */
#include "BatchFixture.h"

#include <sstream>

#include "batch/BatchRun.h"
#include "support/GdalTools.h"

namespace fs = std::filesystem;

namespace trasolit::batch::test {

void BatchFixture::SetUp() {
    test_support::AssertGdalToolsRun(work_.Path());
}

void BatchFixture::GdalShapefile(const std::string& relative, const std::string& csv,
                                 const std::string& csvt, const std::string& geometryType) {
    GdalShapefileAt(Src(relative), csv, csvt, geometryType);
}

void BatchFixture::GdalShapefileAt(const fs::path& shp, const std::string& csv,
                                   const std::string& csvt, const std::string& geometryType) {
    test_support::GdalShapefileFromCsv(shp, csv, csvt, geometryType, work_.Path());
}

void BatchFixture::File(const std::string& relative, const std::string& text) {
    const fs::path path = Src(relative);
    fs::create_directories(path.parent_path());
    test_support::WriteBytes(path, text);
}

// `from` is a path without extension: "x/drogi" takes drogi.shp, drogi.dbf and so on from x. A
// name like drogi.shp.xml has the stem "drogi.shp" and is left behind.
void BatchFixture::CopyLayer(const fs::path& from, const std::string& to) {
    const fs::path& source = from;
    const fs::path target = Src(to);
    fs::create_directories(target.parent_path());
    for (const auto& entry : fs::directory_iterator(source.parent_path())) {
        if (entry.path().stem() == source.filename()) {
            fs::path copy = target;
            // Appends the extension, so a dot within the target's name is kept.
            copy += entry.path().extension();
            fs::copy_file(entry.path(), copy, fs::copy_options::overwrite_existing);
        }
    }
}

BatchOutcome BatchFixture::RunBatch(const std::vector<std::string>& args, int defaultJobs) {
    std::ostringstream out, err;
    BatchEnvironment environment;
    environment.out = &out;
    environment.err = &err;
    // The program's data files come from the source directory, so the tests need no installed
    // copy.
    environment.programDirectory = fs::path(TRASOLIT_SOURCE_DIR) / "data";
    environment.defaultJobs = defaultJobs;
    BatchOutcome outcome;
    outcome.status = BatchMain(args, environment);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

fs::path BatchFixture::RunDirectoryIn(const fs::path& output) {
    std::vector<fs::path> dirs;
    for (const auto& entry : fs::directory_iterator(output)) {
        if (entry.is_directory())
            dirs.push_back(entry.path());
    }
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // With no directory the result is an empty path.
    EXPECT_EQ(dirs.size(), 1u) << output;
    return dirs.empty() ? fs::path() : dirs.front();
}

std::map<std::string, std::string> TreeBytes(const fs::path& dir) {
    std::map<std::string, std::string> files;
    // Links to directories are not entered, and empty directories leave no entry.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).generic_string()] =
                test_support::ReadBytes(entry.path());
    }
    return files;
}

namespace {

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

// The pattern at `at`: '#' a digit, '~' a ':' or '-', any other character itself.
bool MatchesAt(const std::string& text, size_t at, std::string_view pattern) {
    // Keeps the reads below within the text; a pattern that would run past the end does not match.
    if (at + pattern.size() > text.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = text[at + i];
        const char p = pattern[i];
        if (p == '#' ? !Digit(c) : p == '~' ? (c != ':' && c != '-') : c != p)
            return false;
    }
    return true;
}

}  // namespace

size_t CodePoints(const std::string& text) {
    size_t count = 0;
    // Counts the bytes that start a UTF-8 character and skips continuation bytes (10xxxxxx): "ó"
    // is C3 B3 and counts once.
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

std::string WithoutTimes(std::string text, const fs::path& runDirectory) {
    // An empty path would be found at every position, and the loop would never end.
    if (!runDirectory.empty()) {
        const std::string run = runDirectory.string();
        for (size_t at = text.find(run); at != std::string::npos; at = text.find(run, at))
            text.replace(at, run.size(), "<run>");
    }
    const std::pair<std::string_view, const char*> forms[] = {
        {"####-##-##", "<date>"}, {"##.##.####", "<date>"}, {"##~##~##", "<time>"}};
    std::string result;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        // Matches start only at the beginning of a run of digits, so the tail of a longer number
        // is not taken for a date. "2024-01-05 12:30:05" becomes "<date> <time>".
        if (i == 0 || !Digit(text[i - 1])) {
            for (const auto& [pattern, by] : forms) {
                if (MatchesAt(text, i, pattern)) {
                    result += by;
                    i += pattern.size();
                    replaced = true;
                    break;
                }
            }
            // Seconds of the summary: digits, '.' or ',', two digits, " s".
            size_t end = i;
            while (!replaced && end < text.size() && Digit(text[end]))
                ++end;
            // For "12.34 s" `end` stops at the dot, and the 5 added below is the length of ".##
            // s".
            if (!replaced && end > i && MatchesAt(text, end, ".## s")) {
                result += "<seconds>";
                i = end + 5;
                replaced = true;
            } else if (!replaced && end > i && MatchesAt(text, end, ",## s")) {
                result += "<seconds>";
                i = end + 5;
                replaced = true;
            }
        }
        if (!replaced)
            result += text[i++];
    }
    return result;
}

void ExpectSameRunOutput(const fs::path& a, const fs::path& b) {
    const auto filesA = TreeBytes(a);
    const auto filesB = TreeBytes(b);
    std::vector<std::string> namesA, namesB;
    for (const auto& [name, bytes] : filesA)
        namesA.push_back(name);
    for (const auto& [name, bytes] : filesB)
        namesB.push_back(name);
    // Stops here when the names differ, since at() below would throw for a file that only `a` has.
    ASSERT_EQ(namesA, namesB);
    for (const auto& [name, bytes] : filesA) {
        SCOPED_TRACE(name);
        // Reports contain times and their run directory, so they are compared after replacement;
        // other files must match byte for byte.
        if (name.ends_with(".html"))
            EXPECT_EQ(WithoutTimes(bytes, a), WithoutTimes(filesB.at(name), b));
        else
            EXPECT_TRUE(bytes == filesB.at(name)) << "the bytes differ";
    }
}

}  // namespace trasolit::batch::test
