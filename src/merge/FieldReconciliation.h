#pragma once

#include <string>
#include <vector>

#include "merge/FieldWizard.h"
#include "merge/MergeSettings.h"
#include "report/GeneralReporter.h"
#include "selection/RunObserver.h"

namespace gis {
class GisLayerVector;
}

// Bringing the attribute fields of a source occurrence together with those of the output layer
// before its objects are copied: differently named fields paired by the field rules or by the
// wizard, and output fields widened to the largest width met.
//
// Objects are copied by field name and the copy adds every source field the output lacks, so
// pairing only renames fields: a source field renamed carries its values into the output field
// of its new name; an output field renamed is saved under that name with its values. A rename
// always resets the field's width and decimals to those it was read with (StoredWidth,
// StoredDecimal).
//
// Names: a name is "found" in a layer by FindField (all letters ignoring case, deleted fields
// too); it is "among" a list of names when equal to one of them ignoring case; a rule's left
// side and a field's name "match" only when equal with case.
//
// In the two pairing modes the fields are paired only when the structures differ: another
// number of fields (deleted ones included), or at some position j an output field whose name
// the source lacks or whose type differs from the source's field j (by position, not by name).
// The fields taking part are the output's fields the source lacks and the source's fields the
// output lacks, in field order, leaving out deleted fields, names beginning with "MIF" (the MIF
// reader's style fields) and "MOX_SCAL" (the object count), both with case. Nothing is paired
// unless both lists hold a field. The difference's key is every output-only name followed by
// ",", one space, every source-only name followed by "," ("A,B, C,").
//
// - AddNewFields: no pairing.
// - CopyByRule: the rule [A]=[B] gives the field B the name A, in whichever layer B lies, when
//   A matches a field of the other layer that B's layer lacks: first over the output-only
//   fields (B renamed in the source), then over the source-only fields (B renamed in the
//   output). The entries walked second show the renames made first, while "among" keeps to the
//   names as the lists were made. Fields of different types are not paired (a log line says
//   so). A failing rename ends the rules without a message; renames before it stay.
// - RunWizard: the answer for the difference's key is taken from the run's memory, else from
//   the layer name's, else asked through the observer (AskFieldWizard) and remembered in the
//   scope the answer names (run before layer name; a cancelled wizard is not remembered, so it
//   is asked again). The answer's operations are then applied in order; a failure logs
//   "Nie powiodło się łączenie pól za pomocą kreatora. Sprawdź strukturę pól." and ends the
//   application, renames before it staying.
//
// Every pairing clears the part report's StructureMatches and appends "[a]&rarr;[b]<br/>"
// (names HTML-escaped) to its FieldMappings; the run log gets the lines the user sees.
//
// Then, in every mode, fields of the same name (as the names stand after the pairing) holding
// different kinds of value become text fields: a number (whole or real) against a text, a date
// or a logical, and a date, a logical or a text against any other of these. Whole numbers and
// reals meet by widening alone. The output field becomes a text field without decimals as wide
// as the wider of the two (at most 254, a cut the log tells), its values rewritten as a table
// column holds them (a number with the field's decimals, a date yyyymmdd, a logical T or F);
// the source's field reads its values as the text its file holds ("12A", "2.5e3", "11.50"),
// or, where its reader keeps them in memory (MIF, DXF), as their column text. The log says
// "Uwaga: pole [KOD] ma różne typy (liczba, tekst): zapisano je jako tekst", the output's kind
// first ("liczba", "tekst", "data", "logiczne"), and the part report's structure is marked
// differing. Fields two pairings put together (a rule or a wizard's pair) must still be of one
// type: those of different types are left apart, as the log says.
//
// Last, in every mode, each output field the source also has (found) takes the larger width
// and the larger decimal count of the two, and keeps a file's width from being cut when it
// took one. "MOX_SCAL" is left out: it holds whole counts, kept as width 10, no decimals, even
// when an earlier merge's output carries it with decimals.
namespace trasolit {

// What one reconciliation reads besides the two layers. Nothing is owned. `part` and
// `observer` must be set unless the mode is AddNewFields (where, when not set, a type conflict
// is resolved without a log line or a mark); both memories must be set in the wizard mode; no
// `rules` means no rules.
struct ReconcileContext {
    FieldMergeMode mode = FieldMergeMode::RunWizard;
    const std::vector<FieldRule>* rules = nullptr;  // RuleList
    std::string layerName;
    MergePartReport* part = nullptr;  // StructureMatches and FieldMappings
    WizardMemory* layerMemory = nullptr;
    WizardMemory* runMemory = nullptr;
    RunObserver* observer = nullptr;
};

// Reconciles the fields of `source` with those of `output` (either may get fields renamed).
// Failures of the rules and of the wizard are handled as described above; any other failure
// (comparing the structures, building the lists) is thrown to the caller.
void ReconcileFields(gis::GisLayerVector& output, gis::GisLayerVector& source,
                     const ReconcileContext& context);

}  // namespace trasolit
