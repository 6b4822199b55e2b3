/*
 * Checks the walk over a source tree that collects layer names and directory names, including its
 * order, its depth limit and its treatment of links, pipes and unreadable directories. Run fills
 * the lists and notes that the other calls read, and a further Run on the same object replaces
 * them. Several tests also compile a catalogue over the same tree, because the two walks must
 * agree on which files they meet. The permission tests do their scanning in a forked child without
 * superuser rights and compare the text it writes to a file.
 */
#include "selection/SourceScan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "selection/DirectoryFilter.h"
#include "selection/TreeBuilder.h"
#include "support/TempDir.h"

namespace trasolit {
namespace {

using selection_test::MakeTree;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Extensions are given in lower case and without the dot; file names match them in any case, as
// "roads.SHP" and "plan.Mif" do below.
const std::vector<std::string> kShpMif = {"shp", "mif"};

TEST(SourceScanTest, OneLevelReadsOnlyTheSourceDirectory) {
    TempDir root;
    MakeTree(root.Path(), {"drogi.shp", "lasy.mif", "A/rzeki.shp", "A/B/wody.mif"});
    SourceScan scan;
    // Depth counts the source directory as level 1, so at depth 1 not even the names of its
    // subdirectories are collected.
    scan.Run(root.Path(), kShpMif, 1);
    EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre("drogi", "lasy"));
    EXPECT_THAT(scan.UniqueDirectoryNames(), IsEmpty());
    EXPECT_THAT(scan.LevelDirectoryLists(), IsEmpty());

    // Running the same object again starts afresh: depth 2 adds A/rzeki.shp, and only the whole
    // tree reaches A/B/wody.mif.
    scan.Run(root.Path(), kShpMif, 2);
    EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre("drogi", "lasy", "rzeki"));
    scan.Run(root.Path(), kShpMif, kWholeTreeDepth);
    EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre("drogi", "lasy", "rzeki", "wody"));
}

TEST(SourceScanTest, TheFirstFileMetGivesTheNameItsCase) {
    // The walk: the source directory's files (Shapefiles before MIF files), then each
    // subdirectory with its whole subtree, in name order.
    struct Case {
        std::initializer_list<std::string> files;
        const char* expected;
    };
    // Shapefiles come first only within one directory: in the second row A/drogi.MIF still wins
    // over B/Drogi.shp, because A is walked before B. In the last row "a" sorts before "A2", and
    // its subdirectory B is finished before A2 is entered.
    const Case cases[] = {
        {{"A/Drogi.shp", "B/drogi.MIF"}, "Drogi"},
        {{"A/drogi.MIF", "B/Drogi.shp"}, "drogi"},
        {{"DROGI.mif", "drogi.SHP"}, "drogi"},  // same directory: shp is looked for first
        {{"a/B/dRogi.shp", "A2/Drogi.shp"}, "dRogi"},
    };
    for (const Case& c : cases) {
        // A fresh tree for each row, since files left from an earlier one could be met first.
        TempDir root;
        MakeTree(root.Path(), c.files);
        SourceScan scan;
        scan.Run(root.Path(), kShpMif, kWholeTreeDepth);
        EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre(c.expected)) << *c.files.begin();
    }
}

TEST(SourceScanTest, DirectoryNamesStandUnderTheLevelWhereTheWalkMeetsThemFirst) {
    TempDir root;
    // The source is level 1, so C is at level 2 and the D under C/A/A is at level 5, the fourth
    // list. Level 4 has no new name but keeps its empty list, so that a list's index still tells
    // its level.
    MakeTree(root.Path(), {"A/B/", "B/", "C/A/A/D/", "c/e/"});
    SourceScan scan;
    scan.Run(root.Path(), kShpMif, kWholeTreeDepth);
    // A\B is met before the second subdirectory B; C\A\A repeats A at levels 3 and 4; c and C
    // are one name (case of the first met).
    EXPECT_THAT(
        scan.LevelDirectoryLists(),
        ElementsAre(ElementsAre("A", "C"), ElementsAre("B", "e"), IsEmpty(), ElementsAre("D")));
    EXPECT_THAT(scan.UniqueDirectoryNames(), ElementsAre("A", "B", "C", "D", "e"));
    // The argument is the index of a level list, which starts at level 2: index 0 is "Poziom 2".
    EXPECT_EQ(LevelHeading(0), "#Poziom 2:");
    EXPECT_EQ(LevelHeading(2), "#Poziom 4:");
}

