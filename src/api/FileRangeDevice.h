#pragma once

#include <QFile>
#include <QIODevice>
#include <QNetworkRequest>

// A read-only window [offset, offset + length) of a file, read in place: what one
// upload part sends without any copy of its bytes. Seeks are relative to the start
// of the window. A file that ends before the window does is a read error, never a
// short body.
class FileRangeDevice : public QIODevice {
    Q_OBJECT
public:
    FileRangeDevice(const QString &path, qint64 offset, qint64 length, QObject *parent = nullptr);

    // ReadOnly only; false when the file can't be opened or does not cover the window.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QFile m_file;
    qint64 m_offset;
    qint64 m_length;
};

// A request whose body file carries these two attributes sends only that window of
// the file: the offset and the length, in bytes (qint64).
constexpr auto kBodyRangeOffset = QNetworkRequest::Attribute(QNetworkRequest::User + 41);
constexpr auto kBodyRangeLength = QNetworkRequest::Attribute(QNetworkRequest::User + 42);
