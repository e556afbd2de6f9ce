// The block parser of the markdown view: a fixed set of line rules, one pass over
// the lines, no nesting and no general markdown engine.

#include "ui/MarkdownView.h"

#include "base/TextUnits.h"

namespace {

// Turns markdown text into a flat list of blocks, and such a list into plain text. parseBlocks
// takes the lines in order: blank lines end a paragraph, fences and tables also take in lines
// below them, headings, dividers and list items stand on one line, and what fits no rule joins the
// open paragraph. That paragraph is only a view into the text until flush copies it out, which
// append does before adding its own block so that the order holds. spokenText runs the same
// parser. MarkdownView::prepareText runs parseBlocks through offMainThread, so the parsing must
// not touch a widget.
const QString kFence = QStringLiteral("```");

// Spaces and tabs: the Unicode space separators and the horizontal tab. Line breaks
// are not trimmed.
bool isTrimmable(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmed(const QString &line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isTrimmable(line.at(start)))
        ++start;
    while (end > start && isTrimmable(line.at(end - 1)))
        --end;
    return line.mid(start, end - start);
}

// The outer bars go before the split, so they make no cells of their own. Empty pieces between
// bars are kept so that later cells stay in their column: "| a || b |" gives "a", "" and "b".
QStringList tableCells(const QString &line)
{
    QString rest = trimmed(line);
    if (rest.startsWith(QLatin1Char('|')))
        rest.remove(0, 1);
    if (rest.endsWith(QLatin1Char('|')))
        rest.chop(1);
    QStringList cells;
    for (const QString &piece : rest.split(QLatin1Char('|'), Qt::KeepEmptyParts))
        cells.append(trimmed(piece));
    return cells;
}

// "|---|:-:|" passes with two pieces; "| |" fails on its blank cell, and "||" because no piece is
// left. The number of pieces is not compared with the header's, and colons are accepted but not
// kept as an alignment.
bool isSeparatorLine(const QString &line)
{
    const QString text = trimmed(line);
    if (!text.startsWith(QLatin1Char('|')))
        return false;
    int pieces = 0;
    for (const QString &piece : text.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const QString cell = trimmed(piece);
        if (cell.isEmpty())
            return false;
        for (const QChar c : cell)
            if (c != QLatin1Char('-') && c != QLatin1Char(':'))
                return false;
        ++pieces;
    }
    return pieces > 0;
}

// The heading level of a trimmed line, or 0.
int headingLevel(const QString &text)
{
    int run = 0;
    while (run < text.size() && text.at(run) == QLatin1Char('#'))
        ++run;
    // Without a space after the marks the line is no heading: "#tag" gives 0, and so does a bare
    // "##", whose trimmed text ends before any space.
    if (run == 0 || run > 6 || run >= text.size() || text.at(run) != QLatin1Char(' '))
        return 0;
    return run;
}

}  // namespace

