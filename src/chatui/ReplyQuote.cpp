/*
 * Shows a quote in two labels placed by hand, with elided as the common core: it breaks the quoted
 * text into at most two lines for a given width. Both the text put in the label and the height
 * reported to layouts come from it, so the space reserved fits what is shown at that width. A new
 * reference or palette goes through refresh, which asks the layout to measure again; resizeEvent
 * then cuts the text for the real width and places the labels.
 */
#include "chatui/ReplyQuote.h"

#include "ui/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

using Theme::TextStyle;

namespace {
// Left and right insets, 19 together, which every text width here has to leave out. The left one
// also clears the bar, which is 3 wide.
constexpr int kLeading = 10;
constexpr int kTrailing = 9;
constexpr int kVertical = 6;
constexpr int kMaxLines = 2;
}  // namespace

ReplyQuote::ReplyQuote(ReplyReference reference, QString roleName, QWidget *parent)
    : QWidget(parent)
    , m_reference(std::move(reference))
    , m_roleName(std::move(roleName))
{
    setObjectName(QStringLiteral("replyQuote"));
    // Not Fixed vertically: a fixed policy would cap the height at the one-line hint.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Placed by hand (no layout), so that layouts ask this widget for its height.
    m_author = new QLabel(this);
    m_author->setObjectName(QStringLiteral("replyQuoteAuthor"));
    m_author->setTextFormat(Qt::PlainText);
    m_author->setFont(Theme::font(TextStyle::caption2, QFont::DemiBold));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("replyQuoteText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(Theme::font(TextStyle::caption2));
    // The text arrives with its line breaks already in it; wrapping again in the label could add
    // lines that the measured height does not include.
    m_text->setWordWrap(false);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    refresh();
}

void ReplyQuote::setReference(const ReplyReference &reference, const QString &roleName)
{
    if (reference == m_reference && roleName == m_roleName)
        return;
    m_reference = reference;
    m_roleName = roleName;
    refresh();
}

QString ReplyQuote::authorText() const
{
    return m_reference.author == ChatAuthor::user ? tr("You") : m_roleName;
}

QString ReplyQuote::shownText() const
{
    return m_text->text();
}

void ReplyQuote::refresh()
{
    m_author->setText(authorText());
    Theme::setTextColor(m_author, Theme::tint(palette()));
    Theme::setTextColor(m_text, Theme::secondary(palette()));
    // While hidden, the widget may not have its final width yet, so the preferred width stands in;
    // resizeEvent cuts the text again when the width changes.
    m_text->setText(elided((isVisible() ? width() : sizeHint().width()) - kLeading - kTrailing));
    // The new text may take a different number of lines, so layouts have to ask for the height
    // again.
    updateGeometry();
    update();
}

// Lays the text out line by line, stopping as soon as a third line turns up. The second line is
// then rebuilt from everything after the first: "a", "b" and "c" on separate lines become "a" and
// "b c", and the ellipsis comes in when that remainder is too wide.
QString ReplyQuote::elided(int width) const
{
    // Lines of the quote at this width; a third line and beyond are cut, the second
    // ending in an ellipsis.
    QString text = m_reference.text;
    // QTextLayout breaks at the line separator but not at a newline. One character replaces one,
    // so positions in the text stay valid.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const QFont font = m_text->font();
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    int secondStart = 0;
    bool more = false;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width can be zero or negative when the widget is narrower than its insets: a width
        // of 10 leaves -9.
        line.setLineWidth(std::max(1, width));
        if (lines.size() == kMaxLines) {
            more = true;
            break;
        }
        // Remembers where the second line begins, since the cut version has to start there and not
        // at the third line.
        if (lines.size() == kMaxLines - 1)
            secondStart = line.textStart();
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    if (lines.isEmpty())
        return {};
    if (more) {
        // The rest of the text on the second line, cut to fit with an ellipsis.
        QString rest = text.mid(secondStart);
        // Separators become spaces so that the remainder is measured and cut as one line.
        rest.replace(QChar::LineSeparator, QLatin1Char(' '));
        lines.last() = QFontMetrics(font).elidedText(rest, Qt::ElideRight, std::max(1, width));
    }
    for (QString &line : lines) {
        // A laid-out line still includes the separator or spaces it ended with; a separator left
        // in would add a break to the newline that joins the lines.
        while (line.endsWith(QChar::LineSeparator) || line.endsWith(QLatin1Char(' ')))
            line.chop(1);
    }
    return lines.join(QLatin1Char('\n'));
}

// Wants the width at which no source line has to wrap, or the author's name if that is wider, up
// to the maximum width. With a widest line of 100 the hint is 100 + 19 + 2 = 121, and the height
// is the one for that width.
QSize ReplyQuote::sizeHint() const
{
    const QFontMetrics text(m_text->font());
    const QFontMetrics author(m_author->font());
    int widest = author.horizontalAdvance(authorText());
    for (const QString &line : m_reference.text.split(QLatin1Char('\n')))
        widest = std::max(widest, text.horizontalAdvance(line));
    const int width = std::min(widest + kLeading + kTrailing + 2, maximumWidth());
    return QSize(width, heightForWidth(width));
}

// Lets layouts squeeze the quote well below its hint; the height covers only the author line and
// the padding.
QSize ReplyQuote::minimumSizeHint() const
{
    return QSize(60, QFontMetrics(m_author->font()).height() + 2 * kVertical);
}

int ReplyQuote::heightForWidth(int width) const
{
    // Measured the way the label draws its lines, descenders included.
    const QString shown = elided(width - kLeading - kTrailing);
    const int text = shown.isEmpty() ? 0
                                     : QFontMetrics(m_text->font())
                                           .boundingRect(QRect(0, 0, std::max(1, width), 10000),
                                                         Qt::AlignLeft | Qt::AlignTop, shown)
                                           .height();
    // Padding, author line, a gap of 1 and the text: with an author line of 12 and text of 24 this
    // is 12 + 12 + 1 + 24 = 49. resizeEvent places the labels by the same sum, so the two must
    // change together.
    return kVertical * 2 + QFontMetrics(m_author->font()).height() + 1 + text;
}

void ReplyQuote::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int inner = width() - kLeading - kTrailing;
    // The line breaks depend on the width, so the text is cut again before the labels are placed.
    m_text->setText(elided(inner));
    const int authorHeight = QFontMetrics(m_author->font()).height();
    m_author->setGeometry(kLeading, kVertical, inner, authorHeight);
    m_text->setGeometry(kLeading, kVertical + authorHeight + 1, inner, height() - 2 * kVertical - authorHeight - 1);
}

void ReplyQuote::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void ReplyQuote::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(background, Theme::withOpacity(Theme::quaternary(palette()), 0.5));
    QPainterPath bar;
    // Filled after the background so that it lies on top, and kept 5 away from the top and bottom
    // edges, clear of the rounded corners.
    bar.addRoundedRect(QRectF(0, 5, 3, height() - 10), 2, 2);
    painter.fillPath(bar, Theme::tint(palette()));
}
