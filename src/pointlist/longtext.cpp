#include "longtext.h"

#include <QLocale>
#include <algorithm>

namespace kelvora {

namespace {

// Longer than any word, far shorter than the runs that make wrapping slow.
constexpr qsizetype longestWord = 200;

} // namespace

ShownText shownText(const HeldText& whole, qsizetype limit)
{
    const qsizetype end = std::max<qsizetype>(limit, 0);
    // One code unit more than is shown tells whether there is more.
    QString head = whole.left(end + 1);
    if (head.size() <= end)
        return {head, false};
    head.truncate(end > 0 && head[end - 1].isHighSurrogate() && head[end].isLowSurrogate() ? end - 1
                                                                                           : end);
    return {head, true};
}

QString cutNotice(qsizetype shown, qsizetype whole)
{
    const QLocale locale;
    return QStringLiteral("Текст слишком длинный: показаны первые %1 знаков из %2, правка "
                          "отключена.")
        .arg(locale.toString(shown), locale.toString(whole));
}

bool hasLongUnbrokenRun(QStringView text)
{
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > longestWord)
            return true;
    }
    return false;
}

} // namespace kelvora
