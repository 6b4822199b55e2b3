/*
 * Turns an error code into a short Polish message. The code is first mapped to its portable
 * condition, so that one switch covers platform-specific codes as well as errno values; whatever
 * the switch does not name falls through to a general phrase with the code's own message.
 */
#include "gis/core/SystemErrorText.h"

#include <cerrno>

namespace gis {

std::string SystemErrorText(const std::error_code& error) {
    const std::error_condition condition = error.default_error_condition();
    // Numbers mean std::errc values only in the generic category; another category could use the
    // same number for something else.
    if (condition.category() == std::generic_category()) {
        switch (static_cast<std::errc>(condition.value())) {
            case std::errc::no_such_file_or_directory:
                return "nie ma takiego pliku ani katalogu";
            case std::errc::permission_denied:
            case std::errc::operation_not_permitted:
                return "brak uprawnień";
            case std::errc::not_a_directory:
                return "to nie jest katalog";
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

}  // namespace gis
