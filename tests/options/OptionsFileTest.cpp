/*
 * Checks how an Options object is read from INI-style text, written back, and found on disk. The
 * reading rules are a table of cases: text goes through ParseOptionsInto over an object that
 * already holds values, and a check then looks at the result. The later tests cover the formatted
 * text, round trips through real files, creation of a missing file, errors and the choice of
 * location. Because reading changes an existing object, many cases first give it values that
 * differ from the expected ones, so that "read" and "left alone" can be told apart.
 */
#include "options/OptionsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

using test_support::ReadBytes;
using test_support::TempDir;
using trasolit::Options;

// One reading case: the file's text, the settings before reading, and what must hold after.
struct ReadCase {
    // Becomes the last part of the test's name, so it must be unique in the table and use
    // characters GoogleTest accepts there.
    const char* name;
    // Raw text as it would stand in the file; a case that needs the usual heading builds it with
    // Section.
    std::string file;
    // Sets values the parser must overwrite or keep; it runs before the parse.
    std::function<void(Options&)> before;
    std::function<void(const Options&)> check;
};

// The caller supplies the line ends, which lets a case control blanks and line breaks exactly.
std::string Section(const std::string& lines) {
    return "[Options]\n" + lines;
}

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; without it
// the parameter would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionsReading : public testing::TestWithParam<ReadCase> {};

TEST_P(OptionsReading, AppliesTheRules) {
    const ReadCase& c = GetParam();
    Options options;
    // Calling an empty std::function throws std::bad_function_call, so a case without a
    // preparation step is let through here.
    if (c.before) {
        c.before(options);
    }
    trasolit::ParseOptionsInto(c.file, options);
    c.check(options);
}

// Leaves the object at its initial values, which the checks of such cases then rely on.
void NoChange(Options&) {}

