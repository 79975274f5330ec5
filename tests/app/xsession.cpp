// kelvora_xsession OUTDIR [PICTURE]: for looking at the program by eye under
// a virtual X server (scripts/xsession.sh starts one), not part of the test
// run. Drives the real windows as a user would: with no base open, the
// popup's add command and its "База Закрыта" box; opens the example map with
// its same-named base, zooms to 50 %, drags, shows the point layer fitted
// and at 50 % (a click on a marker, its tooltip, F9 off and on, a search
// with its circle), double-clicks a spot, adds a
// point through the edit window, adds one from the grid's popup (its empty
// coordinates, then Up in X), asks to delete a point (the question, answered
// No), saves the base as an existing file through the desktop's own save
// dialog (its replace question, answered No), opens the settings window,
// offers the changes a crash would have left in the journal (answered Yes),
// then opens a metafile holding the map as an embedded bitmap, and last the
// about window. The boxes of the first steps are the desktop's own; other
// dialogs and questions are answered by script; mouse and keys are sent to
// the widgets. After each step the whole screen is saved as
// OUTDIR/NN-step.png, and every window shown is listed with its title and
// size.
#include "basefile.h"
#include "forms.h"
#include "integerspin.h"
#include "mainwindow.h"
#include "pointgrid.h"
#include "pointtable.h"
#include "qtprompts.h"
#include "testpictures.h"
#include "tfedit.h"
#include "tfmain.h"
#include "tfsettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <functional>

