#pragma once

#include <cstdint>

// The language driver byte of a dBASE table (header offset 29): a number that names the code
// page of the table's texts. Only the drivers of the code pages gis/core converts are known;
// every other byte (0 included, and 0x57, "the system's ANSI code page", which says nothing
// about the machine that wrote it) names none.
namespace gis {

// The code page a language driver byte names, or 0.
int CodePageOfLanguageDriver(std::uint8_t driver);

// The byte that declares `codePage` in a table's header; 0 for a code page without one
// (UTF-8 and the ISO 8859 pages, which only a ".cpg" file declares).
std::uint8_t LanguageDriverOfCodePage(int codePage);

}  // namespace gis
