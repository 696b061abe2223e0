#pragma once

#include <QString>

// The file name under which a download is offered: the last path component of the name the
// engine suggests, with every character that could lead elsewhere taken out. Folder separators
// ('/', '\\' and the drive separator ':') end a component, control characters (NUL and line
// breaks among them) are dropped, and trailing dots and blanks go, as Windows drops them
// anyway. What is left never names a folder: an empty result, "." or ".." gives "download".
QString safeDownloadName(const QString& suggestedName);

// The extension of a file name: the text after its last ".", or an empty string when it holds
// no ".".
QString fileNameExtension(const QString& fileName);