namespace {

QString outDir;
int step = 0;

void shot(const char* name, int waitMs = 400)
{
    QTest::qWait(waitMs);
    const QString file = QStringLiteral("%1/%2-%3.png")
                             .arg(outDir)
                             .arg(++step, 2, 10, QChar(u'0'))
                             .arg(QLatin1String(name));
    QGuiApplication::primaryScreen()->grabWindow(0).save(file);
    std::printf("%s\n", qPrintable(file));
}

void describe(const QWidget* window)
{
    std::printf("  window \"%s\": %d x %d\n", qPrintable(window->windowTitle()), window->width(),
                window->height());
}

// Runs `show`, which brings up a modal window; once it is up the screen is
// saved as `name` and the window closed: a box by its button `caption`, any
// other window by its close box.
void whileModal(const char* name, const QString& caption, const std::function<void()>& show)
{
    QTimer::singleShot(700, [name, caption] {
        QWidget* window = QApplication::activeModalWidget();
        if (!window) {
            std::printf("  %s: no window\n", name);
            return;
        }
        describe(window);
        shot(name, 100);
        if (auto* box = qobject_cast<QMessageBox*>(window))
            for (QAbstractButton* button : box->buttons())
                if (button->text() == caption) {
                    button->click();
                    return;
                }
        window->close();
    });
    show();
}

void report(kelvora::TFmain& main, const char* what)
{
    std::printf("  %s: picture %s, zoom %s, points %d, Label4 \"%s\", scroll %d,%d, marker %s\n",
                what, qPrintable(kelvora::test::Label3()->text()),
                kelvora::test::ToolButton3()->isChecked()   ? "100 %"
                : kelvora::test::ToolButton2()->isChecked() ? "50 %"
                                                            : "other",
                main.pointTable().isOpen() ? main.pointTable().recordCount() : -1,
                qPrintable(kelvora::test::Label4()->text()),
                kelvora::test::ScrollBox1()->horizontalScrollBar()->value(),
                kelvora::test::ScrollBox1()->verticalScrollBar()->value(),
                kelvora::test::TARGET()->isVisible() ? "shown" : "hidden");
}

// The example map shrunk into a 16-bit metafile: the bitmap stretched over
// the frame, a red frame line and a caption.
QByteArray metafileOfMap(const QString& picture)
{
    const QImage map = QImage(picture).scaled(480, 320).convertToFormat(QImage::Format_RGB32);
    kelvora::test::WmfBuilder wmf(0, 0, 480, 320, 96, 3);
    kelvora::test::Bytes stretch;
    stretch.u32(0x00CC0020).u16(0).i16(320).i16(480).i16(0).i16(0).i16(320).i16(480).i16(0).i16(0);
    stretch.raw(kelvora::test::packedDib(map));
    wmf.recordBytes(0x0F43, stretch.data());
    wmf.record(0x02FA, {0, 4, 0, 0x00FF, 0}); // red pen 4 wide
    wmf.record(0x012D, {0});
    wmf.record(0x02FC, {1, 0, 0, 0}); // hollow brush
    wmf.record(0x012D, {1});
    wmf.record(0x041B, {310, 470, 10, 10});
    kelvora::test::Bytes font;
    font.i16(-28).i16(0).i16(0).i16(0).i16(700).u8(0).u8(0).u8(0).u8(204).u32(0).raw("Sans");
    font.u8(0);
    wmf.recordBytes(0x02FB, font.data());
    wmf.record(0x012D, {2});
    wmf.record(0x0102, {1});
    const QByteArray caption = QByteArray("Kelvora WMF");
    kelvora::test::Bytes text;
    text.i16(int(caption.size())).raw(caption);
    if (caption.size() % 2)
        text.u8(0);
    text.i16(20).i16(20);
    wmf.recordBytes(0x0521, text.data());
    return wmf.finish();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    kelvora::nameApplication();
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelvora_xsession OUTDIR [PICTURE]\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    const QString picture = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                     : QStringLiteral(KELVORA_EXAMPLES_DIR "/isle-of-kelvora.jpg");
    kelvora::ScriptedPrompts prompts;
    // The program's own windows are shown for real, to be looked at.
    prompts.whileModal = [](QDialog& window) {
        window.exec();
    };
    kelvora::setPrompts(&prompts);
    const kelvora::Forms forms;
    kelvora::TFmain& main = *kelvora::Fmain;
    kelvora::Fsettings->BASEOPENWITHIMG()->setChecked(true);
    kelvora::Fsettings->BASEPATHISPICT()->setChecked(true);
    main.setGeometry(0, 0, 1280, 800);
    main.show();
    describe(&main);
    shot("empty");

    // The desktop's own boxes, at their sizes.
    kelvora::QtPrompts desktop;
    kelvora::setPrompts(&desktop);
    whileModal("closed-base-box", QStringLiteral("OK"), [&main] { main.N1Click(); });
    kelvora::setPrompts(&prompts);

    // A JPEG shows while it decodes: the time from the click to the first
    // screen (when the base of the same name starts to load, right after
    // the map is painted) and to the whole picture, and the screen while it
    // fills in.
    QElapsedTimer sinceOpen;
    qint64 firstScreenMs = -1;
    const QMetaObject::Connection firstScreen = QObject::connect(
        &main.pointBase(), &kelvora::PointBase::fileNameChanged, [&](const QString& name) {
            if (firstScreenMs < 0 && !name.isEmpty())
                firstScreenMs = sinceOpen.elapsed();
        });
    prompts.chooseFile(picture);
    sinceOpen.start();
    QTest::mouseClick(kelvora::test::ToolButton1(), Qt::LeftButton);
    std::printf("  open command returned after %lld ms\n", sinceOpen.elapsed());
    if (main.mapCommands().pictureDecoding()) {
        shot("opening", 300);
        const bool whole =
            QTest::qWaitFor([&] { return !main.mapCommands().pictureDecoding(); }, 120000);
        std::printf("  first screen after %lld ms, %s after %lld ms\n", firstScreenMs,
                    whole ? "whole picture" : "still decoding", sinceOpen.elapsed());
    }
    QObject::disconnect(firstScreen);
    report(main, "opened");
    shot("opened-100");

    QTest::mouseClick(kelvora::test::ToolButton2(), Qt::LeftButton);
    report(main, "50 %");
    shot("zoom-50");

    QTest::mousePress(kelvora::test::IMGMAP(), Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseMove(kelvora::test::IMGMAP(), QPoint(250, 260));
    QTest::mouseRelease(kelvora::test::IMGMAP(), Qt::LeftButton, {}, QPoint(200, 250));
    report(main, "dragged by (-100, -50)");
    shot("dragged");

    // The point layer: the whole map fitted, then back at 50 % a click on
    // the marker of the base's fourth record, its tooltip, the layer hidden
    // and shown by F9, and a search round it with its circle.
    QTest::mouseClick(kelvora::test::ToolButton5(), Qt::LeftButton);
    report(main, "fit");
    shot("layer-fit");
    QTest::mouseClick(kelvora::test::ToolButton2(), Qt::LeftButton);
    if (main.pointTable().isOpen() && main.pointTable().visibleCount() > 3) {
        kelvora::PointTable& table = main.pointTable();
        table.setCurrentRow(3);
        const QString name = table.fieldByName(u"NAME_EN").asString();
        const QPoint at(table.fieldByName(u"X").asInteger() / 2,
                        table.fieldByName(u"Y").asInteger() / 2);
        table.first();
        QScrollArea* area = kelvora::test::ScrollBox1();
        area->horizontalScrollBar()->setValue(at.x() - area->viewport()->width() / 2);
        area->verticalScrollBar()->setValue(at.y() - area->viewport()->height() / 2);
        shot("layer-50");
        QTest::mouseClick(kelvora::test::IMGMAP(), Qt::LeftButton, {}, at);
        std::printf("  clicked the marker of \"%s\": current row %d, \"%s\"\n", qPrintable(name),
                    table.currentRow(), qPrintable(table.fieldByName(u"NAME_EN").asString()));
        report(main, "marker clicked");
        shot("layer-marker-clicked");
        QHelpEvent hover(QEvent::ToolTip, at, kelvora::test::IMGMAP()->mapToGlobal(at));
        QApplication::sendEvent(kelvora::test::IMGMAP(), &hover);
        shot("layer-tooltip", 200);
        // Keys as the window system delivers them: to the focused control.
        const auto key = [&main](Qt::Key which) {
            QTest::keyClick(main.focusWidget() ? main.focusWidget() : &main, which);
        };
        key(Qt::Key_F9);
        std::printf("  F9: layer %s\n",
                    kelvora::test::MAPPOINTS()->isChecked() ? "shown" : "hidden");
        shot("layer-hidden");
        key(Qt::Key_F9);
        // A radius wide enough for the circle to show beside the marker.
        const int radius = kelvora::test::TrackBar1()->value();
        kelvora::test::TrackBar1()->setValue(60);
        QTest::mousePress(kelvora::test::IMGMAP(), Qt::RightButton, {}, at);
        QTest::mouseRelease(kelvora::test::IMGMAP(), Qt::RightButton, {}, at);
        report(main, "searched round the marker");
        shot("layer-search-circle");
        key(Qt::Key_F5);
        kelvora::test::TrackBar1()->setValue(radius);
    }

    // A double click as the X server reports it: a click, then the second
    // press reported as a double click.
    QTest::mouseClick(kelvora::test::IMGMAP(), Qt::LeftButton, {}, QPoint(260, 220));
    QTest::mouseDClick(kelvora::test::IMGMAP(), Qt::LeftButton, {}, QPoint(260, 220));
    report(main, "double-clicked");
    shot("double-clicked", 30); // the marker's first frame, the reticle
    shot("double-clicked-blink", 100);

    QTest::mouseClick(kelvora::test::MAPSEARCHEDIT(), Qt::LeftButton);
    prompts.answer(kelvora::Prompts::Button::Yes);
    QTimer::singleShot(600, [&] {
        describe(kelvora::Fedit);
        // Typed, as a user does: the bound fields write what is edited.
        QTest::keyClicks(kelvora::Fedit->DBEdit1, QStringLiteral("New Harbour"));
        for (const QChar c : QStringLiteral("Новая гавань"))
            for (const auto action : {QTest::Press, QTest::Release})
                QTest::sendKeyEvent(action, kelvora::Fedit->DBEdit2, Qt::Key_unknown, QString(c),
                                    Qt::NoModifier);
        shot("edit-window");
        QTest::mouseClick(kelvora::Fedit->BitBtn1, Qt::LeftButton);
    });
    QTest::mousePress(kelvora::test::IMGMAP(), Qt::RightButton, {}, QPoint(420, 330));
    QTest::mouseRelease(kelvora::test::IMGMAP(), Qt::RightButton, {}, QPoint(420, 330));
    report(main, "point added");
    for (const auto& shown : prompts.shown())
        std::printf("  shown: %s\n", qPrintable(shown.text));
    shot("point-added");

    // The popup's add: the new point's coordinates are empty; Up in X starts
    // from 0.
    QTimer::singleShot(600, [&] {
        kelvora::IntegerSpin* x = kelvora::Fedit->DBSpinEdit1;
        std::printf("  new point: X \"%s\", Y \"%s\"\n", qPrintable(x->text()),
                    qPrintable(kelvora::Fedit->DBSpinEdit2->text()));
        shot("edit-window-empty");
        x->setFocus();
        QTest::keyClick(x, Qt::Key_Up);
        std::printf("  after Up: X \"%s\"\n", qPrintable(x->text()));
        shot("edit-window-up");
        QTest::mouseClick(kelvora::Fedit->BitBtn2, Qt::LeftButton);
    });
    main.N1Click();
    report(main, "popup add cancelled");

    kelvora::setPrompts(&desktop);
    whileModal("delete-question", QStringLiteral("No"), [&main] { main.N2Click(); });
    kelvora::setPrompts(&prompts);
    report(main, "delete answered No");

    // Save as onto an existing file, through the desktop's own dialog.
    const QString existing = outDir + QStringLiteral("/existing.Lorvet");
    kelvora::saveToFile(main.pointTable(), existing, main.baseCommands().format());
    const auto contents = [&existing] {
        QFile file(existing);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = contents();
    kelvora::setPrompts(&desktop);
    QTimer::singleShot(800, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            std::printf("  no save dialog\n");
            return;
        }
        shot("save-as-dialog", 100);
        QTimer::singleShot(800, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            std::printf("  replace question: %s\n",
                        box ? qPrintable(box->text().replace(QLatin1Char('\n'), QLatin1Char(' ')))
                            : "none");
            shot("save-as-replace-question", 100);
            if (box)
                box->button(QMessageBox::No)->click();
        });
        // The name typed and Enter pressed; the replace question runs inside.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name) {
            std::printf("  no file name field\n");
            dialog->reject();
            return;
        }
        name->setFocus();
        QTest::keyClicks(name, existing);
        QTest::keyClick(name, Qt::Key_Return);
        std::printf("  after No the dialog is %s\n", dialog->isVisible() ? "still open" : "closed");
        dialog->reject();
    });
    QTest::mouseClick(kelvora::test::ToolButton10(), Qt::LeftButton);
    kelvora::setPrompts(&prompts);
    std::printf("  base file after Save as: \"%s\", %s %s\n",
                qPrintable(main.pointBase().fileName()), qPrintable(existing),
                contents() == before ? "unchanged" : "replaced");

    whileModal("settings", {},
               [&main] { QTest::mouseClick(kelvora::test::ToolButton7(), Qt::LeftButton); });

    // A crash's journal: a copy of the one being written, unlocked as a
    // killed program leaves it, put back once the changes are dropped and the
    // base opened afresh. Opened again, the desktop's box offers the changes;
    // Yes puts the added point back.
    const QString journal = main.baseCommands().journal().path();
    const QString basePath = main.pointBase().fileName();
    if (!journal.isEmpty() && !basePath.isEmpty()) {
        const QString kept = outDir + QStringLiteral("/crash.journal");
        QFile::copy(journal, kept);
        prompts.answer(kelvora::Prompts::Button::No);
        main.baseCommands().openBaseFile(basePath);
        report(main, "changes dropped");
        QFile::copy(kept, journal);
        kelvora::setPrompts(&desktop);
        whileModal("restore-question", QStringLiteral("Yes"),
                   [&] { main.baseCommands().openBaseFile(basePath); });
        kelvora::setPrompts(&prompts);
        report(main, "restored");
        std::printf("  the base is %smodified\n", main.pointBase().isModified() ? "" : "not ");
        shot("restored");
    } else {
        std::printf("  no journal\n");
    }

    const QString metafile = outDir + QStringLiteral("/map.wmf");
    QFile out(metafile);
    if (out.open(QIODevice::WriteOnly))
        out.write(metafileOfMap(picture));
    out.close();
    prompts.answer(kelvora::Prompts::Button::No); // do not save the added point
    prompts.chooseFile(metafile);
    QTest::mouseClick(kelvora::test::ToolButton1(), Qt::LeftButton);
    report(main, "metafile");
    shot("metafile");

    whileModal("about", {},
               [&main] { QTest::mouseClick(kelvora::test::ToolButton16(), Qt::LeftButton); });
    return 0;
}
