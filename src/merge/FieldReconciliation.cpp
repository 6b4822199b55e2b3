#include "merge/FieldReconciliation.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include "gis/core/GisException.h"
#include "gis/core/TextCompare.h"
#include "gis/vector/GisFieldInfo.h"
#include "gis/vector/GisLayerVector.h"

namespace trasolit {
namespace {

using gis::GisFieldInfo;
using gis::GisLayerVector;

constexpr std::string_view kCountField = "MOX_SCAL";
constexpr std::string_view kStyleFieldPrefix = "MIF";
constexpr const char* kWizardFailed =
    "Nie powiodło się łączenie pól za pomocą kreatora. Sprawdź strukturę pól.";

// The fields each layer has and the other lacks. The entries are the layers' own, so a rename
// shows in them; the names stay as they were when the lists were made.
struct FieldDifference {
    std::vector<GisFieldInfo*> outputOnly;
    std::vector<std::string> outputOnlyNames;
    std::vector<GisFieldInfo*> sourceOnly;
    std::vector<std::string> sourceOnlyNames;
};

bool IsFound(const GisLayerVector& layer, const std::string& name) {
    return layer.FindField(name) >= 0;
}

// Another number of fields, or at some position an output field the source lacks or whose type
// differs from that of the source's field at the same position.
bool StructuresDiffer(const GisLayerVector& output, const GisLayerVector& source) {
    if (output.FieldCount() != source.FieldCount())
        return true;
    for (int j = 0; j < output.FieldCount(); ++j) {
        const GisFieldInfo& o = *output.FieldInfo(j);
        if (!IsFound(source, o.Name) || o.FieldType != source.FieldInfo(j)->FieldType)
            return true;
    }
    return false;
}

// A field of `layer` that `other` lacks and that can be paired.
bool TakesPart(const GisFieldInfo& field, const GisLayerVector& other) {
    return !field.Deleted && !IsFound(other, field.Name) &&
           !field.Name.starts_with(kStyleFieldPrefix) && field.Name != kCountField;
}

void CollectOnlyFields(GisLayerVector& layer, const GisLayerVector& other,
                       std::vector<GisFieldInfo*>& fields, std::vector<std::string>& names) {
    for (const auto& field : layer.Fields()) {
        if (TakesPart(*field, other)) {
            fields.push_back(field.get());
            names.push_back(field->Name);
        }
    }
}

FieldDifference CollectDifference(GisLayerVector& output, GisLayerVector& source) {
    FieldDifference difference;
    CollectOnlyFields(output, source, difference.outputOnly, difference.outputOnlyNames);
    CollectOnlyFields(source, output, difference.sourceOnly, difference.sourceOnlyNames);
    return difference;
}

std::string DifferenceKey(const FieldDifference& difference) {
    std::string key;
    for (const std::string& name : difference.outputOnlyNames)
        key += name + ",";
    key += " ";
    for (const std::string& name : difference.sourceOnlyNames)
        key += name + ",";
    return key;
}

bool IsAmong(const std::string& name, const std::vector<std::string>& names) {
    for (const std::string& n : names) {
        if (gis::EqualsIgnoreCaseLocale(name, n))
            return true;
    }
    return false;
}

// The field of that name; throws 0051 when there is none.
GisFieldInfo& FoundField(GisLayerVector& layer, const std::string& name) {
    GisFieldInfo* field = layer.FieldInfo(layer.FindField(name));
    if (field == nullptr)
        throw gis::GisException(gis::GisError::FieldNotExist, name);
    return *field;
}

// Renames the field found by `oldName`; its width and decimals go back to those it was read
// with.
void RenameField(GisLayerVector& layer, const std::string& oldName, const std::string& newName) {
    const GisFieldInfo& field = FoundField(layer, oldName);
    layer.RenameField(oldName, newName, field.StoredWidth, field.StoredDecimal);
}

std::string CopiedLine(const std::string& from, const std::string& to) {
    return "Skopiowano wartości z pola [" + from + "] do pola [" + to + "]";
}

// The pairing of one reconciliation in one of the two pairing modes.
class FieldPairing {
public:
    FieldPairing(GisLayerVector& output, GisLayerVector& source, const ReconcileContext& context,
                 FieldDifference difference)
        : output_(output),
          source_(source),
          context_(context),
          part_(*context.part),
          observer_(*context.observer),
          difference_(std::move(difference)),
          key_(DifferenceKey(difference_)) {}

    void ApplyRules() {
        part_.StructureMatches = false;
        observer_.LogLine("Uwaga: Różnica pól: ");
        observer_.AppendToLastLine(key_);
        try {
            PairByRules(difference_.outputOnly, difference_.sourceOnlyNames, source_);
            PairByRules(difference_.sourceOnly, difference_.outputOnlyNames, output_);
        } catch (const std::exception&) {
            // A failing rename ends the rules; the renames before it stay.
        }
    }

