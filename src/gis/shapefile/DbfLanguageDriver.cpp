#include "gis/shapefile/DbfLanguageDriver.h"

#include <array>

#include "gis/core/CodePage.h"

namespace gis {

namespace {

struct Driver {
    std::uint8_t id;
    int codePage;
};

// Several drivers name the same code page (national sort orders of DOS and Windows); the first
// entry of a code page is the one written.
constexpr std::array<Driver, 16> kDrivers{{
    {0xC8, CodePageWindows1250},
    {0xC9, CodePageWindows1251},
    {0x03, CodePageWindows1252},
    {0xCB, CodePageWindows1253},
    {0xCA, CodePageWindows1254},
    {0x7D, CodePageWindows1255},
    {0x7E, CodePageWindows1256},
    {0xCC, CodePageWindows1257},
    {0x64, CodePageCp852},
    {0x58, CodePageWindows1252},  // Western European ANSI
    {0x59, CodePageWindows1252},  // Spanish ANSI
    {0x1F, CodePageCp852},        // Czech OEM
    {0x22, CodePageCp852},        // Hungarian OEM
    {0x23, CodePageCp852},        // Polish OEM
    {0x40, CodePageCp852},        // Romanian OEM
    {0x87, CodePageCp852},        // Slovenian OEM
}};

}  // namespace

int CodePageOfLanguageDriver(std::uint8_t driver) {
    if (driver == 0)
        return 0;
    for (const Driver& d : kDrivers) {
        if (d.id == driver)
            return d.codePage;
    }
    return 0;
}

std::uint8_t LanguageDriverOfCodePage(int codePage) {
    if (codePage == 0)
        return 0;
    for (const Driver& d : kDrivers) {
        if (d.codePage == codePage)
            return d.id;
    }
    return 0;
}

}  // namespace gis
