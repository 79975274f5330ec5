// Says which MIME type the shared MIME database under XDG_DATA_DIRS gives
// to base files, by name and by content, as a file manager would see them.
// Run with XDG_DATA_DIRS naming only the staged installation.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: kelvora_mimecheck INSTALLED.Lorvet\n";
        return 2;
    }
    QFile base(QString::fromLocal8Bit(argv[1]));
    if (!base.open(QIODevice::ReadOnly)) {
        err << "cannot read " << base.fileName() << '\n';
        return 1;
    }
    const QByteArray bytes = base.readAll();
    const QString ours = QStringLiteral("application/x-kelvora-base");

    struct Case
    {
        QString name;
        QByteArray content;
        bool isOurs;
    };
    const Case cases[] = {
        {QStringLiteral("map.Lorvet"), bytes, true},
        // Globs ignore letter case unless told otherwise.
        {QStringLiteral("MAP.LORVET"), bytes, true},
        // No extension: the signature decides.
        {QStringLiteral("map"), bytes, true},
        {QStringLiteral("list"), QByteArray("TPF0\x01\x00", 6), true},
        // The signature alone, then something no base file has there.
        {QStringLiteral("stream"), QByteArray("TPF0\x07\x05Frame", 11), false},
        {QStringLiteral("text"), QByteArray("X;Y;NAME_EN\r\n1;2;A\r\n"), false},
    };
    QTemporaryDir dir;
    QMimeDatabase mime;
    int faults = 0;
    for (const Case& c : cases) {
        QFile file(dir.filePath(c.name));
        if (!file.open(QIODevice::WriteOnly) || file.write(c.content) != c.content.size()) {
            err << "cannot write " << file.fileName() << '\n';
            return 1;
        }
        file.close();
        const QString found = mime.mimeTypeForFile(file.fileName()).name();
        if ((found == ours) != c.isOurs) {
            err << c.name << ": " << found << '\n';
            ++faults;
        }
    }
    if (mime.mimeTypeForName(ours).iconName() != QStringLiteral("kelvora")) {
        err << ours << " has the icon " << mime.mimeTypeForName(ours).iconName() << '\n';
        ++faults;
    }
    return faults == 0 ? 0 : 1;
}