    void RunWizard() {
        FieldOperations asked;
        const FieldOperations* operations = nullptr;
        try {
            part_.StructureMatches = false;
            observer_.LogLine("Różnica pól: ");
            observer_.AppendToLastLine(key_);
            operations = RememberedAnswer();
            if (operations == nullptr) {
                asked = AskWizard();
                operations = &asked;
            }
        } catch (const std::exception&) {
            observer_.LogLine(kWizardFailed);
            return;
        }
        try {
            for (const ScaledField& operation : *operations)
                ApplyOperation(operation);
        } catch (const std::exception&) {
            observer_.LogLine(kWizardFailed);
        }
    }

private:
    // Each rule [A]=[B] whose A matches an entry's current name and whose B is among the other
    // side's names gives the other layer's field B the entry's name.
    void PairByRules(const std::vector<GisFieldInfo*>& entries,
                     const std::vector<std::string>& otherNames, GisLayerVector& otherLayer) {
        if (context_.rules == nullptr)
            return;
        for (const GisFieldInfo* entry : entries) {
            for (const FieldRule& rule : *context_.rules) {
                if (rule.name != entry->Name || !IsAmong(rule.value, otherNames))
                    continue;
                const GisFieldInfo& other = FoundField(otherLayer, rule.value);
                const std::string otherName = other.Name;
                if (other.FieldType != entry->FieldType) {
                    observer_.LogLine("Błąd: Niezgodność typów pól: " + otherName + " i " +
                                      entry->Name);
                    continue;
                }
                part_.AppendFieldMapping(otherName, entry->Name);
                part_.StructureMatches = false;
                observer_.LogLine(CopiedLine(otherName, entry->Name));
                RenameField(otherLayer, otherName, entry->Name);
            }
        }
    }

    // The answer remembered for the run, else for the layer name; null when neither has one.
    const FieldOperations* RememberedAnswer() const {
        if (const FieldOperations* run = context_.runMemory->Find(key_))
            return run;
        return context_.layerMemory->Find(key_);
    }

    // Shows the wizard and remembers its answer in the scope it names.
    FieldOperations AskWizard() {
        FieldWizardQuestion question;
        question.layerName = context_.layerName;
        question.outputOnlyFields.assign(difference_.outputOnly.begin(),
                                         difference_.outputOnly.end());
        question.sourceOnlyFields.assign(difference_.sourceOnly.begin(),
                                         difference_.sourceOnly.end());
        question.output = &output_;
        question.source = &source_;
        FieldWizardAnswer answer;
        observer_.AskFieldWizard(question, answer);
        if (answer.operations.empty()) {
            part_.AppendCancelledMapping();
            observer_.LogLine("Anulowano łączenie pól");
        }
        if (answer.reuseInRun)
            context_.runMemory->Remember(key_, answer.operations);
        else if (answer.reuseInLayer)
            context_.layerMemory->Remember(key_, answer.operations);
        return std::move(answer.operations);
    }

    // One pairing of the wizard's answer, by the names it holds. Throws when a field it names
    // is missing or a rename fails.
    void ApplyOperation(const ScaledField& r) {
        const bool hasOutput = !r.OutputFieldName.empty();
        const bool hasSource = !r.SourceFieldName.empty();
        if (!hasOutput && !hasSource)
            return;
        if (hasOutput && hasSource) {
            const GisFieldInfo& p = FoundField(output_, r.OutputFieldName);
            const GisFieldInfo& q = FoundField(source_, r.SourceFieldName);
            if (p.FieldType != q.FieldType) {
                observer_.LogLine("Błąd: Niezgodność typów pól: [" + q.Name + "] i [" +
                                  r.OutputFieldName + "]");
                return;
            }
            if (r.Kind == 1) {
                part_.AppendFieldMapping(r.OutputFieldName, r.SourceFieldName);
                observer_.LogLine(CopiedLine(r.OutputFieldName, r.SourceFieldName));
                RenameField(output_, r.OutputFieldName, r.SourceFieldName);
            } else if (r.Kind == 0) {
                const std::string sourceName = q.Name;
                part_.AppendFieldMapping(sourceName, r.OutputFieldName);
                part_.StructureMatches = false;
                observer_.LogLine(CopiedLine(sourceName, r.OutputFieldName));
                RenameField(source_, sourceName, r.OutputFieldName);
            }
        }
        // Kind 0 or 1 with one name only changes nothing: a source field is added by the copy.
        if (r.Kind != 2)
            return;
        if (hasOutput) {
            part_.AppendFieldMapping(r.OutputFieldName, r.NewFieldName);
            part_.StructureMatches = false;
            observer_.LogLine(CopiedLine(r.OutputFieldName, r.NewFieldName));
            RenameField(output_, r.OutputFieldName, r.NewFieldName);
        }
        if (hasSource) {
            observer_.LogLine(CopiedLine(r.SourceFieldName, r.NewFieldName));
            RenameField(source_, r.SourceFieldName, r.NewFieldName);
            part_.AppendFieldMapping(r.SourceFieldName, r.NewFieldName);
            part_.StructureMatches = false;
        }
    }

