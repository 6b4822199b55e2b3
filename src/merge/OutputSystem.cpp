/*
 * Decides for each occurrence whether its coordinates are kept or recomputed, and supplies the
 * function that recomputes them. Plan finds the system of the definition text through SystemOf,
 * compares it with the one Target returns and, when they differ, hands out a transform that runs
 * TransformedCopy on an object. Landed is called once the planned occurrence is in the output,
 * since in the first-occurrence mode only then may its system become the target. A target once set
 * is kept, so each Known can store its comparison and transformation. Plans point into these Known
 * objects and must not outlive the OutputSystem.
 */
#include "merge/OutputSystem.h"

#include <algorithm>
#include <span>
#include <stdexcept>

#include "gis/core/CodePage.h"
#include "gis/core/TextCompare.h"
#include "gis/vector/GisShape.h"

namespace trasolit {

namespace {

const char* const kUnknownWarning = "Uwaga: nieznany układ, współrzędne nie zostały przeliczone";

// A definition file's text as PROJ and the catalogue's comparison take it: its lines joined
// without line breaks, decoded to UTF-8.
std::string DefinitionText(std::string bytes) {
    // The catalogue's texts and the occurrences' both pass through here, so a WKT broken over
    // several lines compares equal to the same WKT on one line. Blanks stay, and texts that differ
    // in spacing remain different.
    std::erase(bytes, '\r');
    std::erase(bytes, '\n');
    return gis::DecodeFromCodePage(bytes, gis::DefaultFileCodePage);
}

// Blanks before the first keyword are skipped, and a text of nothing but blanks does not qualify.
// One AUTHORITY node anywhere rules the text out.
bool IsEsriWkt(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return false;
    const std::string_view head = std::string_view(text).substr(start);
    return (head.starts_with("PROJCS[") || head.starts_with("GEOGCS[")) &&
           text.find("AUTHORITY[") == std::string::npos;
}

}  // namespace

const CatalogueSystem* CatalogueEntryForEpsg(const std::vector<CatalogueSystem>& catalogue,
                                             int epsg) {
    // Known uses 0 for "no code", so 0 must not be matched against entries that may have no code
    // either.
    if (epsg <= 0)
        return nullptr;
    for (const CatalogueSystem& entry : catalogue) {
        if (entry.epsg == epsg && IsEsriWkt(entry.text))
            return &entry;
    }
    return nullptr;
}

struct OutputSystem::Known {
    explicit Known(gis::CoordinateSystem crs) : system(std::move(crs)) {}

    gis::CoordinateSystem system;
    std::string catalogueName;  // the catalogue's entry of the same text; empty: none
    int epsg = 0;               // that entry's code
    std::optional<std::string> name;

    // Unset until Plan first compares this system with the target; the answer stays valid because
    // the target does not change once set.
    std::optional<bool> inTarget;  // equivalent to the target
    // Set before the transformation is created, so a failed attempt is not repeated: a later
    // occurrence with the same text finds toTarget empty and throws with the stored failure.
    bool transformationTried = false;
    std::optional<gis::CoordinateTransformation> toTarget;
    std::string failure;

    // Scratch arrays of the points of one object.
    std::vector<gis::Point2D> points;
    std::vector<gis::Point3D> points3;

    const std::string& Name() {
        if (!name) {
            if (!catalogueName.empty())
                name = catalogueName;
            else if (const auto found = system.IdentifyEpsg())
                name = found->Label();
            else
                name = system.Name().empty() ? std::string("układ bez nazwy") : system.Name();
        }
        return *name;
    }

