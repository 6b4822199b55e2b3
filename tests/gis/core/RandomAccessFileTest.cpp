/*
 * Writes a file of pseudo-random bytes for each test and compares what RandomAccessFile returns
 * with the copy kept in memory. The tests cover reads in any order, reads that cross the end, an
 * object reopened on another file or closed, and paths that are not regular files. ReadSomeAt is
 * checked for the number of bytes it delivers, while ReadAt succeeds only if the whole count is
 * there. The last test does its opens in a forked child and gets the verdict back as an exit
 * status.
 */
#include "gis/core/RandomAccessFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gis/core/FileNames.h"
#include "gis/core/SystemErrorText.h"
#include "support/TempDir.h"

namespace gis {
namespace {

class RandomAccessFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes running at the same time off each
        // other's file.
        path_ = std::filesystem::temp_directory_path() /
                ("trasolit-raf-" + std::to_string(::getpid()) + ".bin");
        // 300 KiB of distinct-looking bytes: several windows, and an odd size.
        bytes_.resize(300 * 1024 + 17);
        // A fixed seed gives the same bytes on every run, so a failure can be repeated.
        std::mt19937 rng(7);
        for (auto& b : bytes_)
            b = static_cast<char>(rng());
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // a test opens the path.
        std::ofstream(path_, std::ios::binary)
            .write(bytes_.data(), static_cast<long>(bytes_.size()));
    }
    void TearDown() override { std::filesystem::remove(path_); }

    std::filesystem::path path_;
    std::vector<char> bytes_;
};

TEST_F(RandomAccessFileTest, ReadsAtAnyOffsetGiveTheFileBytes) {
    RandomAccessFile file;
    ASSERT_TRUE(file.Open(path_));
    std::mt19937 rng(11);
    const size_t size = bytes_.size();
    // In order, backwards, across window edges, large reads past the window, random jumps.
    std::vector<std::pair<size_t, size_t>> reads = {
        {0, 100},   {100, 8},        {108, 65000}, {65530, 20},   {0, 8},         {65536, 1},
        {65535, 2}, {200000, 40000}, {10, 5},      {size - 3, 3}, {size - 10, 10}};
    for (int i = 0; i < 2000; ++i) {
        const size_t offset = rng() % size;
        // One read in ten may ask for up to 70000 bytes, the others for at most 300.
        const size_t count = 1 + rng() % (i % 10 == 0 ? 70000 : 300);
        reads.emplace_back(offset, count);
    }
    for (const auto& [offset, count] : reads) {
        std::vector<char> got(count, 0);
        // Each offset is below size, so the subtraction cannot wrap. With 307217 bytes, 300 asked
        // at offset 307000 must give 217.
        const size_t expected = std::min(count, size - offset);
        ASSERT_EQ(file.ReadSomeAt(offset, got.data(), count), expected) << offset << "+" << count;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(expected),
                               bytes_.begin() + static_cast<long>(offset)))
            << offset << "+" << count;
    }
}

TEST_F(RandomAccessFileTest, ReadsPastTheEndAreShortOrEmpty) {
    RandomAccessFile file;
    ASSERT_TRUE(file.Open(path_));
    char buffer[64];
    const size_t size = bytes_.size();
    EXPECT_EQ(file.ReadSomeAt(size - 4, buffer, sizeof buffer), 4u);
    EXPECT_FALSE(file.ReadAt(size - 4, buffer, sizeof buffer));
    // An offset at the end or beyond it gives a count of zero.
    EXPECT_EQ(file.ReadSomeAt(size, buffer, sizeof buffer), 0u);
    EXPECT_EQ(file.ReadSomeAt(size + 1000, buffer, sizeof buffer), 0u);
    // The file still reads correctly afterwards.
    ASSERT_TRUE(file.ReadAt(5, buffer, 8));
    EXPECT_TRUE(std::equal(buffer, buffer + 8, bytes_.begin() + 5));

    RandomAccessFile missing;
    EXPECT_FALSE(missing.Open(path_.string() + ".none"));
    EXPECT_EQ(missing.ReadSomeAt(0, buffer, 1), 0u);
}

TEST_F(RandomAccessFileTest, ReopeningAndClosingStartAfresh) {
    RandomAccessFile file;
    ASSERT_TRUE(file.Open(path_));
    char buffer[16];
    ASSERT_TRUE(file.ReadAt(100, buffer, sizeof buffer));

    // Another file under the same object: nothing of the first one's window is read back.
    const auto other = path_.string() + ".other";
    std::ofstream(other, std::ios::binary).write("0123456789abcdefghij", 20);
    ASSERT_TRUE(file.Open(other));
    // Offset 100 was just read from the first file but lies past the 20 bytes of this one, so any
    // count above zero would be stale data.
    EXPECT_EQ(file.ReadSomeAt(100, buffer, sizeof buffer), 0u);
    ASSERT_TRUE(file.ReadAt(4, buffer, 6));
    EXPECT_EQ(std::string(buffer, 6), "456789");

    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.ReadSomeAt(4, buffer, 6), 0u);
    std::filesystem::remove(other);
}

// Only regular files open, and none waits: a named pipe without a writer would block an
// ordinary open for ever. The opens run in a child that an alarm ends should one wait.
TEST_F(RandomAccessFileTest, OnlyRegularFilesOpenAndNoneWaits) {
    const test_support::TempDir dir("trasolit-raf-kinds");
    ASSERT_EQ(::mkfifo(dir.At("rura.dbf").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.At("katalog.dbf"));
    // Links are judged by their target: the one to the pipe must be refused like the pipe, the one
    // to the data file must open.
    std::filesystem::create_symlink(dir.At("rura.dbf"), dir.At("do_rury.dbf"));
    std::filesystem::create_symlink(path_, dir.At("do_pliku.dbf"));
    struct Case {
        const char* name;
        int error;  // 0: opens
    };
    const Case cases[] = {
        {"rura.dbf", kNotRegularFileError},
        {"do_rury.dbf", kNotRegularFileError},
        {"katalog.dbf", EISDIR},
        {"brak.dbf", ENOENT},
        {"do_pliku.dbf", 0},
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);
        // Failed checks are counted because a gtest failure recorded in the child would not reach
        // the parent. Five cases with two checks each give at most 10, which fits an exit status.
        int wrong = 0;
        for (const Case& c : cases) {
            RandomAccessFile file;
            errno = 0;
            const bool opened = file.Open(dir.At(c.name));
            // Saved at once, since later calls may change errno.
            const int error = errno;
            char first = 0;
            if (c.error == 0)
                wrong += opened && file.ReadAt(0, &first, 1) && first == bytes_[0] ? 0 : 1;
            else
                wrong += !opened && !file.IsOpen() && error == c.error ? 0 : 1;
            std::string bytes;
            // ReadWholeFile must report the same errors as Open, so errno is cleared again to keep
            // the earlier value from passing for its own.
            errno = 0;
            const bool read = ReadWholeFile(dir.At(c.name), bytes);
            if (c.error == 0)
                wrong += read && bytes.size() == bytes_.size() ? 0 : 1;
            else
                wrong += !read && errno == c.error ? 0 : 1;
        }
        ::_exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by the alarm's signal has not exited normally, so a blocked open shows up here
    // and not as a count.
    ASSERT_TRUE(WIFEXITED(status)) << "the child waited (wait status " << status << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "opens that did not give what they should";
    EXPECT_EQ(SystemErrorText(kNotRegularFileError), "to nie jest zwykły plik");
    EXPECT_EQ(SystemErrorText(EISDIR), "to jest katalog, nie plik");
}

}  // namespace
}  // namespace gis
