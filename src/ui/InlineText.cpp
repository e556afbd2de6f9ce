/*
 * Collects styled runs into one text and renders it as plain characters or as HTML. toHtml escapes
 * the characters of a run before it puts tags around them, so a < in the text shows as itself.
 */
#include "ui/InlineText.h"

#include "ui/Theme.h"

namespace Inline {

QString plainText(const InlineText &text)
{
    QString plain;
    for (const InlineRun &run : text)
        plain += run.text;
    return plain;
}

void append(InlineText &text, InlineRun run)
{
    // An empty run of another style would keep its neighbours from merging.
    if (run.text.isEmpty())
        return;
    if (!text.isEmpty() && text.last().sameStyle(run)) {
        text.last().text += run.text;
        return;
    }
    text.append(std::move(run));
}

namespace {

// Escaped for markup, with line feeds as breaks and spaces that stay spaces.
QString escaped(const QString &text)
{
    // Escaping comes first, or the break tags put in below would be escaped too.
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}

}  // namespace

QString toHtml(const InlineText &text, const QPalette &palette)
{
    const QColor codeFill = Theme::withOpacity(palette.color(QPalette::WindowText), 0.08);
    const QString codeStyle = QStringLiteral("font-family: monospace; background-color: rgba(%1,%2,%3,%4);")
                                  .arg(codeFill.red())
                                  .arg(codeFill.green())
                                  .arg(codeFill.blue())
                                  .arg(codeFill.alphaF(), 0, 'f', 3);
    QString html = QStringLiteral("<span style=\"white-space: pre-wrap;\">");
    for (const InlineRun &run : text) {
        QString part = escaped(run.text);
        // Code is the innermost tag and a link the outermost. The two-argument arg fills both
        // places in one pass, so a %1 in the text stays as it is.
        if (run.code)
            part = QStringLiteral("<span style=\"%1\">%2</span>").arg(codeStyle, part);
        if (run.strikethrough)
            part = QStringLiteral("<s>") + part + QStringLiteral("</s>");
        if (run.emphasis)
            part = QStringLiteral("<i>") + part + QStringLiteral("</i>");
        if (run.strong)
            part = QStringLiteral("<b>") + part + QStringLiteral("</b>");
        // The encoded URL is ASCII, so Latin-1 loses nothing; escaping then turns an & between
        // query items into &amp; for the attribute.
        if (run.link)
            part = QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(QString::fromLatin1(run.link->toEncoded()).toHtmlEscaped(), part);
        html += part;
    }
    html += QStringLiteral("</span>");
    return html;
}

}  // namespace Inline
