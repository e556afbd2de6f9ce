#include "base/TextUnits.h"

#include <QTextBoundaryFinder>

int graphemeCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString leftGraphemes(const QString &text, int count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int pos = 0;
    for (int i = 0; i < count; ++i) {
        const int next = finder.toNextBoundary();
        if (next == -1)
            return text;
        pos = next;
    }
    return text.left(pos);
}

QString rightGraphemes(const QString &text, int count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    int pos = text.size();
    for (int i = 0; i < count; ++i) {
        const int prev = finder.toPreviousBoundary();
        if (prev == -1)
            return text;
        pos = prev;
    }
    return text.mid(pos);
}
