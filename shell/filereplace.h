#pragma once

#include <QString>

// Gives the file `from` the name `to` in one step, replacing a file of that name if there is
// one: a reader of `to` sees either the earlier file or the new one, never a mix or nothing.
// Both names must lie on the same drive. False, with the system's reason, when it fails; both
// files then stay as they were.
bool replaceFile(const QString& from, const QString& to, QString* reason);
