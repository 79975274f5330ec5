/*
 * Binds a plain-text edit to one named field of the data source's current table. bind follows the
 * table the source holds and routes that table's cursor, state, reset and row signals to refresh.
 * refresh loads the field's text, or the string form of a non-text field, and decides whether it
 * is shown cut. updateRecord writes typed text back when the source asks for it or when the focus
 * leaves. loading_ keeps the edit's own loads from counting as typing, and dirty_ marks typed text
 * not yet written.
 */
#include "dbmemo.h"

#include "datasource.h"
#include "guard.h"
#include "longtext.h"
#include "pointtable.h"

#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

namespace kelvora {

DBMemo::DBMemo(DataSource& source, const QString& fieldName, QWidget* parent)
    : QPlainTextEdit(parent), source_(source), fieldName_(fieldName)
{
    connect(&source_, &DataSource::tableChanged, this, [this] { guarded([&] { bind(); }); });
    connect(&source_, &DataSource::updateRecordRequested, this,
            [this] { guarded([&] { updateRecord(); }); });
    // setPlainText in refresh also emits textChanged; loading_ tells that apart from typing.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!loading_)
            dirty_ = true;
    });
    bind();
}

void DBMemo::bind()
{
    // The old table's connections are dropped first, so a table that was replaced no longer
    // refreshes the memo.
    for (const auto& connection : connections_)
        disconnect(connection);
    connections_.clear();
    bound_ = source_.table();
    if (bound_) {
        const auto again = [this] {
            guarded([&] { refresh(); });
        };
        connections_.push_back(connect(bound_, &PointTable::currentChanged, this, again));
        connections_.push_back(connect(bound_, &PointTable::stateChanged, this, again));
        connections_.push_back(connect(bound_, &PointTable::reset, this, again));
        connections_.push_back(connect(bound_, &PointTable::rowChanged, this, again));
        connections_.push_back(
            connect(bound_, &PointTable::currentFieldChanged, this, [this, again](int field) {
                // Only a change to this memo's own field refreshes it; the index is looked up by
                // name on each signal.
                if (bound_->fieldIndex(fieldName_) == field)
                    again();
            }));
    }
    refresh();
}

void DBMemo::refresh()
{
    if (dirty_ && hasFocus())
        return; // the user's text stays until it is written
    HeldText whole;
    QString converted; // a field not held as text
    const int field = bound_ ? bound_->fieldIndex(fieldName_) : -1;
    // The field is read only from an open table with a known field, and only in a non-Browse state
    // or with a current row; otherwise the memo shows empty text.
    if (bound_ && bound_->isOpen() && field >= 0 &&
        (bound_->state() != PointTable::State::Browse || bound_->currentRow() >= 0)) {
        if (bound_->store().field(field).isText()) {
            whole = bound_->fieldText(field);
        } else {
            converted = bound_->fieldString(field);
            // converted lives until refresh returns, so the view into it stays valid while
            // shownText reads it.
            whole = QStringView(converted);
        }
    }
    const ShownText shown = shownText(whole, memoTextLimit);
    QString text = shown.text;
    if (shown.cut)
        text = cutNotice(shown.text.size(), whole.size()) + u'\n' + text + u'\u2026';
    // A cut text is compared with what was shown, the document's plain text
    // would have its notice's no-break spaces turned into blanks.
    const bool same = shown.cut ? cut_ && text == cutText_ : !cut_ && text == toPlainText();
    // loading_ spans both setPlainText and the notice formatting, so neither marks the memo dirty.
    loading_ = true;
    if (!same) {
        setWordWrapMode(hasLongUnbrokenRun(text) ? QTextOption::WrapAnywhere
                                                 : QTextOption::WrapAtWordBoundaryOrAnywhere);
        setPlainText(text);
        if (shown.cut) {
            // The notice stands apart from the text in grey italics.
            QTextCursor notice(document()->firstBlock());
            // BlockUnderCursor selects the whole first block, which is the notice line.
            notice.select(QTextCursor::BlockUnderCursor);
            QTextCharFormat format;
            format.setFontItalic(true);
            format.setForeground(palette().color(QPalette::Disabled, QPalette::Text));
            notice.mergeCharFormat(format);
        }
    }
    loading_ = false;
    dirty_ = false;
    cut_ = shown.cut;
    cutText_ = shown.cut ? text : QString();
    // The memo is read-only with no open table or while cut, so a cut text can never be typed into
    // and written back.
    setReadOnly(!bound_ || !bound_->isOpen() || cut_);
}

void DBMemo::updateRecord()
{
    // A cut memo writes nothing even when dirty, keeping the stored text whole.
    if (!dirty_ || cut_ || !bound_ || !bound_->isOpen())
        return;
    const int field = bound_->fieldIndex(fieldName_);
    if (field < 0)
        return;
    if (bound_->state() == PointTable::State::Browse)
        bound_->edit();
    // dirty_ is cleared before the write, so any refresh during it is not held back by the
    // pending-typing check.
    dirty_ = false;
    Field target(bound_, field);
    const QString text = toPlainText();
    // Empty text clears the field instead of setting an empty string.
    if (text.isEmpty())
        target.clear();
    else
        target.setAsString(text);
}

void DBMemo::focusOutEvent(QFocusEvent* event)
{
    // The text is written before the base class handles the focus loss.
    guarded([&] { updateRecord(); });
    QPlainTextEdit::focusOutEvent(event);
}

} // namespace kelvora
