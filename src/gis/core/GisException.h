#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace gis {

// The numbered errors of the GIS engine. The number is the code shown at the start of the
// message; the texts are fixed (callers and users match on them).
enum class GisError {
    WrongFieldType = 11,  // "0011 Wrong or incompatible field type"
    FileMapping = 30,     // "0030 Error during mapping file \"%s\" (code %d)"
    FileWrite = 32,       // "0032 Error during writing file \"%s\" (code %d)"
    FileExists = 33,      // "0033 File \"%s\" already exist"
    FileCorrupted = 34,   // "0034 File \"%s\" has wrong format or was corrupted"
    FormatLimit = 35,     // "0035 File \"%s\" would exceed a limit of its format"
    FieldExists = 50,     // "0050 Field \"%s\" already exist"
    FieldNotExist = 51,   // "0051 Field \"%s\" does not exist or is marked as deleted"
    FieldReadOnly = 52,   // "0052 Field \"%s\" is read-only"
    WrongFloat = 70,      // "0070 Wrong float value \"%s\""
    WrongBoolean = 71,    // "0071 Wrong boolean value \"%s\""
    WrongDate = 72,       // "0072 Wrong date value \"%s\""
    LayerExists = 80,     // "0080 Layer \"%s\" already exist"
    LayerNotExist = 81,   // "0081 Layer \"%s\" does not exist"
    LayerBadExtent = 82,  // "0082 Layer \"%s\" has bad extent. Probably corrupted world file"
    LayerCorrupted = 84,  // "0084 Layer \"%s\" has wrong format or was corrupted"
    LayerNotSaved = 86,   // "0086 Layer \"%s\" can not be saved. ..."
    FileStructure = 90,   // "0090 File structure error in file \"%s\" as line %d"
};

// The message template of an error: "%s" stands for a name, path or value, "%d" for a number.
std::string_view GisErrorTemplate(GisError code);

// The template with "%s" replaced by `text` and "%d" by `number`.
std::string FormatGisError(GisError code, std::string_view text = {}, long long number = 0);

// The exception of the GIS engine: a numbered text, optionally followed by details
// (the system's error text, the message of an error that caused this one).
class GisException : public std::runtime_error {
public:
    explicit GisException(GisError code, std::string_view text = {}, long long number = 0);

    // The formatted text followed by `separator` and `detail` ("0084 ...; <cause>").
    static GisException WithDetail(GisError code, std::string_view text, std::string_view separator,
                                   std::string_view detail, long long number = 0);

    GisError Code() const noexcept { return code_; }
    // The name, path or value the message names, and its number (a system error code for the
    // file errors), as given.
    const std::string& Subject() const noexcept { return subject_; }
    long long Number() const noexcept { return number_; }

private:
    struct PreformattedTag {};
    GisException(GisError code, std::string message, std::string_view text, long long number,
                 PreformattedTag);

    GisError code_;
    std::string subject_;
    long long number_ = 0;
};

}  // namespace gis