    std::unique_ptr<gis::GisShape> TransformedCopy(const gis::GisShape& shape,
                                                   const std::string& targetName);
};

std::unique_ptr<gis::GisShape> OutputSystem::Known::TransformedCopy(const gis::GisShape& shape,
                                                                    const std::string& targetName) {
    std::unique_ptr<gis::GisShape> copy = shape.CreateCopy();
    // Level 4: the copy's box is recomputed at the end and no layer is told (the copy's layer
    // is the source's, for its attributes).
    copy->Lock(4);
    // Unlocks on every way out, also when a point fails and the function throws. It refers to the
    // shape itself and not to the pointer, so it still reaches the object after copy has been
    // moved into the return value.
    struct UnlockGuard {
        gis::GisShape& shape;
        ~UnlockGuard() { shape.Unlock(); }
    } guard{*copy};
    // Members are transformed by recursion, each with its own copy, lock and error text. They can
    // share the scratch arrays because this branch returns before it would fill them.
    if (shape.GetShapeType() == gis::ShapeType::Complex) {
        const auto& complex = static_cast<const gis::GisShapeComplex&>(shape);
        copy->Reset();
        for (int i = 0; i < complex.ShapeCount(); ++i)
            static_cast<gis::GisShapeComplex&>(*copy).AddShape(
                TransformedCopy(complex.ShapeAt(i), targetName));
        return copy;
    }
    const int parts = shape.GetNumParts();
    // Shapes with Z or M values take the 3D path, since a Point2D would drop those values. Only
    // one of the two arrays is filled.
    const bool plain = !shape.HasZValues() && !shape.HasMValues();
    points.clear();
    points3.clear();
    for (int part = 0; part < parts; ++part) {
        const int n = shape.GetPartSize(part);
        for (int i = 0; i < n; ++i) {
            if (plain)
                points.push_back(shape.GetPoint(part, i));
            else
                points3.push_back(shape.GetPoint3D(part, i));
        }
    }
    // The points of all parts go through in one call, so FirstFailed counts across parts from 0:
    // with parts of 5 and 4 points, FirstFailed 6 is reported as point 7, the second point of the
    // second part.
    const gis::TransformOutcome outcome =
        plain ? toTarget->Transform(std::span(points)) : toTarget->Transform(std::span(points3));
    if (!outcome.Ok()) {
        throw std::runtime_error("nie można przeliczyć współrzędnych obiektu " +
                                 std::to_string(shape.Uid()) + " (punkt " +
                                 std::to_string(outcome.FirstFailed + 1) + ") z " + Name() +
                                 " do " + targetName + ": " + outcome.Reason);
    }
    copy->Reset();
    // Cuts the flat array back into parts: with sizes 5 and 4 the first part takes entries 0 to 4,
    // the second 5 to 8. The sizes come from the original, because the copy has just been emptied.
    size_t at = 0;
    for (int part = 0; part < parts; ++part) {
        const auto n = static_cast<size_t>(shape.GetPartSize(part));
        copy->AddPart();
        if (plain) {
            copy->AddPoints(std::span<const gis::Point2D>(points).subspan(at, n));
        } else {
            for (size_t i = 0; i < n; ++i)
                copy->AddPoint3D(points3[at + i]);
        }
        at += n;
    }
    return copy;
}

OutputSystem::OutputSystem(const MergeSettings& settings)
    : mode_(settings.outputSystemMode), catalogue_(settings.knownSystems) {
    if (mode_ == OutputSystemMode::Chosen) {
        chosenName_ = settings.outputSystem.name;
        chosenText_ = settings.outputSystem.text;
        chosenEpsg_ = settings.outputSystem.epsg;
        targetPrj_ = settings.outputSystem.text;
    }
    // Entry i here belongs to catalogue_[i], and SystemOf relies on that equal order. catalogue_
    // is a reference, so the list in the settings must outlive this object.
    for (const CatalogueSystem& entry : catalogue_)
        foldedCatalogue_.push_back(gis::FoldCaseLocale(DefinitionText(entry.text)));
}

OutputSystem::~OutputSystem() = default;

OutputSystem::Known* OutputSystem::SystemOf(const std::string& definition) {
    // A new text gets a null entry, which stays when no system is found, so an unknown definition
    // is worked out only once. The map holds pointers, which keeps each Known at a fixed address
    // while further texts are added.
    auto [at, fresh] = byText_.try_emplace(definition);
    if (!fresh)
        return at->second.get();
    const std::string text = DefinitionText(definition);
    const std::string folded = gis::FoldCaseLocale(text);
    const CatalogueSystem* entry = nullptr;
    for (size_t i = 0; i < foldedCatalogue_.size() && entry == nullptr; ++i) {
        if (foldedCatalogue_[i] == folded)
            entry = &catalogue_[i];
    }
    // The text itself is read first; the catalogue's code serves only when that fails. A matching
    // entry still lends its name and code to a system read directly from its text.
    std::optional<gis::CoordinateSystem> crs = gis::CoordinateSystem::FromWkt(text);
    if (!crs && entry != nullptr && entry->epsg > 0)
        crs = gis::CoordinateSystem::FromEpsg(entry->epsg);
    if (crs) {
        at->second = std::make_unique<Known>(std::move(*crs));
        if (entry != nullptr) {
            at->second->catalogueName = entry->name;
            at->second->epsg = entry->epsg;
        }
    }
    return at->second.get();
}

OutputSystem::Known* OutputSystem::Target() {
    // Null in the first-occurrence mode until Landed has set a system. A chosen system is read on
    // the first call; if that throws, target_ stays null and the next call tries again.
    if (mode_ != OutputSystemMode::Chosen || target_ != nullptr)
        return target_;
    std::string failure;
    std::optional<gis::CoordinateSystem> crs =
        gis::CoordinateSystem::FromWkt(DefinitionText(chosenText_), &failure);
    if (!crs && chosenEpsg_ > 0)
        crs = gis::CoordinateSystem::FromEpsg(chosenEpsg_, &failure);
    if (!crs)
        throw std::runtime_error("nie można odczytać układu wynikowego " + chosenName_ + " (" +
                                 failure + ")");
    chosen_ = std::make_unique<Known>(std::move(*crs));
    chosen_->catalogueName = chosenName_;
    chosen_->epsg = chosenEpsg_;
    target_ = chosen_.get();
    return target_;
}

OccurrencePlan OutputSystem::Plan(const std::string& definition,
                                  const std::optional<std::string>& prj) {
    // Cleared first so that Landed cannot take up the system of an earlier occurrence when this
    // one has none.
    planned_ = nullptr;
    plannedPrj_ = prj;
    OccurrencePlan plan;
    if (!Active())
        return plan;
    Known* source = definition.empty() ? nullptr : SystemOf(definition);
    planned_ = source;
    if (source == nullptr) {
        plan.kind = OccurrencePlan::Kind::Unknown;
        plan.line = kUnknownWarning;
        return plan;
    }
    Known* target = Target();
    if (target == nullptr || source == target)
        return plan;  // the first known occurrence: its system becomes the target
    if (!source->inTarget)
        source->inTarget = source->system.IsEquivalentTo(target->system);
    if (*source->inTarget)
        return plan;
    if (!source->transformationTried) {
        source->transformationTried = true;
        source->toTarget =
            gis::CoordinateTransformation::Create(source->system, target->system, &source->failure);
    }
    if (!source->toTarget) {
        throw std::runtime_error("brak przeliczenia współrzędnych z " + source->Name() + " do " +
                                 target->Name() +
                                 (source->failure.empty() ? "" : " (" + source->failure + ")"));
    }
    plan.kind = OccurrencePlan::Kind::Transform;
    plan.line = "Przeliczono współrzędne z " + source->Name() + " do " + target->Name();
    const std::string targetName = target->Name();
    plan.transform = [source, targetName](const gis::GisShape& shape) {
        return source->TransformedCopy(shape, targetName);
    };
    return plan;
}

void OutputSystem::Landed() {
    // An occurrence without a known system leaves the target open for the next one that has one.
    if (mode_ != OutputSystemMode::FirstOccurrence || target_ != nullptr || planned_ == nullptr)
        return;
    target_ = planned_;
    // The code comes from the catalogue entry matched by text and is 0 without one; then
    // targetPrj_ stays empty although the target is set.
    if (plannedPrj_) {
        targetPrj_ = plannedPrj_;
    } else if (const CatalogueSystem* entry = CatalogueEntryForEpsg(catalogue_, planned_->epsg)) {
        targetPrj_ = entry->text;
    }
}

}  // namespace trasolit
