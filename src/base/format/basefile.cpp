/*
 * Moves a table between a named file and the stream format. Saving goes through AtomicFile, with
 * filtering off around writeBase. Loading opens a regular file without blocking and hands it to
 * readBase. openAfterFailedLoad reopens whatever table a load left behind. Both directions wrap a
 * raw descriptor in an unbuffered QFile that does not close it, since the reader and writer do
 * their own buffering and the descriptor stays with its owner.
 */
#include "basefile.h"

#include "atomicfile.h"
#include "basetags.h"
#include "failure.h"
#include "filedescriptor.h"
#include "pointtable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvora {

using namespace basefile;

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString fullName(const QString& fileName)
{
    // Paths in messages are absolute with native separators, so a relative name still shows where
    // the file was sought.
    return QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
}

} // namespace

BaseFileFormat::Settings BaseFileFormat::settings() const
{
    return Setting::SaveData | Setting::SaveBlobs | Setting::SaveNonVisible | Setting::SaveDef |
           Setting::SaveIndexDef | Setting::SaveFieldKind | Setting::SaveFiltered |
           Setting::SaveUsingIndex | Setting::SaveIgnoreRange | Setting::SaveIgnoreMasterDetail |
           Setting::LoadDef | Setting::LoadFromStart | Setting::LoadData | Setting::LoadBlobs |
           Setting::LoadNonVisible | Setting::LoadIndexDef | Setting::LoadFieldKind;
}

void saveToFile(PointTable& table, const QString& fileName, const BaseFileFormat& format)
{
    if (!table.isOpen())
        throw DatabaseError(closedMessage);
    const QString shownName = fullName(fileName);
    // Failures of the atomic file become DatabaseError here: a write step gives the plain stream
    // write error, and any other step gives the create message with the path and the system's
    // reason for `error`.
    AtomicFile file(fileName, [&shownName](AtomicFile::Step step, int error) {
        if (step == AtomicFile::Step::Write)
            return std::make_exception_ptr(DatabaseError(writeErrorMessage));
        return std::make_exception_ptr(DatabaseError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(shownName, systemError(error))));
    });

    NotificationHold hold(table);
    const bool wasFiltered = table.filtered();
    try {
        // writeBase writes the current order, so the filter is switched off first to make every
        // record part of it.
        if (wasFiltered)
            table.setFiltered(false);
        QFile out;
        if (!out.open(file.fd(), QIODevice::WriteOnly | QIODevice::Unbuffered,
                      QFileDevice::DontCloseHandle))
            throw DatabaseError(writeErrorMessage);
        writeBase(table, out, format);
        file.commit();
    } catch (...) {
        if (wasFiltered) {
            try {
                table.setFiltered(true);
            } catch (...) {
                // The save's own failure is the one reported.
            }
        }
        throw;
    }
    // On success the filter is restored outside the try, so a failure here propagates unchanged
    // after the file is already committed.
    if (wasFiltered)
        table.setFiltered(true);
}

int openRegularFileToRead(const QString& fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    // Non-blocking, so that a pipe or device cannot hang the open; only
    // regular files are read.
    FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    int error = 0;
    if (fd.get() < 0)
        error = errno;
    else if (::fstat(fd.get(), &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    if (error != 0)
        throw DatabaseError(QStringLiteral("Cannot open file \"%1\". %2")
                                .arg(fullName(fileName), systemError(error)));
    return fd.release();
}

void loadFromFile(PointTable& table, const QString& fileName, const BaseFileFormat& format)
{
    FileDescriptor fd(openRegularFileToRead(fileName));

    QFile in;
    if (!in.open(fd.get(), QIODevice::ReadOnly | QIODevice::Unbuffered,
                 QFileDevice::DontCloseHandle))
        throw DatabaseError(readErrorMessage);
    readBase(table, in, format);
}

void openAfterFailedLoad(PointTable& table)
{
    // Only a table left without fields is rebuilt with the point fields; one that kept the
    // definitions read before the failure is reopened as it stands.
    if (table.fieldCount() == 0) {
        table.close();
        table.setFields(pointFields());
    }
    table.open();
}

} // namespace kelvora
