#include "longtext.h"

#include <QLocale>

namespace kelvora {

namespace {

// Longer than any word, far shorter than the runs that make wrapping slow.
constexpr qsizetype longestWord = 200;

} // namespace

ShownText shownText(QStringView whole, qsizetype limit)
{
    if (whole.size() <= limit)
        return {whole.toString(), false};
    qsizetype end = std::max<qsizetype>(limit, 0);
    if (end > 0 && whole[end - 1].isHighSurrogate() && whole[end].isLowSurrogate())
        --end;
    return {whole.first(end).toString(), true};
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
