/*
 * Serves a slice of a file as a random-access device. `open` checks that the slice fits and moves
 * the file to its start; from then on, device position p matches file position m_offset + p.
 * `readData` relies on that match and reads on without seeking.
 */
#include "api/FileRangeDevice.h"

#include <algorithm>

FileRangeDevice::FileRangeDevice(const QString &path, qint64 offset, qint64 length, QObject *parent)
    : QIODevice(parent)
    , m_file(path)
    , m_offset(offset)
    , m_length(length)
{}

bool FileRangeDevice::open(OpenMode mode)
{
    if ((mode & ReadWrite) != ReadOnly || m_offset < 0 || m_length < 0)
        return false;
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    // Subtracting avoids an overflow in offset + length. Size 100, offset 80, length 30: 20 < 30,
    // so it fails.
    if (m_file.size() < m_offset || m_file.size() - m_offset < m_length || !m_file.seek(m_offset)) {
        m_file.close();
        return false;
    }
    // Unbuffered: the network layer reads in its own chunks, and this adds no copy.
    return QIODevice::open(ReadOnly | Unbuffered);
}

void FileRangeDevice::close()
{
    QIODevice::close();
    m_file.close();
}

bool FileRangeDevice::seek(qint64 pos)
{
    if (pos < 0 || pos > m_length || !QIODevice::seek(pos))
        return false;
    return m_file.seek(m_offset + pos);
}

qint64 FileRangeDevice::readData(char *data, qint64 maxSize)
{
    const qint64 left = m_length - pos();
    if (left <= 0)
        return 0;
    const qint64 wanted = std::min(maxSize, left);
    qint64 got = 0;
    // Short reads are continued; if the file ends midway, the bytes so far are returned.
    while (got < wanted) {
        const qint64 n = m_file.read(data + got, wanted - got);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += n;
    }
    // The file shrank under us: an error, not an early end of the part.
    if (got == 0)
        return -1;
    return got;
}

qint64 FileRangeDevice::writeData(const char *, qint64)
{
    return -1;
}