// Adding a ReadCase to this list adds a test; the lambda at the end turns its name into the test's
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsReading,
    testing::Values(
        ReadCase{"BlanksAroundKeyAndValue", Section("  NewLayerName  =   abc def   \n"), NoChange,
                 [](const Options& o) { EXPECT_EQ(o.NewLayerName, "abc def"); }},
        ReadCase{"KeysAndSectionIgnoreCase", "[oPtIoNs]\nnewdirname=a\nMAINDIRECTORY=/x\n",
                 NoChange,
                 [](const Options& o) {
                     EXPECT_EQ(o.NewDirName, "a");
                     EXPECT_EQ(o.MainDirectory, "/x");
                 }},
        ReadCase{"OnePairOfDoubleQuotesRemoved", Section("NewDirName=\" [Data] \"\n"), NoChange,
                 [](const Options& o) { EXPECT_EQ(o.NewDirName, " [Data] "); }},
        ReadCase{"OnePairOfSingleQuotesRemoved", Section("NewDirName='x y'\n"), NoChange,
                 [](const Options& o) { EXPECT_EQ(o.NewDirName, "x y"); }},
        ReadCase{"OnlyOnePairRemoved", Section("NewDirName=\"\"x\"\"\n"), NoChange,
                 [](const Options& o) { EXPECT_EQ(o.NewDirName, "\"x\""); }},
        ReadCase{"UnpairedQuoteKept", Section("NewDirName=\"x\nNewLayerName=\"x'\n"), NoChange,
                 [](const Options& o) {
                     // A quote with no partner, or with a partner of the other kind, is part of
                     // the value.
                     EXPECT_EQ(o.NewDirName, "\"x");
                     EXPECT_EQ(o.NewLayerName, "\"x'");
                 }},
        ReadCase{"EmptyValueEmptiesAString", Section("NewDirName=\n"), NoChange,
                 [](const Options& o) { EXPECT_EQ(o.NewDirName, ""); }},
        ReadCase{"HexadecimalIsAnInteger", Section("JoinSimilar=0x1\nTolerateCheck=0x0\n"),
                 NoChange,
                 [](const Options& o) {
                     // The prefix 0x is accepted, so 0x1 reads as 1 and 0x0 as 0. TolerateCheck
                     // starts out true, so the false must come from the file.
                     EXPECT_TRUE(o.JoinSimilar);
                     EXPECT_FALSE(o.TolerateCheck);
                 }},
        ReadCase{"AnyNonZeroIsTrue",
                 Section("CheckIntersection=2\nCheckTouching=-1\nJoinSimilar= 0X1f \n"), NoChange,
                 [](const Options& o) {
                     // The value is tested against zero, not against 1: 2, -1 and 0X1f (31) all
                     // switch the setting on, and blanks around the number do no harm.
                     EXPECT_TRUE(o.CheckIntersection);
                     EXPECT_TRUE(o.CheckTouching);
                     EXPECT_TRUE(o.JoinSimilar);
                 }},
        ReadCase{"ZeroIsFalse", Section("OpenPrjRaport=0\nOpenRaport=\"0\"\n"), NoChange,
                 [](const Options& o) {
                     // Quotes are removed before the number is read, so "0" in quotes is still
                     // zero. Both settings start out true.
                     EXPECT_FALSE(o.OpenPrjRaport);
                     EXPECT_FALSE(o.OpenRaport);
                 }},
        ReadCase{"NonIntegersLeaveTheSetting",
                 Section("JoinSimilar=yes\nOpenRaport=1.0\nOpenPrjRaport=0x\nTolerateCheck=\n"
                         "ShpFileCheck=1a\nCheckTouching=99999999999\n"),
                 [](Options& o) {
                     // These two start out false; raising them first shows that a refused value
                     // leaves the setting alone instead of clearing it. The other four in the text
                     // are true from the start.
                     o.JoinSimilar = true;
                     o.CheckTouching = true;
                 },
                 [](const Options& o) {
                     // Refused here are a word, a fraction, a bare 0x, an empty value, digits
                     // followed by a letter, and 99999999999, which exceeds the 32-bit range. An
                     // empty value thus empties a string but does not change a switch.
                     EXPECT_TRUE(o.JoinSimilar);
                     EXPECT_TRUE(o.OpenRaport);
                     EXPECT_TRUE(o.OpenPrjRaport);
                     EXPECT_TRUE(o.TolerateCheck);
                     EXPECT_TRUE(o.ShpFileCheck);
                     EXPECT_TRUE(o.CheckTouching);
                 }},
        ReadCase{"MissingKeysLeaveEverything", Section("Unknown=1\n"),
                 [](Options& o) {
                     o.NewDirName = "mine";
                     o.Rules = "a&b\nc";
                     o.DxfFileCheck = true;
                 },
                 [](const Options& o) {
                     // Comparing whole objects also catches a change to a setting the case does
                     // not mention.
                     Options expected;
                     expected.NewDirName = "mine";
                     expected.Rules = "a&b\nc";
                     expected.DxfFileCheck = true;
                     EXPECT_EQ(o, expected);
                 }},
        ReadCase{"KeysOutsideTheSectionIgnored",
                 "NewDirName=before\n[Other]\nNewDirName=other\n[Options]\n; NewLayerName=c\n"
                 "JoinSimilar=1\n[More]\nDxfFileCheck=1\n",
                 NoChange,
                 [](const Options& o) {
                     // NewDirName appears before the first heading and under another one, and
                     // NewLayerName only behind a semicolon, so both keep their initial value.
                     EXPECT_EQ(o.NewDirName, "[Oryginalna]");
                     EXPECT_EQ(o.NewLayerName, "[Oryginalna]");
                     EXPECT_TRUE(o.JoinSimilar);
                     EXPECT_FALSE(o.DxfFileCheck);
                 }},
        ReadCase{"WindowsLineEndsAndByteOrderMark",
                 "\xEF\xBB\xBF[Options]\r\nNewDirName=a\r\nJoinSimilar=1\r\n", NoChange,
                 [](const Options& o) {
                     // The text would be "a\r" if the carriage return were kept, and a byte order
                     // mark left in front of the heading would hide the whole section.
                     EXPECT_EQ(o.NewDirName, "a");
                     EXPECT_TRUE(o.JoinSimilar);
                 }},
        ReadCase{"FirstOfADoubledKeyCounts", Section("NewDirName=first\nNEWDIRNAME=second\n"),
                 NoChange, [](const Options& o) { EXPECT_EQ(o.NewDirName, "first"); }},
        ReadCase{"DxfSwitchedOnOnlyByTheFile", Section("DxfFileCheck=1\n"), NoChange,
                 [](const Options& o) { EXPECT_TRUE(o.DxfFileCheck); }},
        ReadCase{"RadioOneCheckedUnchecksTheOthers", Section("AddNoExisting=1\n"), NoChange,
                 [](const Options& o) {
                     // RunMergeWizard is true initially, so its false value shows that checking
                     // one of the three clears the others.
                     EXPECT_TRUE(o.AddNoExisting);
                     EXPECT_FALSE(o.RunMergeWizard);
                     EXPECT_FALSE(o.ApplyRules);
                 }},
        ReadCase{"RadioLastCheckedInKeyOrderWins",
                 Section("ApplyRules=1\nRunMergeWizard=1\nAddNoExisting=1\n"), NoChange,
                 [](const Options& o) {
                     // The text lists the three in reverse. The order that counts is
                     // AddNoExisting, RunMergeWizard, ApplyRules, so ApplyRules wins; going by the
                     // order of lines, AddNoExisting would have won.
                     EXPECT_FALSE(o.AddNoExisting);
                     EXPECT_FALSE(o.RunMergeWizard);
                     EXPECT_TRUE(o.ApplyRules);
                 }},
        ReadCase{"RadioNoneChecked", Section("AddNoExisting=0\nRunMergeWizard=0\nApplyRules=0\n"),
                 NoChange,
                 [](const Options& o) {
                     // Zeros only uncheck, so the group may end up with nothing chosen.
                     EXPECT_FALSE(o.AddNoExisting);
                     EXPECT_FALSE(o.RunMergeWizard);
                     EXPECT_FALSE(o.ApplyRules);
                 }},
        ReadCase{"RadioUncheckedChangesOnlyThatOne", Section("AddNoExisting=0\n"), NoChange,
                 [](const Options& o) {
                     // A zero does not pass the choice on: RunMergeWizard is still true because it
                     // was so initially.
                     EXPECT_FALSE(o.AddNoExisting);
                     EXPECT_TRUE(o.RunMergeWizard);
                     EXPECT_FALSE(o.ApplyRules);
                 }},
        ReadCase{"RulesAmpersandsBecomeLineBreaks", Section("Rules=[A]=[B]&[C]=[D]\n"), NoChange,
                 [](const Options& o) { EXPECT_EQ(o.Rules, "[A]=[B]\n[C]=[D]"); }},
        ReadCase{"AmpersandInsideARuleSplitsIt", Section("Rules=[Pole&Opis]=[X]\n"), NoChange,
                 [](const Options& o) { EXPECT_EQ(o.Rules, "[Pole\nOpis]=[X]"); }},
        ReadCase{"ValuesCutTo2047Characters",
                 Section("NewDirName=" + std::string(3000, 'a') + "\nNewLayerName=" +
                         [] {
                             // Builds 2100 letters of two bytes each, 4200 bytes, of which 2047
                             // letters or 4094 bytes should remain. A limit counted in bytes would
                             // keep about half of that.
                             std::string polish;
                             for (int i = 0; i < 2100; ++i) {
                                 polish += "ą";
                             }
                             return polish;
                         }() +
                         "\n"),
                 NoChange,
                 [](const Options& o) {
                     EXPECT_EQ(o.NewDirName, std::string(2047, 'a'));
                     // Characters, not bytes: 2047 two-byte letters, none split.
                     EXPECT_EQ(o.NewLayerName.size(), 2 * 2047u);
                     // The first and last two bytes must form whole letters, which a cut in the
                     // middle of a character would break.
                     EXPECT_EQ(o.NewLayerName.substr(0, 2), "ą");
                     EXPECT_EQ(o.NewLayerName.substr(o.NewLayerName.size() - 2), "ą");
                 }}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Values chosen to be hard to store: each would come back altered if it were written without
// regard to the reader's trimming, quote removal or line handling, or if its key were skipped.
Options Unusual() {
    Options o;
    // The reader trims blanks around a value, so the outer spaces survive only if the writer
    // protects them.
    o.NewDirName = "  _[Data]_ ";
    // These quotes belong to the value; the reader removes one pair, so the writer has to allow
    // for that.
    o.NewLayerName = "\"[Oryginalna]\"";
    o.MainDirectory = "/dane/Łódź/projekt 1";
    o.CheckIntersection = true;
    o.CheckTouching = true;
    o.JoinSimilar = true;
    o.OpenPrjRaport = false;
    o.OpenRaport = false;
    o.TolerateCheck = false;
    // Just one of these three is true, since reading a second checked one would clear the first.
    o.AddNoExisting = false;
    o.RunMergeWizard = false;
    o.ApplyRules = true;
    o.ShpFileCheck = false;
    o.DxfFileCheck = true;
    // The final line break must survive too, and the quotes in the second line must not be taken
    // for quotes around the whole value.
    o.Rules = "[Pole A]=[Pole B]\n\"[x]\"=[y]\n";
    return o;
}

TEST(OptionsFile, EveryValueSurvivesAWriteAndARead) {
    const TempDir dir("options");
    // Both objects go to the same path, so the second write must also replace the first file's
    // content completely.
    for (const Options& written : {Options{}, Unusual()}) {
        trasolit::WriteOptionsFile(dir.At("options.ini"), written);
        Options read;
        // Starting from differing values proves that the results come from the file and not from
        // the initial state.
        read.NewDirName = "something else";
        read.RunMergeWizard = !written.RunMergeWizard;
        read.OpenRaport = !written.OpenRaport;
        trasolit::ReadOptionsFile(dir.At("options.ini"), read);
        EXPECT_EQ(read, written);
    }
}

TEST(OptionsFile, FirstStartCreatesTheFileWithTheInitialValues) {
    const TempDir dir("options");
    Options options;
    // Nothing has been put in the directory yet, so loading takes the path that creates the file.
    trasolit::LoadOptionsFile(dir.At("options.ini"), options);

    // The exact bytes are compared, which fixes the key order, the number format and the final
    // line break; a new key needs a line here.
    EXPECT_EQ(ReadBytes(dir.At("options.ini")),
              "[Options]\n"
              "NewDirName=[Oryginalna]\n"
              "NewLayerName=[Oryginalna]\n"
              "MainDirectory=\n"
              "CheckIntersection=0\n"
              "CheckTouching=0\n"
              "JoinSimilar=0\n"
              "OpenPrjRaport=1\n"
              "OpenRaport=1\n"
              "TolerateCheck=1\n"
              "AddNoExisting=0\n"
              "RunMergeWizard=1\n"
              "ApplyRules=0\n"
              "ShpFileCheck=1\n"
              "DxfFileCheck=0\n"
              "Rules=\n"
              "GeoPackageOutput=0\n"
              "TargetCrs=none\n"
              "SourceField=0\n");
    // Creating the file must not alter the settings passed in.
    EXPECT_EQ(options, Options{});
}

// The output format's key comes after the fifteen of the classic file, so a file without it
// reads as before; written and read back it keeps GeoPackage.
TEST(OptionsFile, TheOutputFormatKeyFollowsTheClassicKeys) {
    Options gpkg;
    gpkg.GeoPackageOutput = true;
    const std::string text = trasolit::FormatOptions(gpkg);
    EXPECT_TRUE(text.ends_with("Rules=\nGeoPackageOutput=1\nTargetCrs=none\nSourceField=0\n"))
        << text;
    Options read;
    trasolit::ParseOptionsInto(text, read);
    EXPECT_EQ(read, gpkg);
    Options classic;
    // Set to the opposite of the initial value, so a parser that reset missing keys would be
    // noticed.
    classic.GeoPackageOutput = true;
    trasolit::ParseOptionsInto("[Options]\nJoinSimilar=1\n", classic);
    EXPECT_TRUE(classic.GeoPackageOutput) << "a missing key leaves the setting as it was";
}

// The output system and the source field follow the output format's key; a TargetCrs that is
// none of "none", "first", "EPSG:<code>" leaves the setting as it was, a good one is kept in
// its own spelling.
TEST(OptionsFile, TheOutputSystemKeysReadBackAndRefuseOtherValues) {
    Options chosen;
    chosen.TargetCrs = "EPSG:2180";
    chosen.SourceField = true;
    const std::string text = trasolit::FormatOptions(chosen);
    EXPECT_TRUE(text.ends_with("GeoPackageOutput=0\nTargetCrs=EPSG:2180\nSourceField=1\n")) << text;
    Options read;
    trasolit::ParseOptionsInto(text, read);
    EXPECT_EQ(read, chosen);
    // The text after the equals sign, and what TargetCrs must hold after the parse.
    struct Case {
        const char* value;
        const char* read;
    };
    // Accepted words are matched without regard to case and stored in one spelling, so epsg:2177
    // becomes EPSG:2177. A missing code, a zero code, trailing letters or free text leave the
    // EPSG:2180 the object started with.
    for (const Case& c :
         {Case{"first", "first"}, Case{"FIRST", "first"}, Case{"epsg:2177", "EPSG:2177"},
          Case{"\"EPSG:3120\"", "EPSG:3120"}, Case{"None", "none"}, Case{"EPSG:", "EPSG:2180"},
          Case{"EPSG:0", "EPSG:2180"}, Case{"EPSG:21x", "EPSG:2180"},
          Case{"PUWG 1992", "EPSG:2180"}, Case{"2180", "EPSG:2180"}}) {
        SCOPED_TRACE(c.value);
        // A fresh copy for each value keeps one case's result from becoming the next one's
        // starting point.
        Options o = chosen;
        trasolit::ParseOptionsInto(std::string("[Options]\nTargetCrs=") + c.value + "\n", o);
        EXPECT_EQ(o.TargetCrs, c.read);
    }
}

TEST(OptionsFile, LoadReadsAnExistingFileWithoutRewritingIt) {
    const TempDir dir("options");
    // Deliberately unlike what the writer produces: the number is hexadecimal and most keys are
    // absent, so any rewrite would change the bytes compared at the end.
    const std::string text = "[Options]\nJoinSimilar=0x1\nRules=a&b\n";
    dir.Write("options.ini", text);
    Options options;
    trasolit::LoadOptionsFile(dir.At("options.ini"), options);
    EXPECT_TRUE(options.JoinSimilar);
    EXPECT_EQ(options.Rules, "a\nb");
    EXPECT_EQ(ReadBytes(dir.At("options.ini")), text);
}

TEST(OptionsFile, RulesOfTwoLinesAreStoredAsOneValue) {
    const TempDir dir("options");
    Options options;
    // A carriage return and line feed count as one break and give a single ampersand.
    options.Rules = "[A]=[B]\r\n[C]=[D]";
    trasolit::WriteOptionsFile(dir.At("options.ini"), options);
    // The line breaks at both ends of the searched text pin the whole line, so a leftover carriage
    // return or an added quote would make the search fail.
    EXPECT_NE(ReadBytes(dir.At("options.ini")).find("\nRules=[A]=[B]&[C]=[D]\n"),
              std::string::npos);
}

TEST(OptionsFile, WriteErrorNamesTheFile) {
    const TempDir dir("options");
    // A directory in the file's place cannot be opened for writing, whoever runs the test.
    std::filesystem::create_directory(dir.At("options.ini"));
    try {
        trasolit::WriteOptionsFile(dir.At("options.ini"), Options{});
        // Reached only if the call did not throw; without it a missing error would let the test
        // pass.
        FAIL() << "no error";
    } catch (const trasolit::OptionsFileError& error) {
        // The message must contain the full path, so that a user can tell which file is meant.
        EXPECT_NE(std::string(error.what()).find(dir.At("options.ini").string()), std::string::npos)
            << error.what();
    }
}

TEST(OptionsFile, ReadErrorNamesTheFile) {
    const TempDir dir("options");
    // Loading cannot treat a directory as an options file, and the resulting error must carry the
    // path just as a failed write does.
    std::filesystem::create_directory(dir.At("options.ini"));
    Options options;
    try {
        trasolit::LoadOptionsFile(dir.At("options.ini"), options);
        FAIL() << "no error";
    } catch (const trasolit::OptionsFileError& error) {
        EXPECT_NE(std::string(error.what()).find(dir.At("options.ini").string()), std::string::npos)
            << error.what();
    }
}

TEST(OptionsFile, LocationBesideTheProgramElseInTheUserConfiguration) {
    const TempDir dir("options");
    const std::filesystem::path program = dir.At("program");
    // Neither level of this path exists yet, so the later check also covers the creation of parent
    // directories.
    const std::filesystem::path config = dir.At("config/trasolit");
    std::filesystem::create_directory(program);

    EXPECT_EQ(trasolit::OptionsFileLocation(program, config), program / "options.ini");
    // Probing leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(program / "options.ini"));

    // A program directory where the file cannot be written: the configuration directory,
    // created on the way.
    std::filesystem::create_directory(program / "options.ini");
    // The result is a path inside the configuration directory; a directory occupying the file's
    // name stands in for a place without write access.
    EXPECT_EQ(trasolit::OptionsFileLocation(program, config), config / "options.ini");
    EXPECT_TRUE(std::filesystem::is_directory(config));

    // Neither can be written: the file beside the program, whose write reports the error.
    dir.Write("blocker", "");
    // No directory can be created beneath a regular file, so the fallback fails as well. The
    // function still returns a path instead of throwing.
    EXPECT_EQ(trasolit::OptionsFileLocation(program, dir.At("blocker") / "trasolit"),
              program / "options.ini");
}

TEST(OptionsFile, ExistingFileBesideTheProgramKeepsItsContentWhenProbed) {
    const TempDir dir("options");
    dir.Write("options.ini", "[Options]\nJoinSimilar=1\n");
    // The test directory plays the program's directory. A probe that opened the file with
    // truncation would return the same path but empty the file, hence the byte comparison that
    // follows.
    EXPECT_EQ(trasolit::OptionsFileLocation(dir.Path(), dir.At("config")), dir.At("options.ini"));
    EXPECT_EQ(ReadBytes(dir.At("options.ini")), "[Options]\nJoinSimilar=1\n");
}

}  // namespace
