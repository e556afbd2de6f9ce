#pragma once

// Shared helpers of the chat view tests.

#include "ui/InlineText.h"
#include "ui/MDBlock.h"
#include "support/Async.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '[' << list.join(QStringLiteral("⏎")).toStdString() << ']';
}

namespace chatui_test {

// A block in a line of text: "h2 Title", "p text", "b item", "n7 item", "code <…>",
// "table a|b / c|d|e", "hr". Line feeds show as "⏎".
inline QString describe(const MDBlock &block)
{
    const auto flat = [](QString text) { return text.replace(QLatin1Char('\n'), QStringLiteral("⏎")); };
    return std::visit(
        [&](const auto &kind) -> QString {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, MDBlock::Heading>)
                return QStringLiteral("h%1 %2").arg(kind.level).arg(flat(block.text));
            else if constexpr (std::is_same_v<K, MDBlock::Numbered>)
                return QStringLiteral("n%1 %2").arg(kind.number).arg(flat(block.text));
            else if constexpr (std::is_same_v<K, MDBlock::Code>)
                return QStringLiteral("code <%1>").arg(flat(kind.code));
            else if constexpr (std::is_same_v<K, MDBlock::Table>) {
                QStringList rows{kind.headers.join(QLatin1Char('|'))};
                for (const QStringList &row : kind.rows)
                    rows.append(row.join(QLatin1Char('|')));
                return QStringLiteral("table ") + rows.join(QStringLiteral(" / "));
            } else if constexpr (std::is_same_v<K, MDBlock::Bullet>)
                return QStringLiteral("b ") + flat(block.text);
            else if constexpr (std::is_same_v<K, MDBlock::Divider>)
                return QStringLiteral("hr");
            else
                return QStringLiteral("p ") + flat(block.text);
        },
        block.kind);
}

// Runs in a line: plain text as is, styles as tags around it: "a <em>b</em> <code>c</code>
// <a href=u>d</a>". Combinations nest in the order strong, em, s, code.
inline QString describe(const InlineText &text)
{
    QString out;
    for (const InlineRun &run : text) {
        QString part = run.text;
        if (run.code)
            part = QStringLiteral("<code>") + part + QStringLiteral("</code>");
        if (run.strikethrough)
            part = QStringLiteral("<s>") + part + QStringLiteral("</s>");
        if (run.emphasis)
            part = QStringLiteral("<em>") + part + QStringLiteral("</em>");
        if (run.strong)
            part = QStringLiteral("<strong>") + part + QStringLiteral("</strong>");
        if (run.link)
            part = QStringLiteral("<a href=") + QString::fromUtf8(run.link->toEncoded()) + QLatin1Char('>') + part
                   + QStringLiteral("</a>");
        out += part;
    }
    return out;
}

// A small image as PNG bytes, of one colour.
inline QByteArray pngBytes(QColor colour = Qt::red)
{
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

template<typename T = QWidget>
T *find(const QObject *root, const char *name)
{
    T *found = root->findChild<T *>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << "no widget named " << name;
    return found;
}

}  // namespace chatui_test