TEST(SourceScanTest, WhatCountsAsALayerFile) {
    TempDir root;
    // A trailing slash makes a directory, so "x.shp/" must turn up among the directories and not
    // among the layers. A file named just "shp" has no extension and is passed over.
    MakeTree(root.Path(), {"x.shp/", "roads.SHP", "plan.Mif", "mapa.dxf", ".ukryta.shp", "a.shx",
                           "shp", ".hidden/w.shp", "A/.git/z.shp", "Ł/ąka.shp"});
    SourceScan scan;
    scan.Run(root.Path(), kShpMif, kWholeTreeDepth);
    // Hidden files count, hidden directories are neither listed nor entered.
    EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre(".ukryta", "ąka", "plan", "roads"));
    EXPECT_THAT(scan.UniqueDirectoryNames(), ElementsAre("A", "Ł", "x.shp"));

    // With the first flag off the Shapefiles roads, .ukryta and ąka drop out, while the DXF and
    // MIF files stay.
    scan.Run(root.Path(), ScanExtensionsFor(false, true, true), kWholeTreeDepth);
    EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre("mapa", "plan"));
    // No format at all is a valid choice: there are no layers, but the directory names are still
    // collected.
    scan.Run(root.Path(), ScanExtensionsFor(false, false, false), kWholeTreeDepth);
    EXPECT_THAT(scan.UniqueLayerNames(), IsEmpty());
    EXPECT_THAT(scan.UniqueDirectoryNames(), ElementsAre("A", "Ł", "x.shp"));
}

TEST(SourceScanTest, NamesSortByPolishRulesIgnoringCase) {
    TempDir root;
    // Plain byte order would put "Zakola" first and "Łąka" after "lasy", because capitals precede
    // small letters and the UTF-8 bytes of Ł lie above ASCII. The Polish order puts Ł between l
    // and z, and ż after z.
    MakeTree(root.Path(), {"żuławy.shp", "Łąka.shp", "lasy.shp", "Zakola.shp", "ala.mif"});
    SourceScan scan;
    scan.Run(root.Path(), kShpMif, 1);
    EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre("ala", "lasy", "Łąka", "Zakola", "żuławy"));
}

TEST(SourceScanTest, LayersOfCheckedDirectoriesLeaveOutTheSourceDirectory) {
    TempDir root;
    MakeTree(root.Path(), {"tylko_zrodlo.shp", "A/a.shp", "A/B/ab.shp", "B/b.mif", "C/c.shp"});
    SourceScan scan;
    scan.Run(root.Path(), kShpMif, kWholeTreeDepth);
    // A checked name matches directories at any level and in any case, so "b" takes in both A/B
    // and B.
    EXPECT_THAT(scan.LayersOfDirectories({"b"}), ElementsAre("ab", "b"));
    // The call also narrows the directory names to those passed, in the caller's spelling. The
    // next call still finds A and C, so it is not limited by that list.
    EXPECT_THAT(scan.UniqueDirectoryNames(), ElementsAre("b"));
    // A directory brings only its own files: "ab" lies in A/B and is left out while B is not
    // checked.
    EXPECT_THAT(scan.LayersOfDirectories({"A", "C"}), ElementsAre("a", "c"));
    EXPECT_THAT(scan.LayersOfDirectories({}), IsEmpty());

    // The depth of the last Run also binds this call: at depth 2 the checked name B reaches only
    // the top-level B, so "ab" is missing.
    scan.Run(root.Path(), kShpMif, 2);  // A/B is below the scan depth
    EXPECT_THAT(scan.LayersOfDirectories({"A", "B"}), ElementsAre("a", "b"));
}

std::vector<std::string> NoteTexts(const SourceScan& scan) {
    std::vector<std::string> texts;
    // The order of the notes is kept, because the tests also check the order in which the walk met
    // each problem.
    for (const ScanNote& note : scan.Notes())
        texts.push_back((note.kind == ScanNote::Kind::Error ? "E " : "W ") + note.text);
    return texts;
}

