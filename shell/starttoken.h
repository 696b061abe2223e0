#pragma once

#include <QString>

class QIcon;

// Whether a start token names a page below /dsmtoken/ and nothing else: it holds no folder
// separator, no "..", and no character that the address would read otherwise (a query, a
// fragment, an escape, white space the address drops). The empty token is usable.
bool isUsableStartToken(const QString& token);

// Tells the user that the start token cannot be used and waits until the notice is dismissed.
void showUnusableTokenNotice(const QIcon& icon);
