/*
 * Trims a definition by index from both ends, NUL bytes included, before testing it, so "UNKNOWN"
 * followed by a line break gives the unknown system; the test is case-sensitive, and "unknown"
 * counts as known.
 */
#include "gis/vector/GisCoordinateSystem.h"

namespace gis {

GisCoordinateSystem GisCoordinateSystem::FromDefinition(std::string text) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
    };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    GisCoordinateSystem cs;
    std::string definition = text.substr(begin, end - begin);
    if (definition.empty() || definition == "UNKNOWN")
        return cs;
    cs.known_ = true;
    cs.definition_ = std::move(definition);
    return cs;
}

}  // namespace gis
