#include "filereplace.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <system_error>

namespace {

std::filesystem::path nativePath(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace

bool replaceFile(const QString& from, const QString& to, QString* reason) {
    std::error_code error;
    // A rename within one drive: atomic, and it replaces a file that has the new name.
    std::filesystem::rename(nativePath(from), nativePath(to), error);
    if (!error)
        return true;
    *reason = QString::fromStdString(error.message());
    return false;
}