// Puts a path in double quotes, as the scan's messages do.
std::string Q(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

// The occurrences of layer `name` as paths relative to `root`.
std::vector<std::string> OccurrencesOf(const DirectoryFilter& catalogue, const std::string& name,
                                       const fs::path& root) {
    std::vector<std::string> files;
    const int i = catalogue.FindName(name);
    // Occurrences are numbered from 1, so element 0 of an entry is skipped. FindName gives a
    // negative index for an unknown name; testing it first keeps it from being used as a
    // subscript, and the result is then empty.
    for (size_t k = 1; i >= 0 && k < catalogue.Entries[static_cast<size_t>(i)].size(); ++k) {
        files.push_back(catalogue.OccurrenceFile(i, static_cast<int>(k))
                            .lexically_relative(root)
                            .generic_string());
    }
    return files;
}

TEST(SourceScanTest, EachRealDirectoryIsEnteredOnceWhateverLeadsThere) {
    TempDir root;
    TempDir outside;
    // H lies under a hidden directory, which the walk does not enter, so the link doH is the only
    // way to h.shp.
    MakeTree(root.Path(), {"A/a.shp", "B/b.shp", "C/D/d.shp", ".ukryty/H/h.shp"});
    MakeTree(outside.Path(), {"X/x.shp"});
    // Siblings leading to each other, a link back to the source, two links to one directory
    // outside the tree, a link to a directory whose own path is hidden and one to a directory
    // deeper than a shallow scan reaches.
    fs::create_directory_symlink("../B", root.At("A/toB"));
    // Relative targets are resolved from the directory that holds the link: "../A" in B leads to
    // the sibling A. Together with A/toB this makes a loop that a walk following both links would
    // not leave.
    fs::create_directory_symlink("../A", root.At("B/toA"));
    fs::create_directory_symlink(root.Path(), root.At("A/wstecz"));
    fs::create_directory_symlink(outside.At("X"), root.At("L1"));
    fs::create_directory_symlink(outside.At("X"), root.At("L2"));
    fs::create_directory_symlink(".ukryty/H", root.At("doH"));
    fs::create_directory_symlink("C/D", root.At("doD"));

    SourceScan scan;
    scan.Run(root.Path(), kShpMif, kWholeTreeDepth);
    // A directory that the walk can reach by its real path beats a link to it, even when the link
    // is met first: A/toB is skipped although B comes later. For the directory outside the tree
    // there are only links, so the first in order, L1, is entered and L2 is skipped.
    EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre("a", "b", "d", "h", "x"));
    EXPECT_THAT(scan.LevelDirectoryLists(),
                ElementsAre(ElementsAre("A", "B", "C", "doH", "L1"), ElementsAre("D")));
    const std::string link = "W Uwaga: pominięto dowiązanie ";
    const std::string leads = ": prowadzi do katalogu ";
    const std::string there = ", przeglądanego pod tą ścieżką";
    EXPECT_THAT(NoteTexts(scan),
                ElementsAre(link + Q(root.At("A/toB")) + leads + Q(root.At("B")) + there,
                            link + Q(root.At("A/wstecz")) + leads + Q(root.Path()) + there,
                            link + Q(root.At("B/toA")) + leads + Q(root.At("A")) + there,
                            link + Q(root.At("doD")) + leads + Q(root.At("C/D")) + there,
                            link + Q(root.At("L2")) + leads + Q(root.At("L1")) + there));
    // Skipping a link loses no data, since its target is read under another path, so these notes
    // are warnings and the scan still counts as complete.
    EXPECT_FALSE(scan.Incomplete());
    // The source is 1, C is 2 and C/D is 3; the loops through the links do not add depth.
    EXPECT_EQ(MaxDirectoryLevel(1, root.Path()), 3);

    // The catalogue walks the same way: every file once, where the tree really holds it.
    const std::vector<std::string> all = {"A", "B", "C", "D", "doH", "L1", "L2", "toA", "toB"};
    const DirectoryFilter catalogue =
        CompileCatalogue(root.Path(), kShpMif, kWholeTreeDepth, all, {"a", "b", "d", "h", "x"});
    EXPECT_EQ(catalogue.FileList().size(), 5u);
    EXPECT_THAT(OccurrencesOf(catalogue, "b", root.Path()), ElementsAre("B/b.shp"));
    EXPECT_THAT(OccurrencesOf(catalogue, "x", root.Path()), ElementsAre("L1/x.shp"));
    // A skipped link has no layers of its own, even when its name is checked; the files belong to
    // the directory that was entered.
    EXPECT_THAT(scan.LayersOfDirectories({"toB", "toA", "L2"}), IsEmpty());
    EXPECT_THAT(scan.LayersOfDirectories({"B", "L1"}), ElementsAre("b", "x"));

    // Two levels do not reach C/D, so the link to it is the way there.
    scan.Run(root.Path(), kShpMif, 2);
    EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre("a", "b", "d", "h", "x"));
    EXPECT_THAT(scan.UniqueDirectoryNames(), ElementsAre("A", "B", "C", "doD", "doH", "L1"));
}

