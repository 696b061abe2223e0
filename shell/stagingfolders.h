#pragma once

#include <QString>

// The private folders into which the engine writes downloads beside their chosen files
// (".vn-download-XXXXXX"). Each is new, made for one download, marked as VN's by a file inside
// and listed in VN's data folder until it is removed, so that the next start removes what a
// copy that was killed left behind, and nothing else.

// Makes a staging folder inside `folder`. Its path, or an empty string with the reason.
QString makeStagingFolder(const QString& folder, QString* reason);

// Removes a staging folder and all it holds.
void removeStagingFolder(const QString& stagingFolder);

// At start, once this copy is the only one: removes every listed staging folder that still
// exists and carries the mark, what a copy that was killed left, and empties the list.
void removeLeftoverStagingFolders();

// At exit, once the engine has stopped: removes what is left of the staging folders this copy
// made (the engine may still have worked in one after it reported the end of its download),
// and empties the list.
void removeOwnStagingFolders();
