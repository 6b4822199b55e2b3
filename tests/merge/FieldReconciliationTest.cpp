/*
 * Checks how the fields of an output layer and a source layer are brought together before a merge:
 * which names are paired, who renames them (rules or a wizard), how text and other types are
 * settled, and how far output columns are widened. Most tests build a Scene of two in-memory
 * layers from FieldDef tables, run Reconcile on it, and compare names, widths, log lines and the
 * mappings text with literal expectations. FakeObserver plays both the log and the wizard. The
 * fixture owns the observer and the two wizard memories, so several scenes built in one test
 * behave like successive occurrences within one run. Anything that must not leak from one table
 * case to the next therefore has to be reset by the test itself.
 */
#include "merge/FieldReconciliation.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gis/vector/GisFieldInfo.h"
#include "gis/vector/GisLayerVector.h"

namespace trasolit {
namespace {

using gis::GisFieldInfo;
using gis::GisFieldType;
using gis::GisLayerVector;

constexpr GisFieldType C = gis::gisFieldTypeString;
constexpr GisFieldType N = gis::gisFieldTypeNumber;

// Expected as the last log line both when the wizard throws and when one of its operations cannot
// be carried out. The comparison is on exact text, Polish letters included. A failure while
// applying rules is silent instead, so this line appears in no rule case.
constexpr const char* kWizardFailed =
    "Nie powiodło się łączenie pól za pomocą kreatora. Sprawdź strukturę pól.";

// An aggregate filled by position in the tables, so the order of the members matters. The defaults
// make {"KOD"} a live text field of width 10, while {"DL", N, 30, 5, false, true} is a number of
// width 30 with 5 decimals read from a file.
struct FieldDef {
    std::string name;
    GisFieldType type = C;
    int width = 10;
    int decimal = 0;
    // The field is first added and then deleted by name, so the layer has known it. That differs
    // from a field that never existed: a deleted field still counts as present when the other side
    // looks for its name.
    bool deleted = false;
    // Selects AddFieldFromFile, which gives the field a width remembered as the one it was read
    // with. Both the rename test and the WidthFromFile test depend on that difference.
    bool fromFile = false;
};

// Adds the fields in table order. Tests rely on this when they reach a field as FieldInfo(0), and
// the expected difference keys list names in the same order.
void AddFields(GisLayerVector& layer, const std::vector<FieldDef>& fields) {
    for (const FieldDef& f : fields) {
        if (f.fromFile)
            layer.AddFieldFromFile(f.name, f.type, f.width, f.decimal);
        else
            layer.AddField(f.name, f.type, f.width, f.decimal);
        if (f.deleted)
            layer.DeleteField(f.name);
    }
}

// Copies the names out in layer order, so a list taken before Reconcile can be compared with one
// taken after it, when the entries themselves may have been renamed.
std::vector<std::string> Names(const GisLayerVector& layer) {
    std::vector<std::string> names;
    for (const auto& field : layer.Fields())
        names.push_back(field->Name);
    return names;
}

std::vector<std::string> Names(const std::vector<const GisFieldInfo*>& fields) {
    std::vector<std::string> names;
    for (const GisFieldInfo* field : fields)
        names.push_back(field->Name);
    return names;
}

// Finds a field by name ignoring case, so "KOD" also reaches a field called "kod". A missing field
// throws with its name in the message, which fails the test there rather than dereferencing null.
// The reference points into the layer and must not outlive it.
const GisFieldInfo& Field(const GisLayerVector& layer, const std::string& name) {
    const GisFieldInfo* field = layer.FieldInfo(layer.FindField(name));
    if (field == nullptr)
        throw std::runtime_error("no field " + name);
    return *field;
}

// The left side is the name that survives and the right side is the field that gives up its own.
// Rule("KOD", "KOD_OB") thus turns KOD_OB of one layer into KOD when the other layer has KOD.
FieldRule Rule(const std::string& name, const std::string& value) {
    return {name + "=" + value, name, value};
}

// What the wizard was shown, copied while it was open.
struct AskedQuestion {
    std::string layerName;
    std::vector<std::string> outputOnly;
    std::vector<std::string> sourceOnly;
    bool entriesAreTheLayers = false;  // the lists hold the layers' own field entries
};

// Compares addresses, not names, so a question filled with copies of the field entries would give
// false even if the names agree. An empty list gives true.
bool EntriesBelongTo(const std::vector<const GisFieldInfo*>& entries, const GisLayerVector* layer) {
    for (const GisFieldInfo* entry : entries) {
        bool found = false;
        for (const auto& field : layer->Fields())
            found = found || field.get() == entry;
        if (!found)
            return false;
    }
    return true;
}

// Keeps the log and answers the wizard with the answers queued (none left: cancelled).
class FakeObserver : public SilentRunObserver {
public:
    std::vector<std::string> log;
    // Taken from the front, one for each question asked. A test that queues one answer and
    // reconciles three times gets cancellations for any further question.
    std::deque<FieldWizardAnswer> answers;
    std::vector<AskedQuestion> asked;
    // Makes the question throw before it is recorded, so asked stays empty and no queued answer is
    // used up.
    bool failAsking = false;

    void LogLine(const std::string& line) override { log.push_back(line); }
    // ASSERT_FALSE returns from this void function when it fails, so back() is never called on an
    // empty log.
    void AppendToLastLine(const std::string& text) override {
        ASSERT_FALSE(log.empty());
        log.back() += text;
    }
    // With no queued answer the caller's answer is left exactly as it was passed in, and the tests
    // count on that default meaning a cancelled wizard.
    void AskFieldWizard(const FieldWizardQuestion& question, FieldWizardAnswer& answer) override {
        if (failAsking)
            throw std::runtime_error("the wizard could not be shown");
        // The names are copied now because the question only points at field entries, and those
        // may be renamed as soon as the answer is applied. The values follow the member order of
        // AskedQuestion.
        asked.push_back({question.layerName, Names(question.outputOnlyFields),
                         Names(question.sourceOnlyFields),
                         EntriesBelongTo(question.outputOnlyFields, question.output) &&
                             EntriesBelongTo(question.sourceOnlyFields, question.source)});
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
    }
};

// Each operation is written as kind, output field, source field, new name. The run flag comes
// before the layer flag, so a single trailing true means the answer is reused for the whole run.
FieldWizardAnswer Answer(FieldOperations operations, bool reuseInRun = false,
                         bool reuseInLayer = false) {
    return {std::move(operations), reuseInRun, reuseInLayer};
}

// Everything one reconciliation works on; the memories are shared by pointer so that a
// sequence of occurrences can keep them.
struct Scene {
    GisLayerVector output;
    GisLayerVector source;
    MergePartReport part;
    // Handed to the context by address, so a test may fill it at any time between NewScene and
    // Reconcile.
    std::vector<FieldRule> rules;
    // These three pointers do not own anything. NewScene points them at the fixture's members, so
    // a scene must not be used after its fixture is gone.
    WizardMemory* layerMemory = nullptr;
    WizardMemory* runMemory = nullptr;
    FakeObserver* observer = nullptr;