TEST(SourceScanTest, OnlyRegularFilesAreLayerFiles) {
    TempDir root;
    MakeTree(root.Path(), {"A/drogi.shp", "inne/lasy.mif"});
    // Opening a pipe for reading normally blocks until a writer appears, so a pipe taken for a
    // layer could hang a run.
    ASSERT_EQ(::mkfifo(root.At("A/rura.shp").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(root.At("A/RURA2.MIF").c_str(), 0600), 0);
    // Its extension is not being scanned for, so it is passed over without a note.
    ASSERT_EQ(::mkfifo(root.At("A/nie_warstwa.dbf").c_str(), 0600), 0);  // no layer extension
    fs::create_symlink(root.At("inne/lasy.mif"), root.At("A/lasy_link.mif"));
    // A symbolic link may be created with a target that does not exist; this one stays broken.
    fs::create_symlink(root.At("brak.shp"), root.At("A/zerwane.shp"));

    SourceScan scan;
    scan.Run(root.Path(), kShpMif, kWholeTreeDepth);
    // A link to a regular file is one; pipes and a link that leads nowhere are passed over.
    EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre("drogi", "lasy", "lasy_link"));
    // The link and the pipe with the shp extension come before RURA2.MIF, because the Shapefiles
    // of a directory are looked at before its MIF files.
    EXPECT_THAT(
        NoteTexts(scan),
        ElementsAre(
            "W Uwaga: pominięto plik " + Q(root.At("A/rura.shp")) + ": to nie jest zwykły plik",
            "W Uwaga: pominięto dowiązanie " + Q(root.At("A/zerwane.shp")) +
                ": nie prowadzi do żadnego pliku",
            "W Uwaga: pominięto plik " + Q(root.At("A/RURA2.MIF")) + ": to nie jest zwykły plik"));
    EXPECT_FALSE(scan.Incomplete());
    // Asking for the pipes and the broken link by name does not bring them in: only lasy has a
    // real file behind it.
    const DirectoryFilter catalogue = CompileCatalogue(
        root.Path(), kShpMif, kWholeTreeDepth, {"A", "inne"}, {"rura", "RURA2", "zerwane", "lasy"});
    EXPECT_THAT(catalogue.Names, ElementsAre("lasy"));
    EXPECT_THAT(scan.LayersOfDirectories({"A"}), ElementsAre("drogi", "lasy_link"));
}

TEST(SourceScanTest, MaxDirectoryLevelIsTheDeepestDirectory) {
    TempDir root;
    // The first argument is the level given to the starting directory, and it is returned
    // unchanged when there is nothing below.
    EXPECT_EQ(MaxDirectoryLevel(1, root.Path()), 1);
    MakeTree(root.Path(), {"A/B/C/plik.shp", "D/", "E/F/G/H/"});
    // E/F/G/H is four levels below the source, which gives 1 + 4 = 5.
    EXPECT_EQ(MaxDirectoryLevel(1, root.Path()), 5);
    // Starting at 3 for A, B is 4 and C is 5.
    EXPECT_EQ(MaxDirectoryLevel(3, root.At("A")), 5);
    // A directory that does not exist counts like an empty one and raises no exception.
    EXPECT_EQ(MaxDirectoryLevel(1, root.At("brak")), 1);
}

// Runs `body` in a child process that has given up the superuser's rights (permissions then
// stop it as they stop a user) and returns what it wrote to `out`; "exit N" when it failed.
std::string AsUnprivilegedChild(const fs::path& out,
                                const std::function<void(std::ostream&)>& body) {
    const pid_t child = ::fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        ::alarm(60);  // nothing here waits, but a fault must not hang the suite
        // The superuser is not held back by permission bits, so those rights must go first. The
        // group is changed before the user, because after setuid the process may no longer change
        // its group. When the tests run as an ordinary user, nothing is changed.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        // The text is gathered in memory and written in one go after the body ends, so output from
        // before an exception is kept.
        std::ostringstream text;
        try {
            body(text);
        } catch (const std::exception& e) {
            // An exception must not leave the child's branch: it would unwind into the test
            // framework's copy in this process. As text it shows up in the parent's comparison
            // instead.
            text << "threw: " << e.what() << "\n";
        }
        // The file is opened after the rights are given up, so its directory must be writable to
        // the unprivileged user; the callers open it up beforehand.
        std::ofstream file(out, std::ios::binary);
        file << text.str();
        file.close();  // _exit runs no destructors
        ::_exit(file ? 0 : 4);
    }
    int status = 0;
    // Code 3 means the rights could not be given up and 4 that the file could not be written. A
    // child ended by a signal, such as the alarm, has no exit code and is reported as -1.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return test_support::ReadBytes(out);
}