QList<MDBlock> MarkdownView::parseBlocks(const QString &text)
{
    // The line views and the open paragraph point into this string, so it must not change once it
    // has been split. A "\r" left at a line's end would not be trimmed, and "---\r" would then be
    // no divider.
    QString normalised = text;
    if (normalised.contains(QStringLiteral("\r\n")))
        normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Lines are looked at in place: a long answer is not copied line by line.
    const QList<QStringView> views = QStringView(normalised).split(QLatin1Char('\n'));
    const auto lineString = [&](QStringView line) {
        // Only a view of the whole text can have its size, so a text that is one single paragraph
        // is shared here, not copied.
        return line.size() == normalised.size() ? normalised : line.toString();
    };

    QList<MDBlock> blocks;
    // The paragraph's lines, consecutive in the text.
    QStringView paragraph;
    const auto flush = [&] {
        if (paragraph.isNull())
            return;
        MDBlock block;
        block.kind = MDBlock::Paragraph{};
        block.text = lineString(paragraph);
        blocks.append(block);
        paragraph = QStringView();
    };
    const auto append = [&](MDBlock::Kind kind, QString blockText = {}) {
        flush();
        MDBlock block;
        block.kind = std::move(kind);
        block.text = std::move(blockText);
        blocks.append(block);
    };

    // Only lines that a rule below may take apart are copied; a paragraph's lines are
    // kept as views.
    for (qsizetype index = 0; index < views.size(); ++index) {
        const QStringView raw = views.at(index);
        QStringView view = raw;
        while (!view.isEmpty() && isTrimmable(view.front()))
            view = view.mid(1);
        while (!view.isEmpty() && isTrimmable(view.back()))
            view.chop(1);
        // The rules below are reached only by lines starting with one of these characters. A new
        // rule for another first character must add it here, or its lines join the paragraph
        // before the rule is tried.
        const bool plainLine = !view.isEmpty() && view.front() != QLatin1Char('`') && view.front() != QLatin1Char('|')
                               && view.front() != QLatin1Char('#') && view.front() != QLatin1Char('-')
                               && view.front() != QLatin1Char('*') && view.front() != QLatin1Char('_')
                               && view.front() != QChar(0x2022) && view.front() != QLatin1Char('+')
                               && !view.front().isDigit();
        if (plainLine) {
            // No rule starts with this character: the line belongs to the paragraph,
            // unless the next line makes this one a table's header (which needs "|").
            paragraph = paragraph.isNull() ? raw
                                           : QStringView(paragraph.data(), raw.data() + raw.size() - paragraph.data());
            continue;
        }
        if (view.isEmpty()) {
            flush();
            continue;
        }
        const QString rawString = lineString(raw);
        const QString line = trimmed(rawString);
        const auto lineAt = [&](qsizetype at) { return views.at(at).toString(); };

        if (line.startsWith(kFence)) {
            QStringList code;
            qsizetype next = index + 1;
            // Code lines are taken untrimmed, so their indents stay, and no other rule sees them.
            // Without a closing fence the code runs to the end of the text.
            while (next < views.size() && !trimmed(lineAt(next)).startsWith(kFence))
                code.append(lineAt(next++));
            append(MDBlock::Code{code.join(QLatin1Char('\n'))});
            index = next;  // the closing line, or past the end
            continue;
        }

        if (line.startsWith(QLatin1Char('|')) && index + 1 < views.size() && isSeparatorLine(lineAt(index + 1))) {
            MDBlock::Table table;
            table.headers = tableCells(line);
            qsizetype next = index + 2;
            while (next < views.size() && trimmed(lineAt(next)).startsWith(QLatin1Char('|')))
                table.rows.append(tableCells(lineAt(next++)));
            append(table);
            // The loop adds one itself, so stepping back keeps the line after the table from being
            // skipped: a header at 4 with rows at 6 and 7 gives next 8 and index 7.
            index = next - 1;
            continue;
        }

        if (line == QLatin1String("---") || line == QLatin1String("***") || line == QLatin1String("___")) {
            append(MDBlock::Divider{});
            continue;
        }

        if (const int level = headingLevel(line)) {
            append(MDBlock::Heading{level}, line.mid(level + 1));
            continue;
        }

        bool bullet = false;
        for (const QString &marker :
             {QStringLiteral("- "), QStringLiteral("* "), QStringLiteral("• "), QStringLiteral("+ ")}) {
            // The space is part of the marker, so "**bold**" and "-5" are no bullets.
            if (line.startsWith(marker)) {
                append(MDBlock::Bullet{}, line.mid(marker.size()));
                bullet = true;
                break;
            }
        }
        if (bullet)
            continue;

        // In "12. Buy milk" the first space is at 3: "12." loses its dot and is read as 12, and
        // the text starts at 4. The number is kept as written, not counted, so a list may start
        // anywhere.
        if (const qsizetype space = line.indexOf(QLatin1Char(' ')); space >= 0) {
            const QString first = line.left(space);
            if (first.endsWith(QLatin1Char('.'))) {
                if (const std::optional<qint64> number = decimalInteger(first.chopped(1))) {
                    append(MDBlock::Numbered{*number}, line.mid(space + 1));
                    continue;
                }
            }
        }

        // Stretches the view from the paragraph's first character to this line's last, line breaks
        // and indents included. This works only because blank lines and other blocks flush first,
        // which keeps the paragraph's lines consecutive. "3.5 km" and a lone "-" end up here.
        paragraph = paragraph.isNull() ? raw
                                       : QStringView(paragraph.data(), raw.data() + raw.size() - paragraph.data());
    }
    flush();
    return blocks;
}

QString MarkdownView::spokenText(const QString &text)
{
    const auto plain = [](const QString &inlineSource) { return Inline::plainText(inlineText(inlineSource)).trimmed(); };
    QStringList lines;
    for (const MDBlock &block : parseBlocks(text)) {
        if (const auto *code = std::get_if<MDBlock::Code>(&block.kind)) {
            lines << code->code;
        } else if (const auto *table = std::get_if<MDBlock::Table>(&block.kind)) {
            // With the headers "City" and "Rain", the row "Oslo", "3" gives "City: Oslo, Rain: 3".
            // A cell beyond the headers stands alone, and a table without rows adds nothing.
            for (const QStringList &row : table->rows) {
                QStringList cells;
                for (qsizetype i = 0; i < row.size(); ++i) {
                    const QString cell = plain(row.at(i));
                    const QString header = i < table->headers.size() ? plain(table->headers.at(i)) : QString();
                    if (cell.isEmpty())
                        continue;
                    cells << (header.isEmpty() ? cell : header + QStringLiteral(": ") + cell);
                }
                if (!cells.isEmpty())
                    lines << cells.join(QStringLiteral(", "));
            }
        } else if (const auto *numbered = std::get_if<MDBlock::Numbered>(&block.kind)) {
            lines << QString::number(numbered->number) + QStringLiteral(". ") + plain(block.text);
        } else if (!std::holds_alternative<MDBlock::Divider>(block.kind)) {
            lines << plain(block.text);
        }
    }
    // Drops the entries of blocks that came out empty. Blank lines inside code stay, as a code
    // block is one entry.
    lines.removeAll(QString());
    return lines.join(QLatin1Char('\n'));
}
