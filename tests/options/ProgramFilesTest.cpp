#include "options/ProgramFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "options/OptionsFile.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A program in the build tree has its catalogue beside it; an installed one in
// ../share/trasolit; one with neither is taken as a build-tree program (its catalogue missing).
TEST(ProgramFiles, TheDeliveredFilesAreBesideABuiltProgramAndInShareForAnInstalledOne) {
    const test_support::TempDir root("trasolit-files");
    const fs::path built = root.At("build/src/app");
    fs::create_directories(built / "polska_uklady");
    const fs::path installed = root.At("prefix/bin");
    fs::create_directories(installed);
    fs::create_directories(root.At("prefix/share/trasolit/polska_uklady"));
    const fs::path bare = root.At("bare/bin");
    fs::create_directories(bare);
    // A build tree that happens to lie beside an installation still uses its own files.
    const fs::path both = root.At("both/bin");
    fs::create_directories(both / "polska_uklady");
    fs::create_directories(root.At("both/share/trasolit/polska_uklady"));

    EXPECT_FALSE(trasolit::IsInstalledProgram(built));
    EXPECT_EQ(trasolit::ProgramDataDirectory(built), built);
    EXPECT_TRUE(trasolit::IsInstalledProgram(installed));
    EXPECT_EQ(trasolit::ProgramDataDirectory(installed), root.At("prefix/share/trasolit"));
    EXPECT_FALSE(trasolit::IsInstalledProgram(bare));
    EXPECT_EQ(trasolit::ProgramDataDirectory(bare), bare);
    EXPECT_FALSE(trasolit::IsInstalledProgram(both));
    EXPECT_EQ(trasolit::ProgramDataDirectory(both), both);
}

TEST(ProgramFiles, AnInstalledProgramKeepsItsOptionsInTheUserConfigurationMadeWhenMissing) {
    const test_support::TempDir root("trasolit-files");
    const fs::path config = root.At("config/trasolit");
    const fs::path options = trasolit::UserOptionsFileLocation(config);
    EXPECT_EQ(options, config / "options.ini");
    EXPECT_TRUE(fs::is_directory(config));
    trasolit::WriteOptionsFile(options, trasolit::Options{});
    EXPECT_TRUE(fs::is_regular_file(options));
}

}  // namespace