    GisLayerVector& output_;
    GisLayerVector& source_;
    const ReconcileContext& context_;
    MergePartReport& part_;
    RunObserver& observer_;
    FieldDifference difference_;
    std::string key_;
};

// What a field holds, as far as a conflict of types goes: whole numbers and reals are both
// numbers (they meet by widening), anything else meeting another kind becomes text.
enum class ValueKind { Number, Text, Date, Logical };

ValueKind KindOf(gis::GisFieldType type) {
    switch (type) {
        case gis::gisFieldTypeNumber:
        case gis::gisFieldTypeFloat:
            return ValueKind::Number;
        case gis::gisFieldTypeBoolean:
            return ValueKind::Logical;
        case gis::gisFieldTypeDate:
            return ValueKind::Date;
        case gis::gisFieldTypeString:
            break;
    }
    return ValueKind::Text;
}

const char* KindWord(ValueKind kind) {
    switch (kind) {
        case ValueKind::Number:
            return "liczba";
        case ValueKind::Date:
            return "data";
        case ValueKind::Logical:
            return "logiczne";
        case ValueKind::Text:
            break;
    }
    return "tekst";
}

// The widest text field a table column holds.
constexpr int kMaxTextWidth = 254;

// Fields of the same name (as they stand after the pairing) holding different kinds of value
// both become text fields, so that every value reaches the output as text: the output's values
// rewritten as their column text, the source's read as the text their file holds. The output
// field is as wide as the wider of the two, at most kMaxTextWidth. Returns the output fields
// so made, whose width the widening leaves alone.
std::vector<const GisFieldInfo*> ResolveTypeConflicts(GisLayerVector& output,
                                                      GisLayerVector& source,
                                                      const ReconcileContext& context) {
    std::vector<const GisFieldInfo*> resolved;
    for (int i = 0; i < source.FieldCount(); ++i) {
        GisFieldInfo& f = *source.FieldInfo(i);
        // Deleted fields and the MIF reader's style fields never reach the output; the object
        // count is the merge's own.
        if (f.Deleted || f.Name.starts_with(kStyleFieldPrefix) ||
            gis::EqualsIgnoreCaseAscii(f.Name, kCountField)) {
            continue;
        }
        const int j = output.FindField(f.Name);
        GisFieldInfo* g = output.FieldInfo(j);
        if (g == nullptr || g->Deleted)
            continue;
        const ValueKind outputKind = KindOf(g->FieldType);
        const ValueKind sourceKind = KindOf(f.FieldType);
        if (outputKind == sourceKind)
            continue;
        output.MakeTextField(j);
        source.MakeTextField(i);
        int width = std::max(g->Width, f.Width);
        if (context.observer != nullptr) {
            context.observer->LogLine("Uwaga: pole [" + g->Name + "] ma różne typy (" +
                                      KindWord(outputKind) + ", " + KindWord(sourceKind) +
                                      "): zapisano je jako tekst");
        }
        if (width > kMaxTextWidth) {
            width = kMaxTextWidth;
            if (context.observer != nullptr) {
                context.observer->LogLine("Uwaga: pole [" + g->Name +
                                          "] jako tekst przekracza 254 znaki: zapisano pierwsze "
                                          "254 znaki wartości");
            }
        }
        g->Width = width;
        if (context.part != nullptr)
            context.part->StructureMatches = false;
        resolved.push_back(g);
    }
    return resolved;
}

// Each output field the source also has takes the larger width and decimal count of the two,
// except the fields `resolved` made text.
void WidenOutputFields(GisLayerVector& output, const GisLayerVector& source,
                       const std::vector<const GisFieldInfo*>& resolved) {
    for (const auto& f : source.Fields()) {
        // The object count stays a whole number of width 10, whatever an earlier merge's
        // output declared for it.
        if (gis::EqualsIgnoreCaseAscii(f->Name, kCountField))
            continue;
        GisFieldInfo* g = output.FieldInfo(output.FindField(f->Name));
        if (g == nullptr || std::find(resolved.begin(), resolved.end(), g) != resolved.end())
            continue;
        if (g->Width < f->Width) {
            g->Width = f->Width;
            g->WidthFromFile = g->WidthFromFile || f->WidthFromFile;
        }
        if (g->Decimal < f->Decimal) {
            g->Decimal = f->Decimal;
            g->WidthFromFile = g->WidthFromFile || f->WidthFromFile;
        }
    }
}

}  // namespace

void ReconcileFields(GisLayerVector& output, GisLayerVector& source,
                     const ReconcileContext& context) {
    if (context.mode != FieldMergeMode::AddNewFields && StructuresDiffer(output, source)) {
        FieldDifference difference = CollectDifference(output, source);
        // With only one side lacking fields nothing is paired: the copy adds the source's.
        if (!difference.outputOnly.empty() && !difference.sourceOnly.empty()) {
            FieldPairing pairing(output, source, context, std::move(difference));
            if (context.mode == FieldMergeMode::CopyByRule)
                pairing.ApplyRules();
            else
                pairing.RunWizard();
        }
    }
    const std::vector<const GisFieldInfo*> resolved = ResolveTypeConflicts(output, source, context);
    WidenOutputFields(output, source, resolved);
}

}  // namespace trasolit
