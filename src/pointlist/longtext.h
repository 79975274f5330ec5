#pragma once

#include "storedtext.h"

#include <QString>
#include <QStringView>

namespace kelvora {

// Text controls lay a text out whole, and some of them in time that grows
// with the square of its length, so a description of millions of characters
// would freeze or kill the program. They show such a text cut, with a mark,
// and stay read-only while they do, so that the cut text is never written
// back: the stored value stays whole.

// How much of a text each control shows.
constexpr qsizetype memoTextLimit = 20000;
constexpr qsizetype cellTextLimit = 1000;

struct ShownText
{
    QString text;
    bool cut = false;
};

// The first `limit` characters of `whole`, or all of it; a character made
// of two code units is never split. Reads no more of `whole` than it shows.
ShownText shownText(const HeldText& whole, qsizetype limit);

// The notice beside a cut text: how much of how much is shown.
QString cutNotice(qsizetype shown, qsizetype whole);

// Whether `text` has a run of more characters without a blank than a line
// can hold: wrapping it at word boundaries takes time that grows with the
// square of the run, so it is wrapped anywhere instead.
bool hasLongUnbrokenRun(QStringView text);

} // namespace kelvora
