#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Coordinate systems as PROJ reads them: a definition text (ESRI or OGC WKT, as .prj files hold
// it) or an EPSG code turned into a system that can be identified against EPSG, compared with
// another and transformed into another (CoordinateTransformation).
//
// Threads: PROJ's contexts are not thread-safe, so every object owns one. An object is used by
// one thread at a time, const members included (they query PROJ through its context); a copy
// is independent of its original (a context of its own), so each thread gets its own copy.
namespace gis {

// Identifications PROJ is less sure of (percent) are no identification.
inline constexpr int kMinIdentificationConfidence = 70;

struct EpsgIdentification {
    int Code = 0;
    std::string Name;    // EPSG's name of the system: "ETRF2000-PL / CS2000/18"
    int Confidence = 0;  // PROJ's figure, 0 to 100 (see IdentifyEpsg)

    // "EPSG:2177 ETRF2000-PL / CS2000/18".
    std::string Label() const;
};

class CoordinateSystem {
public:
    // The system a WKT text defines (WKT1 in ESRI or OGC wording, or WKT2), read leniently as
    // .prj files from various programs need. Nothing when PROJ cannot read it or it defines no
    // coordinate system (a datum alone, say); `failure`, when given, then says why in PROJ's
    // words (else it is cleared).
    static std::optional<CoordinateSystem> FromWkt(std::string_view wkt,
                                                   std::string* failure = nullptr);
    // The system EPSG defines under `code`, deprecated codes included.
    static std::optional<CoordinateSystem> FromEpsg(int code, std::string* failure = nullptr);

    CoordinateSystem(const CoordinateSystem& other);
    CoordinateSystem& operator=(const CoordinateSystem& other);
    CoordinateSystem(CoordinateSystem&& other) noexcept;
    CoordinateSystem& operator=(CoordinateSystem&& other) noexcept;
    ~CoordinateSystem();

    // The name the definition gives the system ("ETRS_1989_Poland_CS92").
    std::string Name() const;

    // The EPSG system this one is: PROJ's best match of at least kMinIdentificationConfidence.
    // PROJ gives a WKT1 text that carries its EPSG code only 25 when that code's axes run
    // northing first (every Polish grid): WKT1 names no axis order, and layer files store
    // easting first whatever their definition says. Such a match counts when the two systems
    // are equivalent once both run easting first.
    std::optional<EpsgIdentification> IdentifyEpsg() const;

    // The two define one system: PROJ's equivalence (PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS)
    // of both taken easting (longitude) first, the order layer files store coordinates in
    // whatever order their definitions declare, so ESRI WKT, WKT1 and WKT2 of one EPSG system
    // are one system.
    bool IsEquivalentTo(const CoordinateSystem& other) const;

    // PROJ's handles, opaque outside this library.
    struct State;

private:
    friend class CoordinateTransformation;
    explicit CoordinateSystem(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace gis
