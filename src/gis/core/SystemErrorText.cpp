/*
 * Turns an error code or a caught exception into Polish text for the user. FailureText picks the
 * wording by the exception's dynamic type, and GisFailureText, for the engine's own errors, by the
 * error's code. Both take the system's reason from SystemErrorText, which has phrases for common
 * causes and otherwise quotes the system's message.
 */
#include "gis/core/SystemErrorText.h"

#include <cerrno>
#include <filesystem>
#include <new>

#include "gis/core/GisException.h"

namespace gis {

std::string SystemErrorText(const std::error_code& error) {
    // The code is reduced to its portable condition first, so a platform's own number for a
    // missing file and ENOENT reach the same case. A code without such a mapping keeps its own
    // category and goes to the last return, so its number is not mistaken for an errno value.
    const std::error_condition condition = error.default_error_condition();
    if (condition.category() == std::generic_category()) {
        switch (static_cast<std::errc>(condition.value())) {
            case std::errc::no_such_file_or_directory:
                return "nie ma takiego pliku ani katalogu";
            case std::errc::permission_denied:
            case std::errc::operation_not_permitted:
                return "brak uprawnień";
            case std::errc::not_a_directory:
                return "to nie jest katalog";
            case std::errc::is_a_directory:
                return "to jest katalog, nie plik";
            case std::errc::invalid_seek:  // what the opening of a pipe or a device reports
                return "to nie jest zwykły plik";
            case std::errc::file_exists:
                return "istnieje już plik o tej nazwie";
            case std::errc::no_space_on_device:
            case std::errc::file_too_large:
                return "brak miejsca na dysku";
            case std::errc::read_only_file_system:
                return "system plików tylko do odczytu";
            default:
                break;
        }
    }
    return "błąd systemu (" + error.message() + ")";
}

std::string SystemErrorText(int errnoValue) {
    return SystemErrorText(std::error_code(errnoValue, std::generic_category()));
}

namespace {

std::string Quoted(const std::string& text) {
    return "„" + text + "”";
}

std::string GisFailureText(const GisException& error) {
    // A file being written is named by the file it becomes (temporaries end in "~tmp").
    std::string name = error.Subject();
    // "/a/b.shp~tmp" loses its last 4 characters and is shown as "/a/b.shp".
    if (name.ends_with("~tmp"))
        name.resize(name.size() - 4);
    const std::string subject = Quoted(name);
    switch (error.Code()) {
        case GisError::FileWrite:
            // A number of 0 would read as success, so EIO stands in for it. EIO has no case in
            // SystemErrorText, so the system's own text for it follows in brackets.
            return "nie można zapisać pliku " + subject + ": " +
                   SystemErrorText(static_cast<int>(error.Number() != 0 ? error.Number() : EIO));
        case GisError::FileMapping:
            // The number, where the reader gives one, is the system's reason.
            return "nie można otworzyć pliku " + subject +
                   (error.Number() != 0 ? ": " + SystemErrorText(error.Number()) : "");
        case GisError::FileExists:
            return "plik " + subject + " już istnieje";
        case GisError::FileCorrupted:
            return "plik " + subject + " jest uszkodzony lub ma zły format";
        case GisError::LayerNotSaved:
            return "nie można zapisać warstwy " + subject +
                   " (plik tylko do odczytu albo otwarty w innym programie)";
        case GisError::LayerCorrupted:
            return "warstwa " + subject + " jest uszkodzona lub ma zły format (" + error.what() +
                   ")";
        // Number() is the row within the file here, not a system error, so it does not go through
        // SystemErrorText.
        case GisError::FileStructure:
            return "błąd w pliku " + subject + ", wiersz " + std::to_string(error.Number());
        default:
            return error.what();
    }
}

}  // namespace

std::string FailureText(const std::exception& error) {
    if (const auto* gis = dynamic_cast<const GisException*>(&error))
        return GisFailureText(*gis);
    // An empty path1 leaves the file out of the sentence. A second path, such as the target of a
    // rename, is not shown.
    if (const auto* fsError = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        const std::string file =
            fsError->path1().empty() ? "" : " " + Quoted(fsError->path1().string());
        return "operacja na pliku" + file +
               " nie powiodła się: " + SystemErrorText(fsError->code());
    }
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        return "brak pamięci";
    return error.what();
}

}  // namespace gis
