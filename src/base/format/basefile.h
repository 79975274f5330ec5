#pragma once

#include <QFlags>
#include <QString>

class QIODevice;

namespace kelvora {

class PointTable;

// The one format object every base file load and save goes through. Its
// settings are fixed: a save writes every field, every record other than
// deleted ones (status 3) in the current order, with filtering switched off
// for the duration; a load replaces the table's fields by the file's.
class BaseFileFormat
{
public:
    enum class Setting {
        SaveData = 0x1,
        SaveBlobs = 0x2,
        SaveNonVisible = 0x4,
        SaveDef = 0x8,
        SaveIndexDef = 0x10,
        SaveFieldKind = 0x20,
        SaveFiltered = 0x40,
        SaveUsingIndex = 0x80,
        SaveIgnoreRange = 0x100,
        SaveIgnoreMasterDetail = 0x200,
        LoadDef = 0x400,
        LoadFromStart = 0x800,
        LoadData = 0x1000,
        LoadBlobs = 0x2000,
        LoadNonVisible = 0x4000,
        LoadIndexDef = 0x8000,
        LoadFieldKind = 0x10000,
    };
    Q_DECLARE_FLAGS(Settings, Setting)

    static constexpr int minimumBufferSize = 16384;

    Settings settings() const;
    bool has(Setting setting) const { return settings().testFlag(setting); }

    // Reads and writes go through a buffer of this many bytes; the bytes of
    // a file never depend on it.
    int bufferSize() const { return bufferSize_; }
    // A value below the minimum is raised to it.
    void setBufferSize(int bytes)
    {
        bufferSize_ = bytes < minimumBufferSize ? minimumBufferSize : bytes;
    }

private:
    int bufferSize_ = minimumBufferSize;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(BaseFileFormat::Settings)

// Writes the open table to `device`, open for writing: the definitions of
// its fields and every stored record other than deleted ones (status 3) in
// the current order, whatever the filter shows, with their stored values (a
// record in edit state as it was before the edit, one in insert state not
// at all). Changes nothing of the table. Throws DatabaseError: "Cannot
// perform this operation on a closed dataset", or "Stream write error" when
// the device takes fewer bytes than it is given.
void writeBase(const PointTable& table, QIODevice& device, const BaseFileFormat& format);

// Reads the base the device holds from its present position into the
// table, replacing its fields and records; the device must be open for
// reading and not sequential, as its size bounds every length read (a
// sequential one fails with "Stream read error"). A failure in the header
// leaves the table untouched; a later one leaves it open with the fields
// defined and the records read completely before it (closed and without
// fields when the first definition failed). The table's notifications are
// held while it fills and released with one reset.
void readBase(PointTable& table, QIODevice& device, const BaseFileFormat& format);

// Saves the open table into `fileName` through AtomicFile, so a failed or
// killed save leaves any previous file as it was and no temporary file;
// links to the file stay as they are. Filtering is switched off while the
// table is written (which settles a pending edit) and on again after it.
// Throws DatabaseError: "Cannot perform this operation on a closed
// dataset", "Cannot create file "<path>". <reason>", "Stream write error",
// or a failure of settling a pending edit. Filtering and notifications are
// restored whatever happens.
void saveToFile(PointTable& table, const QString& fileName, const BaseFileFormat& format);

// Opens `fileName` for reading, refusing anything but a regular file and
// never blocking on a pipe or device; returns the descriptor, which the
// caller owns. Throws the file open failure.
int openRegularFileToRead(const QString& fileName);

// Reads `fileName`, a regular file, into the table as readBase does.
// Throws "Cannot open file "<path>". <reason>" when it cannot be opened,
// and never waits on a pipe or a device.
void loadFromFile(PointTable& table, const QString& fileName, const BaseFileFormat& format);

// The new base after a failed load: the table opened as the load left it,
// or, when the load left it without fields, as an empty point base with the
// six point fields, so that what is added to it can be saved and read back.
void openAfterFailedLoad(PointTable& table);

} // namespace kelvora
