#pragma once

// Shared by the fuzz harnesses: one application object for the process (Qt's
// text and network classes want one), a reader of the fuzzer's bytes, and a check
// that stops the run with a message when a promise is broken.

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// A broken promise: a crash the fuzzer keeps the input of.
#define FUZZ_CHECK(condition) \
    do { \
        if (!(condition)) { \
            std::fprintf(stderr, "broken promise: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort(); \
        } \
    } while (false)

// Takes the fuzzer's bytes from the front (choices) and hands out the rest.
class Input {
public:
    Input(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {}

    // One byte of choice, 0 when none is left.
    uint8_t byte()
    {
        if (m_size == 0)
            return 0;
        --m_size;
        return *m_data++;
    }
    QByteArray rest()
    {
        QByteArray bytes(reinterpret_cast<const char *>(m_data), qsizetype(m_size));
        m_size = 0;
        return bytes;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
};

// `bytes` cut into deliveries of 1 to 64 bytes, their lengths taken from `choice`.
inline QList<QByteArray> deliveries(const QByteArray &bytes, const QByteArray &choice)
{
    QList<QByteArray> pieces;
    qsizetype at = 0;
    qsizetype turn = 0;
    while (at < bytes.size()) {
        const int length = choice.isEmpty() ? 64 : 1 + (uint8_t(choice.at(turn++ % choice.size())) % 64);
        pieces.append(bytes.mid(at, length));
        at += length;
    }
    return pieces;
}

// An HTTP answer as the framing harnesses read it from their input: a flags byte
// (bit 0: a HEAD request, bit 1: the server closes after the answer, the high four
// bits: how many delivery sizes follow), the delivery sizes, then the answer's bytes.
struct HttpAnswer {
    QByteArray method;
    bool closed = false;
    QByteArray sizes;
    QByteArray bytes;
};

inline HttpAnswer httpAnswer(Input &input)
{
    HttpAnswer a;
    const uint8_t flags = input.byte();
    a.method = (flags & 1) ? QByteArray("HEAD") : QByteArray("GET");
    a.closed = flags & 2;
    a.sizes = QByteArray(1 + (flags >> 4), char(0));
    for (char &c : a.sizes)
        c = char(input.byte());
    a.bytes = input.rest();
    return a;
}

}  // namespace fuzz