    // Builds a new context for each call, while the layers and the report stay in the scene.
    // Nothing but the layers, the report, the memories and the observer can therefore carry a
    // result from one call to another.
    void Reconcile(FieldMergeMode mode, const std::string& layerName = "Drogi") {
        ReconcileContext context;
        context.mode = mode;
        context.rules = &rules;
        context.layerName = layerName;
        context.part = &part;
        context.layerMemory = layerMemory;
        context.runMemory = runMemory;
        context.observer = observer;
        ReconcileFields(output, source, context);
    }
};

class FieldReconciliationTest : public ::testing::Test {
protected:
    // Gives fresh layers and an empty report but the fixture's shared memories and observer.
    // Calling it twice with the same fields stands for two occurrences of one layer, where an
    // answer remembered in the first can serve the second.
    std::unique_ptr<Scene> NewScene(const std::vector<FieldDef>& outputFields,
                                    const std::vector<FieldDef>& sourceFields) {
        auto scene = std::make_unique<Scene>();
        AddFields(scene->output, outputFields);
        AddFields(scene->source, sourceFields);
        scene->layerMemory = &layerMemory_;
        scene->runMemory = &runMemory_;
        scene->observer = &observer_;
        return scene;
    }

    // Tests clear this one alone to stand for moving on to another layer name; what runMemory_
    // holds then still applies.
    WizardMemory layerMemory_;
    WizardMemory runMemory_;
    FakeObserver observer_;
};

// ============================================================================================
// Which fields are paired

TEST_F(FieldReconciliationTest, DifferenceKeyNamesTheFieldsOnlyOneSideHas) {
    // The key is each output-only name followed by a comma, then a space, then each source-only
    // name followed by a comma. Output B, WSPOLNE, A against source D, C, WSPOLNE drops the shared
    // name and gives "B,A, D,C,".
    struct Case {
        const char* what;
        std::vector<FieldDef> output;
        std::vector<FieldDef> source;
        std::string key;  // empty: nothing is paired and nothing logged
    };
    // A key arises only when both sides have a live field the other lacks; extra fields on one
    // side alone leave nothing to pair. Names are compared ignoring case, Polish letters included,
    // but the MIF prefix and MOX_SCAL are recognised only in capitals, so Mif_Id and Mox_Scal do
    // enter the key. Types and positions play no part.
    const Case cases[] = {
        {"same fields", {{"NAZWA"}, {"KOD", N}}, {{"NAZWA"}, {"KOD", N}}, ""},
        {"names differing in case only", {{"Kod"}, {"nazwa"}}, {{"KOD"}, {"NAZWA"}}, ""},
        {"source only adds fields", {{"NAZWA"}}, {{"NAZWA"}, {"KOD"}}, ""},
        {"output only has more fields", {{"NAZWA"}, {"KOD"}}, {{"NAZWA"}}, ""},
        {"same names in another order, types differing by position",
         {{"NAZWA"}, {"KOD", N}},
         {{"KOD", N}, {"NAZWA"}},
         ""},
        {"one field renamed", {{"NAZWA"}, {"KOD"}}, {{"NAZWA"}, {"KOD_OB"}}, "KOD, KOD_OB,"},
        {"several on each side, in field order",
         {{"B"}, {"WSPOLNE"}, {"A"}},
         {{"D"}, {"C"}, {"WSPOLNE"}},
         "B,A, D,C,"},
        {"style fields of the MIF reader left out",
         {{"KOD"}},
         {{"MIF_ID", N}, {"KOD_OB"}, {"MIFSTYL"}},
         "KOD, KOD_OB,"},
        {"the MIF prefix only with case",
         {{"KOD"}},
         {{"Mif_Id", N}, {"KOD_OB"}},
         "KOD, Mif_Id,KOD_OB,"},
        {"the object count left out", {{"KOD"}, {"MOX_SCAL", N}}, {{"KOD_OB"}}, "KOD, KOD_OB,"},
        {"the object count left out only with case",
         {{"KOD"}, {"Mox_Scal", N}},
         {{"KOD_OB"}},
         "KOD,Mox_Scal, KOD_OB,"},
        {"deleted fields left out",
         {{"KOD"}, {"STARE", C, 10, 0, true}},
         {{"KOD_OB"}, {"NOWE_USUNIETE", C, 10, 0, true}},
         "KOD, KOD_OB,"},
        {"a field deleted on the other side counts as present",
         {{"KOD"}, {"NAZWA"}},
         {{"KOD_OB"}, {"NAZWA", C, 10, 0, true}},
         "KOD, KOD_OB,"},
        {"Polish letters found ignoring case",
         {{"ŁĄKA"}, {"KOD"}},
         {{"łąka"}, {"KOD_OB"}},
         "KOD, KOD_OB,"},
        {"Polish letters differing beyond case", {{"ŁĄKA"}}, {{"LAKA"}}, "ŁĄKA, LAKA,"},
        {"a field differing in case only does not pair",
         {{"Kod"}, {"NAZWA"}},
         {{"KOD"}, {"NAZWA_2"}},
         "NAZWA, NAZWA_2,"},
    };
    struct Mode {
        FieldMergeMode mode;
        const char* line;
    };
    // Both modes must find the same key and differ only in the text in front of it, so each case
    // is run once under either prefix.
    const Mode modes[] = {{FieldMergeMode::RunWizard, "Różnica pól: "},
                          {FieldMergeMode::CopyByRule, "Uwaga: Różnica pól: "}};
    for (const Mode& mode : modes) {
        for (const Case& c : cases) {
            // The first byte tells the two prefixes apart: 'U' of "Uwaga" for the rules, 'R' of
            // "Różnica" for the wizard.
            SCOPED_TRACE(std::string(c.what) + (mode.line[0] == 'U' ? " (rules)" : " (wizard)"));
            // Drops the log, the questions and any answers of the previous case. The memories are
            // not cleared here, although several cases share the key "KOD, KOD_OB,": a cancelled
            // wizard must leave nothing behind, or the question count below would come out as 0.
            observer_ = {};
            auto scene = NewScene(c.output, c.source);
            const auto outputBefore = Names(scene->output);
            const auto sourceBefore = Names(scene->source);
            scene->Reconcile(mode.mode);
            if (c.key.empty()) {
                EXPECT_TRUE(observer_.log.empty());
                EXPECT_TRUE(scene->part.StructureMatches);
            } else {
                // A fatal check, since the next line reads the first log entry.
                ASSERT_FALSE(observer_.log.empty());
                EXPECT_EQ(observer_.log[0], mode.line + c.key);
                EXPECT_FALSE(scene->part.StructureMatches);
            }
            // One question is expected only when the wizard mode meets a difference. The rule mode
            // must never ask, and an empty key must not bother the user in either mode.
            EXPECT_EQ(observer_.asked.size(),
                      mode.mode == FieldMergeMode::RunWizard && !c.key.empty() ? 1u : 0u);
            // No rule and a cancelled wizard rename nothing.
            EXPECT_EQ(Names(scene->output), outputBefore);
            EXPECT_EQ(Names(scene->source), sourceBefore);
        }
    }
}

// Both a matching rule and a reusable wizard answer are supplied, so either of them would show if
// this mode consulted it: the rule as a renamed source field, the answer as an entry in the run
// memory. StructureMatches stays true although KOD and KOD_OB differ.
TEST_F(FieldReconciliationTest, AddingNewFieldsPairsNothing) {
    auto scene = NewScene({{"NAZWA"}, {"KOD"}}, {{"NAZWA"}, {"KOD_OB"}});
    scene->rules = {Rule("KOD", "KOD_OB")};
    observer_.answers.push_back(Answer({{0, "KOD", "KOD_OB", ""}}, true));
    scene->Reconcile(FieldMergeMode::AddNewFields);
    EXPECT_TRUE(observer_.log.empty());
    EXPECT_TRUE(observer_.asked.empty());
    EXPECT_TRUE(scene->part.StructureMatches);
    EXPECT_EQ(scene->part.FieldMappings, "");
    EXPECT_EQ(Names(scene->source), (std::vector<std::string>{"NAZWA", "KOD_OB"}));
    EXPECT_TRUE(runMemory_.Empty());
}

// ============================================================================================
// The rules

TEST_F(FieldReconciliationTest, RulesRenameTheFieldTheOtherLayerLacks) {
    // Each case gives the two layers and the rules, then the names expected on both sides
    // afterwards. The lists of one-sided fields are walked output first, then source, and for each
    // field the rules are tried in their order.
    struct Case {
        const char* what;
        std::vector<FieldDef> output;
        std::vector<FieldDef> source;
        std::vector<FieldRule> rules;
        std::vector<std::string> outputAfter;
        std::vector<std::string> sourceAfter;
        // Holds only the lines after the difference line. A copy line is written before its rename
        // is tried, so a rename that fails still leaves its line here.
        std::vector<std::string> log;  // after the difference line
        // An HTML fragment with one entry for each rename and names escaped, where "A<B" becomes
        // "A&lt;B". The log keeps the same names unescaped.
        std::string mappings;
    };
    // The left side must equal the walked field's current name with case; the right side is looked
    // up ignoring case among the other side's one-sided names as they were at the start. After
    // KOD=KOD_OB the source has KOD, yet NAZ=KOD finds nothing because KOD was not in that list.
    // NAZ=KOD_OB does find the stale name, but the field behind it is gone, and that ends the
    // rules: NAZ=NAZ_OB is never tried.
    const Case cases[] = {
        {"the source field takes the output name",
         {{"NAZWA"}, {"KOD"}},
         {{"NAZWA"}, {"KOD_OB"}},
         {Rule("KOD", "KOD_OB")},
         {"NAZWA", "KOD"},
         {"NAZWA", "KOD"},
         {"Skopiowano wartości z pola [KOD_OB] do pola [KOD]"},
         "[KOD_OB]&rarr;[KOD]<br/>"},
        {"the output field takes the source name",
         {{"NAZWA"}, {"KOD"}},
         {{"NAZWA"}, {"KOD_OB"}},
         {Rule("KOD_OB", "KOD")},
         {"NAZWA", "KOD_OB"},
         {"NAZWA", "KOD_OB"},
         {"Skopiowano wartości z pola [KOD] do pola [KOD_OB]"},
         "[KOD]&rarr;[KOD_OB]<br/>"},
        {"the left side must match with case",
         {{"NAZWA"}, {"KOD"}},
         {{"NAZWA"}, {"KOD_OB"}},
         {Rule("kod", "KOD_OB"), Rule("kod_ob", "KOD")},
         {"NAZWA", "KOD"},
         {"NAZWA", "KOD_OB"},
         {},
         ""},
        {"the value side may differ in case; the field's own name is shown",
         {{"NAZWA"}, {"KOD"}},
         {{"NAZWA"}, {"KOD_OB"}},
         {Rule("KOD", "kod_ob")},
         {"NAZWA", "KOD"},
         {"NAZWA", "KOD"},
         {"Skopiowano wartości z pola [KOD_OB] do pola [KOD]"},
         "[KOD_OB]&rarr;[KOD]<br/>"},
        {"Polish letters among the names ignoring case",
         {{"ŁĄKA_A"}},
         {{"łąka_b"}},
         {Rule("łąka_a", "łąka_b"), Rule("ŁĄKA_A", "ŁĄKA_B")},
         {"ŁĄKA_A"},
         {"ŁĄKA_A"},
         {"Skopiowano wartości z pola [łąka_b] do pola [ŁĄKA_A]"},
         "[łąka_b]&rarr;[ŁĄKA_A]<br/>"},
        {"types differing",
         {{"NAZWA"}, {"KOD", C}},
         {{"NAZWA"}, {"KOD_OB", N}},
         {Rule("KOD", "KOD_OB")},
         {"NAZWA", "KOD"},
         {"NAZWA", "KOD_OB"},
         {"Błąd: Niezgodność typów pól: KOD_OB i KOD"},
         ""},
        {"a rule on a field both layers have does not apply",
         {{"NAZWA"}, {"KOD"}},
         {{"NAZWA"}, {"KOD_OB"}},
         {Rule("KOD", "NAZWA"), Rule("NAZWA", "KOD_OB")},
         {"NAZWA", "KOD"},
         {"NAZWA", "KOD_OB"},
         {},
         ""},
        {"output-only fields first, then source-only fields, rules in order",
         {{"A"}, {"B2"}},
         {{"A2"}, {"B"}},
         {Rule("B", "B2"), Rule("A", "A2")},
         {"A", "B"},
         {"A", "B"},
         {"Skopiowano wartości z pola [A2] do pola [A]",
          "Skopiowano wartości z pola [B2] do pola [B]"},
         "[A2]&rarr;[A]<br/>[B2]&rarr;[B]<br/>"},
        {"a source field renamed first is walked under its new name",
         {{"NAZWA"}, {"KOD"}},
         {{"NAZWA"}, {"KOD_OB"}},
         {Rule("KOD", "KOD_OB"), Rule("KOD_OB", "KOD")},
         {"NAZWA", "KOD"},
         {"NAZWA", "KOD"},
         {"Skopiowano wartości z pola [KOD_OB] do pola [KOD]"},
         "[KOD_OB]&rarr;[KOD]<br/>"},
        {"a new name is not among the names as the lists were made",
         {{"KOD"}, {"NAZ"}},
         {{"KOD_OB"}},
         {Rule("KOD", "KOD_OB"), Rule("NAZ", "KOD")},
         {"KOD", "NAZ"},
         {"KOD"},
         {"Skopiowano wartości z pola [KOD_OB] do pola [KOD]"},
         "[KOD_OB]&rarr;[KOD]<br/>"},
        {"names with HTML characters escaped in the mappings only",
         {{"A&B"}},
         {{"A<B"}},
         {Rule("A&B", "A<B")},
         {"A&B"},
         {"A&B"},
         {"Skopiowano wartości z pola [A<B] do pola [A&B]"},
         "[A&lt;B]&rarr;[A&amp;B]<br/>"},
        {"a failing rename ends the rules silently, earlier renames kept",
         {{"KOD"}, {"NAZ"}},
         {{"KOD_OB"}, {"KOD_X"}},
         {Rule("KOD", "KOD_OB"), Rule("KOD", "KOD_X"), Rule("KOD_X", "NAZ")},
         {"KOD", "NAZ"},
         {"KOD", "KOD_X"},
         {"Skopiowano wartości z pola [KOD_OB] do pola [KOD]",
          "Skopiowano wartości z pola [KOD_X] do pola [KOD]"},
         "[KOD_OB]&rarr;[KOD]<br/>[KOD_X]&rarr;[KOD]<br/>"},
        {"a field of a rule gone by an earlier rename ends the rules",
         {{"KOD"}, {"NAZ"}},
         {{"KOD_OB"}, {"NAZ_OB"}},
         {Rule("KOD", "KOD_OB"), Rule("NAZ", "KOD_OB"), Rule("NAZ", "NAZ_OB")},
         {"KOD", "NAZ"},
         {"KOD", "NAZ_OB"},
         {"Skopiowano wartości z pola [KOD_OB] do pola [KOD]"},
         "[KOD_OB]&rarr;[KOD]<br/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        observer_ = {};
        // The memories are not cleared because this mode neither asks the wizard nor stores an
        // answer.
        auto scene = NewScene(c.output, c.source);
        scene->rules = c.rules;
        scene->Reconcile(FieldMergeMode::CopyByRule);
        EXPECT_EQ(Names(scene->output), c.outputAfter);
        EXPECT_EQ(Names(scene->source), c.sourceAfter);
        ASSERT_FALSE(observer_.log.empty());
        EXPECT_TRUE(observer_.log[0].starts_with("Uwaga: Różnica pól: ")) << observer_.log[0];
        // Skips the difference line checked just above. The ASSERT on a non-empty log is what
        // makes begin() + 1 valid.
        EXPECT_EQ(std::vector<std::string>(observer_.log.begin() + 1, observer_.log.end()), c.log);
        EXPECT_EQ(scene->part.FieldMappings, c.mappings);
        EXPECT_FALSE(scene->part.StructureMatches);
        EXPECT_TRUE(observer_.asked.empty());
    }
}

TEST_F(FieldReconciliationTest, RenamedFieldsTakeTheWidthTheyWereReadWith) {
    auto scene = NewScene({{"KOD", C, 10}}, {{"KOD_OB", C, 30, 0, false, true}});
    // The reference stays good across the rename: the entry is changed in place, so the new name
    // and width can be read through it.
    GisFieldInfo& kodOb = *scene->source.FieldInfo(0);
    kodOb.Width = 5;  // changed since it was read
    // The source field is read with 30, changed to 5, and renamed to KOD. The rename must restore
    // 30 first; widening the output from 10 against a leftover 5 would leave it at 10.
    scene->rules = {Rule("KOD", "KOD_OB")};
    scene->Reconcile(FieldMergeMode::CopyByRule);
    EXPECT_EQ(kodOb.Name, "KOD");
    EXPECT_EQ(kodOb.Width, 30);
    EXPECT_EQ(Field(scene->output, "KOD").Width, 30);  // widened after the rename
}

// ============================================================================================
// The wizard's operations

TEST_F(FieldReconciliationTest, WizardOperationsRenameAsTheirKindSays) {
    // Works like the rule table, but the renames come from the records of one wizard answer. These
    // are applied in order to the layers as they stand at that moment, so an earlier record can
    // make a later one fail.
    struct Case {
        const char* what;
        std::vector<FieldDef> output;
        std::vector<FieldDef> source;
        // The first number is the kind: 0 keeps the output name, 1 keeps the source name, 2 gives
        // the new name to whichever of the two fields is named. Kinds 0 and 1 need both names and
        // otherwise do nothing.
        FieldOperations operations;
        std::vector<std::string> outputAfter;
        std::vector<std::string> sourceAfter;
        std::vector<std::string> log;  // after the difference line
        std::string mappings;
    };
    // NAZWA is on both sides, so A and B are the only one-sided fields and the key of every case
    // using these two lists is "A, B,".
    const std::vector<FieldDef> a = {{"NAZWA"}, {"A"}};
    const std::vector<FieldDef> b = {{"NAZWA"}, {"B"}};
    // A type mismatch skips its record only, while a failed rename stops the list. With B already
    // renamed to A, the record {0, "A", "C", ""} logs and maps its copy, fails because the source
    // has an A, and leaves {0, "D", "E", ""} untried. For kind 2 the output is renamed first; if
    // the source rename then fails, the output keeps its new name, and the source has a log line
    // but no mapping. The given name is used as written: "łąka" names the source field although
    // the output has "ŁĄKA".
    const Case cases[] = {
        {"kind 0: the source field takes the output name",
         a,
         b,
         {{0, "A", "B", ""}},
         {"NAZWA", "A"},
         {"NAZWA", "A"},
         {"Skopiowano wartości z pola [B] do pola [A]"},
         "[B]&rarr;[A]<br/>"},
        {"kind 1: the output field takes the source name",
         a,
         b,
         {{1, "A", "B", ""}},
         {"NAZWA", "B"},
         {"NAZWA", "B"},
         {"Skopiowano wartości z pola [A] do pola [B]"},
         "[A]&rarr;[B]<br/>"},
        {"kind 2: both take the new name",
         a,
         b,
         {{2, "A", "B", "NOWE"}},
         {"NAZWA", "NOWE"},
         {"NAZWA", "NOWE"},
         {"Skopiowano wartości z pola [A] do pola [NOWE]",
          "Skopiowano wartości z pola [B] do pola [NOWE]"},
         "[A]&rarr;[NOWE]<br/>[B]&rarr;[NOWE]<br/>"},
        {"kind 2 with the output field only",
         a,
         b,
         {{2, "A", "", "NOWE"}},
         {"NAZWA", "NOWE"},
         {"NAZWA", "B"},
         {"Skopiowano wartości z pola [A] do pola [NOWE]"},
         "[A]&rarr;[NOWE]<br/>"},
        {"kind 2 with the source field only",
         a,
         b,
         {{2, "", "B", "NOWE"}},
         {"NAZWA", "A"},
         {"NAZWA", "NOWE"},
         {"Skopiowano wartości z pola [B] do pola [NOWE]"},
         "[B]&rarr;[NOWE]<br/>"},
        {"kinds 0 and 1 with one name only change nothing",
         a,
         b,
         {{1, "", "B", ""}, {0, "A", "", ""}, {0, "", "B", ""}, {1, "A", "", ""}},
         {"NAZWA", "A"},
         {"NAZWA", "B"},
         {},
         ""},
        {"a record without names is passed over",
         a,
         b,
         {{2, "", "", "NOWE"}, {0, "A", "B", ""}},
         {"NAZWA", "A"},
         {"NAZWA", "A"},
         {"Skopiowano wartości z pola [B] do pola [A]"},
         "[B]&rarr;[A]<br/>"},
        {"types differing: the pair is left alone, the next record applied",
         {{"A", C}, {"X", N}},
         {{"B", N}, {"Y", N}},
         {{0, "A", "B", ""}, {2, "A", "B", "NOWE"}, {0, "X", "Y", ""}},
         {"A", "X"},
         {"B", "X"},
         {"Błąd: Niezgodność typów pól: [B] i [A]", "Błąd: Niezgodność typów pól: [B] i [A]",
          "Skopiowano wartości z pola [Y] do pola [X]"},
         "[Y]&rarr;[X]<br/>"},
        {"names found ignoring case; kind 0 shows the source field's own name",
         {{"ŁĄKA"}},
         {{"Bór"}},
         {{0, "łąka", "BÓR", ""}},
         {"ŁĄKA"},
         {"łąka"},
         {"Skopiowano wartości z pola [Bór] do pola [łąka]"},
         "[Bór]&rarr;[łąka]<br/>"},
        {"names with HTML characters escaped in the mappings only",
         {{"A&B"}},
         {{"C\"D"}},
         {{2, "A&B", "C\"D", "E>F"}},
         {"E>F"},
         {"E>F"},
         {"Skopiowano wartości z pola [A&B] do pola [E>F]",
          "Skopiowano wartości z pola [C\"D] do pola [E>F]"},
         "[A&amp;B]&rarr;[E&gt;F]<br/>[C&quot;D]&rarr;[E&gt;F]<br/>"},
        {"a failing rename ends the list, earlier renames kept",
         {{"A"}, {"D"}},
         {{"B"}, {"C"}, {"E"}},
         {{0, "A", "B", ""}, {0, "A", "C", ""}, {0, "D", "E", ""}},
         {"A", "D"},
         {"A", "C", "E"},
         {"Skopiowano wartości z pola [B] do pola [A]",
          "Skopiowano wartości z pola [C] do pola [A]", kWizardFailed},
         "[B]&rarr;[A]<br/>[C]&rarr;[A]<br/>"},
        {"a new name the output already has fails before the source is renamed",
         {{"A"}, {"X"}},
         {{"B"}},
         {{2, "A", "B", "X"}, {0, "A", "B", ""}},
         {"A", "X"},
         {"B"},
         {"Skopiowano wartości z pola [A] do pola [X]", kWizardFailed},
         "[A]&rarr;[X]<br/>"},
        {"a source rename failing leaves no mapping of its own",
         {{"A"}, {"D"}},
         {{"B"}, {"X"}},
         {{2, "A", "B", "X"}},
         {"X", "D"},
         {"B", "X"},
         {"Skopiowano wartości z pola [A] do pola [X]",
          "Skopiowano wartości z pola [B] do pola [X]", kWizardFailed},
         "[A]&rarr;[X]<br/>"},
        {"a field the layers lack ends the list",
         a,
         b,
         {{0, "A", "BRAK", ""}, {0, "A", "B", ""}},
         {"NAZWA", "A"},
         {"NAZWA", "B"},
         {kWizardFailed},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        observer_ = {};
        // Many cases share one key, and a remembered answer would be applied without a question.
        // Clearing both memories makes each case depend on its own queued answer, which the count
        // of one question below confirms.
        layerMemory_.Clear();
        runMemory_.Clear();
        auto scene = NewScene(c.output, c.source);
        observer_.answers.push_back(Answer(c.operations));
        scene->Reconcile(FieldMergeMode::RunWizard);
        EXPECT_EQ(observer_.asked.size(), 1u);
        EXPECT_EQ(Names(scene->output), c.outputAfter);
        EXPECT_EQ(Names(scene->source), c.sourceAfter);
        ASSERT_FALSE(observer_.log.empty());
        EXPECT_TRUE(observer_.log[0].starts_with("Różnica pól: ")) << observer_.log[0];
        // The mismatch lines expected here put the names in brackets, "[B] i [A]", while the rule
        // mode writes them bare, "KOD_OB i KOD". The two texts are checked separately and must not
        // be merged.
        EXPECT_EQ(std::vector<std::string>(observer_.log.begin() + 1, observer_.log.end()), c.log);
        EXPECT_EQ(scene->part.FieldMappings, c.mappings);
        EXPECT_FALSE(scene->part.StructureMatches);
    }
}

TEST_F(FieldReconciliationTest, WizardIsShownTheFieldsOnlyOneSideHas) {
    // NAZWA and nazwa match ignoring case, and MOX_SCAL and MIF_ID are left out, so only KOD and
    // UWAGI against KOD_OB may reach the wizard.
    auto scene = NewScene({{"NAZWA"}, {"KOD"}, {"MOX_SCAL", N}, {"UWAGI"}},
                          {{"MIF_ID", N}, {"KOD_OB"}, {"nazwa"}});
    scene->Reconcile(FieldMergeMode::RunWizard, "Rzeki");
    ASSERT_EQ(observer_.asked.size(), 1u);
    const AskedQuestion& q = observer_.asked[0];
    EXPECT_EQ(q.layerName, "Rzeki");
    EXPECT_EQ(q.outputOnly, (std::vector<std::string>{"KOD", "UWAGI"}));
    EXPECT_EQ(q.sourceOnly, (std::vector<std::string>{"KOD_OB"}));
    // The question must hand over the layers' own entries, so that a wizard can read more of a
    // field than its name, such as its type or width.
    EXPECT_TRUE(q.entriesAreTheLayers);
}

// ============================================================================================
// The wizard's memories

TEST_F(FieldReconciliationTest, CancelledWizardRenamesNothingAndIsAskedAgain) {
    // The log is cleared on each pass but the questions are not, so the count must rise to 1 and
    // then 2. A cancellation that was remembered would leave it at 1.
    for (int occurrence = 0; occurrence < 2; ++occurrence) {
        SCOPED_TRACE(occurrence);
        observer_.log.clear();
        auto scene = NewScene({{"NAZWA"}, {"KOD"}}, {{"NAZWA"}, {"KOD_OB"}});
        scene->Reconcile(FieldMergeMode::RunWizard);
        EXPECT_EQ(observer_.asked.size(), occurrence + 1u);
        EXPECT_EQ(observer_.log, (std::vector<std::string>{"Różnica pól: KOD, KOD_OB,",
                                                           "Anulowano łączenie pól"}));
        EXPECT_EQ(scene->part.FieldMappings, "Anulowano łączenie<br/>");
        EXPECT_FALSE(scene->part.StructureMatches);
        EXPECT_EQ(Names(scene->source), (std::vector<std::string>{"NAZWA", "KOD_OB"}));
    }
    // Cancelling is not an answer: neither scope may keep it, unlike an empty list that was
    // confirmed with the run flag.
    EXPECT_TRUE(layerMemory_.Empty());
    EXPECT_TRUE(runMemory_.Empty());
}

TEST_F(FieldReconciliationTest, AnswersAreRememberedInTheScopeTheyName) {
    struct Case {
        const char* what;
        bool reuseInRun;
        bool reuseInLayer;
        bool inRun;    // remembered for the run
        bool inLayer;  // remembered for the layer name
    };
    // The two flags are not independent. With both ticked the answer goes to the run memory alone,
    // since that already covers every later layer name.
    const Case cases[] = {
        {"neither ticked", false, false, false, false},
        {"layer name", false, true, false, true},
        {"run", true, false, true, false},
        {"both ticked: the run wins", true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        observer_ = {};
        layerMemory_.Clear();
        runMemory_.Clear();
        observer_.answers.push_back(
            Answer({{0, "KOD", "KOD_OB", ""}}, c.reuseInRun, c.reuseInLayer));
        // The scene is a temporary and dies at the end of this statement. What is checked next
        // survives only because the memories belong to the fixture.
        NewScene({{"KOD"}}, {{"KOD_OB"}})->Reconcile(FieldMergeMode::RunWizard);
        EXPECT_EQ(runMemory_.Find("KOD, KOD_OB,") != nullptr, c.inRun);
        EXPECT_EQ(layerMemory_.Find("KOD, KOD_OB,") != nullptr, c.inLayer);

        // The next occurrence of the same layer name with the same difference.
        observer_.log.clear();
        auto next = NewScene({{"KOD"}}, {{"KOD_OB"}});
        next->Reconcile(FieldMergeMode::RunWizard);
        // No second answer was queued, so where nothing was remembered the wizard is asked again
        // and cancelled, which brings the count to 2 and stores nothing.
        EXPECT_EQ(observer_.asked.size(), c.inRun || c.inLayer ? 1u : 2u);
        if (c.inRun || c.inLayer) {
            EXPECT_EQ(Names(next->source), std::vector<std::string>{"KOD"});
            // A remembered answer saves the question, not the report: the difference line, the
            // copy line and the mapping are written again for each occurrence.
            EXPECT_EQ(observer_.log,
                      (std::vector<std::string>{"Różnica pól: KOD, KOD_OB,",
                                                "Skopiowano wartości z pola [KOD_OB] do pola "
                                                "[KOD]"}));
            EXPECT_EQ(next->part.FieldMappings, "[KOD_OB]&rarr;[KOD]<br/>");
        }

        // A later layer name: only the run's memory is carried over.
        layerMemory_.Clear();
        NewScene({{"KOD"}}, {{"KOD_OB"}})->Reconcile(FieldMergeMode::RunWizard, "Rzeki");
        // The count so far plus one more question unless the run remembers: 3 with neither flag, 2
        // for the layer flag, and 1 for the run flag or both.
        EXPECT_EQ(observer_.asked.size(), (c.inRun || c.inLayer ? 1u : 2u) + (c.inRun ? 0u : 1u));
    }
}

// The answer is stored under "Kod, Kod_Ob," and must be found again for "KOD, KOD_OB,". Its names
// are then applied as stored, so output KOD becomes Kod_Ob, and the log shows [Kod] from the
// record rather than the field's own KOD.
TEST_F(FieldReconciliationTest, RememberedAnswerAppliesByNameToAKeyInAnotherCase) {
    observer_.answers.push_back(Answer({{1, "Kod", "Kod_Ob", ""}}, true));
    auto first = NewScene({{"NAZWA"}, {"Kod"}}, {{"NAZWA"}, {"Kod_Ob"}});
    first->Reconcile(FieldMergeMode::RunWizard);
    ASSERT_EQ(observer_.asked.size(), 1u);
    EXPECT_EQ(Names(first->output), (std::vector<std::string>{"NAZWA", "Kod_Ob"}));

    observer_.log.clear();
    auto later = NewScene({{"NAZWA"}, {"KOD"}}, {{"nazwa"}, {"KOD_OB"}});
    later->Reconcile(FieldMergeMode::RunWizard, "Rzeki");
    EXPECT_EQ(observer_.asked.size(), 1u);
    EXPECT_EQ(Names(later->output), (std::vector<std::string>{"NAZWA", "Kod_Ob"}));
    EXPECT_EQ(observer_.log,
              (std::vector<std::string>{"Różnica pól: KOD, KOD_OB,",
                                        "Skopiowano wartości z pola [Kod] do pola [Kod_Ob]"}));
    EXPECT_EQ(later->part.FieldMappings, "[Kod]&rarr;[Kod_Ob]<br/>");
}

TEST_F(FieldReconciliationTest, RunMemoryIsLookedUpBeforeTheLayerMemory) {
    // The two memories hold opposite answers for one key, so the result shows which was used. Kind
    // 0 from the run leaves KOD on both sides; kind 1 from the layer would have made the output
    // KOD_OB.
    runMemory_.Remember("KOD, KOD_OB,", {{0, "KOD", "KOD_OB", ""}});
    layerMemory_.Remember("KOD, KOD_OB,", {{1, "KOD", "KOD_OB", ""}});
    auto scene = NewScene({{"KOD"}}, {{"KOD_OB"}});
    scene->Reconcile(FieldMergeMode::RunWizard);
    EXPECT_TRUE(observer_.asked.empty());
    EXPECT_EQ(Names(scene->output), std::vector<std::string>{"KOD"});
    EXPECT_EQ(Names(scene->source), std::vector<std::string>{"KOD"});

    // With the run memory empty the same difference falls through to the layer memory, still
    // without a question.
    runMemory_.Clear();
    auto layerOnly = NewScene({{"KOD"}}, {{"KOD_OB"}});
    layerOnly->Reconcile(FieldMergeMode::RunWizard);
    EXPECT_TRUE(observer_.asked.empty());
    EXPECT_EQ(Names(layerOnly->output), std::vector<std::string>{"KOD_OB"});
}

TEST_F(FieldReconciliationTest, ConfirmedEmptyAnswerForTheRunLogsTheCancellationOnce) {
    // No operations, but confirmed for the run. Unlike a cancelled wizard this is remembered, so
    // the question comes once. The later two occurrences find the empty list and log only the
    // difference.
    observer_.answers.push_back(Answer({}, true));
    MergePartReport part;  // one layer name, three occurrences with the same difference
    for (int occurrence = 0; occurrence < 3; ++occurrence) {
        auto scene = NewScene({{"KOD"}}, {{"KOD_OB"}});
        scene->Reconcile(FieldMergeMode::RunWizard);
        // Each scene has its own report, so the mappings are added up here. The cancellation text
        // must come from the first occurrence alone, or the sum would hold it two or three times.
        part.FieldMappings += scene->part.FieldMappings;
        EXPECT_EQ(Names(scene->source), std::vector<std::string>{"KOD_OB"});
    }
    EXPECT_EQ(observer_.asked.size(), 1u);
    EXPECT_EQ(observer_.log,
              (std::vector<std::string>{"Różnica pól: KOD, KOD_OB,", "Anulowano łączenie pól",
                                        "Różnica pól: KOD, KOD_OB,", "Różnica pól: KOD, KOD_OB,"}));
    EXPECT_EQ(part.FieldMappings, "Anulowano łączenie<br/>");
}

TEST_F(FieldReconciliationTest, WizardThatCannotBeAskedLogsTheFailure) {
    observer_.failAsking = true;
    // OPIS is on both sides and differs only in width. It is there to show that a wizard failure
    // ends the pairing but not the steps after it.
    auto scene = NewScene({{"OPIS", C, 10}, {"KOD"}}, {{"OPIS", C, 40}, {"KOD_OB"}});
    scene->Reconcile(FieldMergeMode::RunWizard);
    EXPECT_EQ(observer_.log,
              (std::vector<std::string>{"Różnica pól: KOD, KOD_OB,", kWizardFailed}));
    // A failed question is not reported as a cancellation: the mappings stay empty instead of
    // holding the cancellation text.
    EXPECT_EQ(scene->part.FieldMappings, "");
    EXPECT_TRUE(runMemory_.Empty());
    EXPECT_TRUE(layerMemory_.Empty());
    EXPECT_EQ(Field(scene->output, "OPIS").Width, 40);  // the widening still done
}

// ============================================================================================
// Widening

TEST_F(FieldReconciliationTest, OutputFieldsTakeTheLargestWidthAndDecimals) {
    // Width and decimals are expected values of the output field after reconciling. Each is the
    // larger of the two sides taken by itself, so 12 with 2 decimals against 8 with 4 gives 12
    // with 4, a pair neither side had.
    struct Case {
        const char* what;
        FieldDef output;
        FieldDef source;
        int width;
        int decimal;
    };
    // MOX_SCAL is the exception and keeps the output's 10 and 0 whatever the source says. Here the
    // source name is matched ignoring case, so Mox_Scal does not widen it either, although the
    // same spelling does count in the difference key.
    const Case cases[] = {
        {"wider source text", {"OPIS", C, 20}, {"OPIS", C, 50}, 50, 0},
        {"narrower source text", {"OPIS", C, 50}, {"OPIS", C, 20}, 50, 0},
        {"decimals and width taken apart", {"DL", N, 12, 2}, {"DL", N, 8, 4}, 12, 4},
        {"found ignoring case", {"ŁĄKA", C, 20}, {"łąka", C, 40}, 40, 0},
        {"a field of another name", {"OPIS", C, 20}, {"OPIS_2", C, 50}, 20, 0},
        {"the count read with ten decimals", {"MOX_SCAL", N, 10}, {"MOX_SCAL", N, 10, 10}, 10, 0},
        {"the count read as a wide real", {"MOX_SCAL", N, 10}, {"MOX_SCAL", N, 20, 10}, 10, 0},
        {"the count in another case", {"MOX_SCAL", N, 10}, {"Mox_Scal", N, 20, 10}, 10, 0},
    };
    const FieldMergeMode modes[] = {FieldMergeMode::AddNewFields, FieldMergeMode::CopyByRule,
                                    FieldMergeMode::RunWizard};
    for (const FieldMergeMode mode : modes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " in mode " +
                         std::to_string(static_cast<int>(mode)));
            // Fields only one side has, so the pairing modes run before the widening.
            auto scene = NewScene({c.output, {"KOD"}}, {c.source, {"KOD_OB"}});
            // With no answers queued the wizard mode is cancelled, and without rules the rule mode
            // renames nothing. KOD and KOD_OB stay apart, and the widening of the first field must
            // come out the same in all three modes.
            scene->Reconcile(mode);
            const GisFieldInfo& g = *scene->output.FieldInfo(0);
            EXPECT_EQ(g.Width, c.width);
            EXPECT_EQ(g.Decimal, c.decimal);
        }
    }
}

// A number column the program sized itself is held to 20 places when saved, one read from a
// file keeps its width: an output field widened to a file's width must keep it likewise.
TEST_F(FieldReconciliationTest, WidthTakenFromAFileIsKeptAsAFileWidth) {
    // The last member is the expected WidthFromFile flag of the output field, not of the source.
    struct Case {
        const char* what;
        FieldDef output;
        FieldDef source;
        int width;
        int decimal;
        bool fromFile;
    };
    // The flag is taken over when the file's field supplied the larger width or the larger
    // decimals; equal widths of 10 with decimals going from 0 to 4 are enough. If the file's field
    // is smaller in both, nothing is taken and the flag stays false. A flag the output already has
    // survives decimals raised by a field not read from a file.
    const Case cases[] = {
        {"a file's width", {"DL", N, 10, 5}, {"DL", N, 30, 5, false, true}, 30, 5, true},
        {"a file's decimals", {"DL", N, 10, 0}, {"DL", N, 10, 4, false, true}, 10, 4, true},
        {"a width the program chose", {"DL", N, 10, 0}, {"DL", N, 30, 5}, 30, 5, false},
        {"nothing taken from the file",
         {"DL", N, 20, 5},
         {"DL", N, 10, 2, false, true},
         20,
         5,
         false},
        {"the output's own file width",
         {"DL", N, 30, 0, false, true},
         {"DL", N, 10, 2},
         30,
         2,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto scene = NewScene({c.output}, {c.source});
        scene->Reconcile(FieldMergeMode::AddNewFields);
        const GisFieldInfo& g = *scene->output.FieldInfo(0);
        EXPECT_EQ(g.Width, c.width);
        EXPECT_EQ(g.Decimal, c.decimal);
        EXPECT_EQ(g.WidthFromFile, c.fromFile);
    }
}

// ============================================================================================
// Fields of one name holding different kinds of value

constexpr GisFieldType F = gis::gisFieldTypeFloat;
constexpr GisFieldType L = gis::gisFieldTypeBoolean;
constexpr GisFieldType D = gis::gisFieldTypeDate;

// The expected conflict line for a field called KOD. The output's kind comes first, so swapping
// the arguments gives a different line.
std::string TypeConflictLine(const std::string& outputKind, const std::string& sourceKind) {
    return "Uwaga: pole [KOD] ma różne typy (" + outputKind + ", " + sourceKind +
           "): zapisano je jako tekst";
}

// A new object of `layer` holding `value` in field `name`.
gis::GisShape& ObjectWith(GisLayerVector& layer, const std::string& name,
                          const gis::GisValue& value) {
    // The returned reference is to the object inside the layer, so a test can keep it through the
    // reconciliation and then read the rewritten value.
    gis::GisShape* shape = layer.CreateShape(gis::ShapeType::Point);
    shape->SetField(name, value);
    return *shape;
}

TEST_F(FieldReconciliationTest, DifferentKindsOfValueMakeOneTextFieldInEveryMode) {
    struct Case {
        GisFieldType output;
        GisFieldType source;
        const char* line;  // the kinds named, output's first; null: no conflict
    };
    // The types fall into four kinds: text, number, date and logical. N and F are both numbers, so
    // mixing them is no conflict and leaves each type alone. Two different kinds always end as
    // text, even a date against a number, where neither side was text.
    const Case cases[] = {
        {N, C, "liczba, tekst"},
        {F, C, "liczba, tekst"},
        {C, N, "tekst, liczba"},
        {C, F, "tekst, liczba"},
        {D, C, "data, tekst"},
        {C, D, "tekst, data"},
        {L, C, "logiczne, tekst"},
        {C, L, "tekst, logiczne"},
        {D, N, "data, liczba"},
        {N, D, "liczba, data"},
        {L, N, "logiczne, liczba"},
        {F, L, "liczba, logiczne"},
        {D, L, "data, logiczne"},
        {N, F, nullptr},
        {F, N, nullptr},
        {C, C, nullptr},
        {D, D, nullptr},
        {L, L, nullptr},
    };
    const FieldMergeMode modes[] = {FieldMergeMode::AddNewFields, FieldMergeMode::CopyByRule,
                                    FieldMergeMode::RunWizard};
    for (const FieldMergeMode mode : modes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.output) + " against " + std::to_string(c.source) +
                         " in mode " + std::to_string(static_cast<int>(mode)));
            observer_.log.clear();
            // The source field is spelled "kod" to show that the conflict is found ignoring case.
            // The names otherwise agree, so no difference line is logged and the conflict line
            // must be the only one, with the output's spelling.
            auto scene =
                NewScene({{"NAZWA"}, {"KOD", c.output, 9}}, {{"NAZWA"}, {"kod", c.source, 9}});
            scene->Reconcile(mode);
            const GisFieldInfo& g = Field(scene->output, "KOD");
            const GisFieldInfo& f = Field(scene->source, "KOD");
            if (c.line == nullptr) {
                EXPECT_EQ(g.FieldType, c.output);
                EXPECT_EQ(f.FieldType, c.source);
                EXPECT_TRUE(scene->part.StructureMatches);
                EXPECT_EQ(observer_.log, std::vector<std::string>{});
                continue;
            }
            EXPECT_EQ(g.FieldType, C);
            // The source field turns to text as well, so values copied later arrive already in the
            // output's type.
            EXPECT_EQ(f.FieldType, C);
            EXPECT_FALSE(scene->part.StructureMatches);
            EXPECT_EQ(observer_.log, (std::vector<std::string>{"Uwaga: pole [KOD] ma różne typy (" +
                                                               std::string(c.line) +
                                                               "): zapisano je jako tekst"}));
        }
    }
}

// The values already in the output become the texts a table column holds; the field loses
// its decimals and is as wide as the wider of the two.
TEST_F(FieldReconciliationTest, OutputValuesAreRewrittenAsTheirColumnText) {
    struct Case {
        const char* what;
        FieldDef output;
        gis::GisValue value;
        const char* text;  // null: stays without a value
        int width;         // against a source text field of width 6
    };
    // Numbers are written with the field's decimals: 11.5 with 2 gives "11.50", and -0.0004 with 3
    // rounds to "0.000" without a minus sign. A real with no decimals set keeps its own,
    // "2500.25". The width is the larger of the field's own and the source's 6, so a number of
    // width 4 or a logical of width 1 ends at 6.
    const Case cases[] = {
        {"a whole number", {"KOD", N, 9}, gis::GisValue(std::int32_t{11}), "11", 9},
        {"a negative one", {"KOD", N, 4}, gis::GisValue(std::int32_t{-7}), "-7", 6},
        {"a 64-bit one",
         {"KOD", N, 20},
         gis::GisValue(std::int64_t{12345678901}),
         "12345678901",
         20},
        {"a number with decimals", {"KOD", N, 10, 2}, gis::GisValue(11.5), "11.50", 10},
        {"a real with decimals", {"KOD", F, 19, 3}, gis::GisValue(-0.0004), "0.000", 19},
        {"a real without decimals", {"KOD", F, 19}, gis::GisValue(2500.25), "2500.25", 19},
        {"a date", {"KOD", D, 8}, gis::GisValue(gis::GisDate{2024, 1, 31}), "20240131", 8},
        {"a true logical", {"KOD", L, 1}, gis::GisValue(true), "T", 6},
        {"a false logical", {"KOD", L, 1}, gis::GisValue(false), "F", 6},
        {"no value", {"KOD", N, 9}, gis::GisValue::MakeNull(), nullptr, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto scene = NewScene({c.output}, {{"KOD", C, 6}});
        // The value must be stored before Reconcile runs, since the rewriting under test applies
        // to objects already in the output.
        gis::GisShape& object = ObjectWith(scene->output, "KOD", c.value);
        scene->Reconcile(FieldMergeMode::RunWizard);
        const GisFieldInfo& g = Field(scene->output, "KOD");
        EXPECT_EQ(g.FieldType, C);
        EXPECT_EQ(g.Decimal, 0);
        EXPECT_EQ(g.Width, c.width);
        const gis::GisValue v = object.GetFieldRaw("KOD");
        if (c.text == nullptr) {
            // A missing value stays null and does not turn into an empty text.
            EXPECT_TRUE(v.IsNull());
        } else {
            ASSERT_TRUE(v.IsText()) << v.ToText();
            EXPECT_EQ(v.Text(), c.text);
        }
    }
}

// A source whose values are held in memory (a MIF sheet) gives them as their column text; a
// copy then lands them in the output's text field as they are.
TEST_F(FieldReconciliationTest, SourceValuesHeldInMemoryAreCopiedAsTheirColumnText) {
    // The two layers list their fields in opposite order, so the copies come out right only if
    // values are matched by field name. KOD is a number with 3 decimals in the source, hence 2.5
    // becomes "2.500".
    auto scene = NewScene({{"KOD", C, 4}, {"NAZWA"}}, {{"NAZWA"}, {"KOD", N, 8, 3}});
    gis::GisShape& held = ObjectWith(scene->source, "KOD", gis::GisValue(2.5));
    held.SetField("NAZWA", gis::GisValue("b1"));
    ObjectWith(scene->source, "NAZWA", gis::GisValue("b2"));  // KOD without a value
    scene->Reconcile(FieldMergeMode::AddNewFields);

    // The larger of the output's 4 and the source's 8; at 4 the five characters of "2.500" would
    // not fit.
    EXPECT_EQ(Field(scene->output, "KOD").Width, 8);
    std::vector<std::string> copied;
    // The objects of the source are numbered from 1, so the loop includes the last number. The
    // object without a KOD value gives an empty part before the bar.
    for (int uid = 1; uid <= scene->source.GetLastUid(); ++uid) {
        gis::GisShape* copy = scene->output.AddShape(scene->source.GetShape(uid), true);
        copied.push_back(copy->GetFieldRaw("KOD").ToText() + "|" +
                         copy->GetFieldRaw("NAZWA").ToText());
    }
    EXPECT_EQ(copied, (std::vector<std::string>{"2.500|b1", "|b2"}));
    EXPECT_EQ(observer_.log, (std::vector<std::string>{TypeConflictLine("tekst", "liczba")}));
}

// Past 254 characters the text field keeps 254, and the log says so; the widening that
// follows does not undo it.
TEST_F(FieldReconciliationTest, ATextFieldPastTheWidestColumnKeeps254) {
    auto scene = NewScene({{"KOD", N, 9}}, {{"KOD", C, 300}});
    scene->Reconcile(FieldMergeMode::AddNewFields);
    // The plain maximum of 9 and 300 would be 300, so the limit has to hold in the conflict step
    // and again in the widening.
    EXPECT_EQ(Field(scene->output, "KOD").Width, 254);
    // The conflict line comes first and the line about the cut follows it, as the second only
    // makes sense once the field is text.
    EXPECT_EQ(observer_.log,
              (std::vector<std::string>{
                  TypeConflictLine("liczba", "tekst"),
                  "Uwaga: pole [KOD] jako tekst przekracza 254 znaki: zapisano pierwsze 254 znaki "
                  "wartości"}));
}

// Fields that never reach the output as they are take no part: deleted fields, the MIF
// reader's style fields and the object count.
TEST_F(FieldReconciliationTest, FieldsThatNeverReachTheOutputMeetNoConflict) {
    // Each pair differs in kind and would be a conflict under an ordinary live name. OPIS is
    // excused because the source's field is deleted, the other two because of their names, and the
    // output types must stay as they were.
    auto scene = NewScene({{"OPIS", N, 5}, {"MIF_LINE", C, 5}, {"MOX_SCAL", N, 10}},
                          {{"OPIS", C, 5, 0, true}, {"MIF_LINE", N, 5}, {"MOX_SCAL", C, 10}});
    scene->Reconcile(FieldMergeMode::AddNewFields);
    EXPECT_EQ(Field(scene->output, "OPIS").FieldType, N);
    EXPECT_EQ(Field(scene->output, "MIF_LINE").FieldType, C);
    EXPECT_EQ(Field(scene->output, "MOX_SCAL").FieldType, N);
    EXPECT_EQ(observer_.log, std::vector<std::string>{});
    EXPECT_TRUE(scene->part.StructureMatches);
}

// A conflict met under a name the pairing gave: the wizard names a source text field after
// the output's number field, and the two become one text field.
TEST_F(FieldReconciliationTest, AConflictAfterAWizardRenameIsMetUnderTheNewName) {
    auto scene = NewScene({{"KOD", N, 9}}, {{"KOD_OB", C, 10}});
    // Kind 2 with the source name alone has no pair whose types could be compared, so the rename
    // goes through. Kind 0 with both names would have been refused for text against number, and
    // the conflict would never arise.
    observer_.answers.push_back(Answer({{2, "", "KOD_OB", "KOD"}}));
    scene->Reconcile(FieldMergeMode::RunWizard);
    EXPECT_EQ(Field(scene->source, "KOD").FieldType, C);
    EXPECT_EQ(Field(scene->output, "KOD").FieldType, C);
    EXPECT_EQ(Field(scene->output, "KOD").Width, 10);
    // Checked as the last line, because the difference line and the copy line come before it: the
    // conflict is looked for only after the pairing has given its names.
    EXPECT_EQ(observer_.log.back(), TypeConflictLine("liczba", "tekst"));
}

// Without an observer or a part report (the mode that pairs nothing needs neither), the fields
// still become text.
TEST_F(FieldReconciliationTest, AConflictIsResolvedWithoutAnObserver) {
    // Built by hand because NewScene and Scene::Reconcile would fill in the observer and the
    // report that this test leaves out.
    GisLayerVector output;
    GisLayerVector source;
    AddFields(output, {{"KOD", D, 8}});
    AddFields(source, {{"KOD", C, 10}});
    gis::GisShape& object = ObjectWith(output, "KOD", gis::GisValue(gis::GisDate{1999, 12, 1}));
    ReconcileContext context;
    context.mode = FieldMergeMode::AddNewFields;
    ReconcileFields(output, source, context);
    // The column type and the stored date are both checked, so the rewriting of values must not
    // depend on anything being there to log it.
    EXPECT_EQ(Field(output, "KOD").FieldType, C);
    EXPECT_EQ(object.GetFieldRaw("KOD").ToText(), "19991201");
}

}  // namespace
}  // namespace trasolit
