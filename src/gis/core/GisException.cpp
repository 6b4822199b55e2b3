/*
 * Turns a numbered error into message text and into an exception that also keeps the code, the
 * subject and the number. The wording is in one table of templates; FormatGisError fills a
 * template in, and both the public constructor and WithDetail go through it, so a message starts
 * the same way whichever is used. WithDetail then lengthens the text and hands it to the private
 * constructor, which takes it as finished.
 */
#include "gis/core/GisException.h"

namespace gis {

// The view points at a string literal, so it stays valid for the whole program. A value that
// matches no case, such as a cast integer, falls out of the switch to the "0000" text.
std::string_view GisErrorTemplate(GisError code) {
    switch (code) {
        case GisError::WrongFieldType:
            return "0011 Wrong or incompatible field type";
        case GisError::FileMapping:
            return "0030 Error during mapping file \"%s\" (code %d)";
        case GisError::FileWrite:
            return "0032 Error during writing file \"%s\" (code %d)";
        case GisError::FileExists:
            return "0033 File \"%s\" already exist";
        case GisError::FileCorrupted:
            return "0034 File \"%s\" has wrong format or was corrupted";
        case GisError::FormatLimit:
            return "0035 File \"%s\" would exceed a limit of its format";
        case GisError::FieldExists:
            return "0050 Field \"%s\" already exist";
        case GisError::FieldNotExist:
            return "0051 Field \"%s\" does not exist or is marked as deleted";
        case GisError::FieldReadOnly:
            return "0052 Field \"%s\" is read-only";
        case GisError::WrongFloat:
            return "0070 Wrong float value \"%s\"";
        case GisError::WrongBoolean:
            return "0071 Wrong boolean value \"%s\"";
        case GisError::WrongDate:
            return "0072 Wrong date value \"%s\"";
        case GisError::LayerExists:
            return "0080 Layer \"%s\" already exist";
        case GisError::LayerNotExist:
            return "0081 Layer \"%s\" does not exist";
        case GisError::LayerBadExtent:
            return "0082 Layer \"%s\" has bad extent. Probably corrupted world file";
        case GisError::LayerCorrupted:
            return "0084 Layer \"%s\" has wrong format or was corrupted";
        case GisError::LayerNotSaved:
            return "0086 Layer \"%s\" can not be saved. Layer is read only or is opened by another "
                   "application";
        case GisError::FileStructure:
            return "0090 File structure error in file \"%s\" as line %d";
    }
    return "0000 Unknown error";
}

std::string FormatGisError(GisError code, std::string_view text, long long number) {
    const std::string_view pattern = GisErrorTemplate(code);
    std::string out;
    // The 8 extra bytes are only an allowance for the digits of the number; a longer one makes the
    // string grow.
    out.reserve(pattern.size() + text.size() + 8);
    // A single pass over the template, so inserted text is not scanned again and a file name
    // containing "%d" comes out unchanged. FileMapping with "a.shp" and 5 gives: 0030 Error during
    // mapping file "a.shp" (code 5).
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == 's') {
                out += text;
                ++i;
                continue;
            }
            if (pattern[i + 1] == 'd') {
                out += std::to_string(number);
                ++i;
                continue;
            }
        }
        // A '%' at the end or before any other letter is copied as an ordinary character.
        out += pattern[i];
    }
    return out;
}

GisException::GisException(GisError code, std::string_view text, long long number)
    : std::runtime_error(FormatGisError(code, text, number)),
      code_(code),
      subject_(text),
      number_(number) {}

// The tag keeps this overload apart from the public one; `message` is used as it stands, with no
// placeholders replaced.
GisException::GisException(GisError code, std::string message, std::string_view text,
                           long long number, PreformattedTag)
    : std::runtime_error(message), code_(code), subject_(text), number_(number) {}

GisException GisException::WithDetail(GisError code, std::string_view text,
                                      std::string_view separator, std::string_view detail,
                                      long long number) {
    // The detail is added after formatting, so a "%s" inside it is kept literally.
    std::string message = FormatGisError(code, text, number);
    message += separator;
    message += detail;
    return GisException(code, std::move(message), text, number, PreformattedTag{});
}

}  // namespace gis
