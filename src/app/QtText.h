#pragma once

#include <QDir>
#include <QFont>
#include <QString>

#include <filesystem>
#include <string>

// The window's crossings between Qt's texts and the engine's: UTF-8 strings, and paths shown
// with the platform's separator.
inline QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string ToUtf8(const QString& text) {
    return text.toStdString();
}
inline std::filesystem::path ToPath(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}
inline QString FromPath(const std::filesystem::path& path) {
    return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string()));
}

// A font of `family`, `pixels` high, falling back on a face of the style `hint` where the family
// is not installed.
inline QFont PixelFont(const QString& family, QFont::StyleHint hint, int pixels) {
    QFont font;
    font.setFamilies({family});
    font.setStyleHint(hint);
    font.setPixelSize(pixels);
    return font;
}