// The blank goes before each item, so an empty list prints as "layers:" with nothing after the
// colon.
void Join(std::ostream& out, const char* what, const std::vector<std::string>& items) {
    out << what << ":";
    for (const std::string& item : items)
        out << " " << item;
    out << "\n";
}

TEST(SourceScanTest, AnUnreadableDirectoryIsNamedAndTheScanGoesOn) {
    TempDir root;
    TempDir results;
    MakeTree(root.Path(), {"a.shp", "A/b.shp", "A/C/e.shp", "Z/c.shp", "Z/A/f.shp"});
    // The child works as nobody: every directory open to all but the one it must not read.
    for (const fs::path& top : {root.Path(), results.Path()}) {
        fs::permissions(top, fs::perms::all);
        for (const auto& entry : fs::recursive_directory_iterator(top))
            fs::permissions(entry.path(), fs::perms::all);
    }
    // This must come after the loop above, which would otherwise open A again.
    fs::permissions(root.At("A"), fs::perms::none);

    const std::string written = AsUnprivilegedChild(results.At("out.txt"), [&](std::ostream& out) {
        SourceScan scan;
        scan.Run(root.Path(), kShpMif, kWholeTreeDepth);
        Join(out, "layers", scan.UniqueLayerNames());
        Join(out, "directories", scan.UniqueDirectoryNames());
        Join(out, "notes", NoteTexts(scan));
        // A bool is printed as a digit, hence "incomplete: 1" in the expected text.
        out << "incomplete: " << scan.Incomplete() << "\n";
        const DirectoryFilter catalogue =
            CompileCatalogue(root.Path(), kShpMif, kWholeTreeDepth, scan.UniqueDirectoryNames(),
                             scan.UniqueLayerNames());
        Join(out, "files", catalogue.FileList());
        Join(out, "of A and Z", scan.LayersOfDirectories({"A", "Z"}));
        // Even without formats the walk has to list directories to get their names, so A is
        // reported again.
        scan.Run(root.Path(), {}, kWholeTreeDepth);  // no format: the names only
        Join(out, "directories without formats", scan.UniqueDirectoryNames());
        out << "notes without formats: " << scan.Notes().size() << "\n";
    });
    // Rights are given back before the test ends, because an ordinary user cannot list or empty a
    // directory that has none.
    fs::permissions(root.At("A"), fs::perms::owner_all);
    const std::string unreadable =
        "E Błąd: nie można odczytać katalogu " + Q(root.At("A")) + ": brak uprawnień";
    // A itself is listed, since its name is read from the source directory, but b.shp, C and e.shp
    // inside it stay unknown. "of A and Z" still has f, because Z/A is another directory named A
    // and can be read.
    EXPECT_EQ(written,
              "layers: a c f\n"
              "directories: A Z\n"
              "notes: " +
                  unreadable +
                  "\n"
                  "incomplete: 1\n"
                  "files: " +
                  root.At("a.shp").string() + " " + root.At("Z/c.shp").string() + " " +
                  root.At("Z/A/f.shp").string() +
                  "\n"
                  "of A and Z: c f\n"
                  "directories without formats: A Z\n"
                  "notes without formats: 1\n");
}

TEST(SourceScanTest, AnUnreadableSourceDirectoryEndsTheScan) {
    TempDir root;
    TempDir results;
    MakeTree(root.Path(), {"a.shp", "A/b.shp"});
    fs::permissions(results.Path(), fs::perms::all);
    fs::permissions(root.Path(), fs::perms::none);
    const std::string written = AsUnprivilegedChild(results.At("out.txt"), [&](std::ostream& out) {
        SourceScan scan;
        // Caught here and not left to the helper, so that the body goes on and shows what the
        // lists hold after a failed Run.
        try {
            scan.Run(root.Path(), kShpMif, kWholeTreeDepth);
        } catch (const ScanError& e) {
            out << e.what() << "\n";
        }
        Join(out, "layers", scan.UniqueLayerNames());
    });
    fs::permissions(root.Path(), fs::perms::owner_all);
    // Unlike a closed subdirectory, which costs only a note, a closed source directory makes Run
    // throw. The message carries the system's error number, and the layer list stays empty.
    EXPECT_EQ(written, "Błąd wejścia/wyjścia " + std::to_string(EACCES) +
                           ": nie można odczytać katalogu \"" + root.Path().string() +
                           "\" (brak uprawnień)\nlayers:\n");
}

}  // namespace
}  // namespace trasolit
