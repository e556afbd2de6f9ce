#include "ui/MarkdownView.h"

#include "ui/MarkdownCodeBlock.h"
#include "ui/MarkdownParagraph.h"
#include "ui/MarkdownTable.h"
#include "ui/SelectableText.h"
#include "ui/LinkOpener.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using Theme::TextStyle;

namespace {

constexpr int kBlockSpacing = 8;
// Wider than any screen, narrow enough that layouts adding margins never overflow.
constexpr int kFullWidth = 100000;

// Index of a kind in MDBlock::Kind, part of a block view's key.
int kindIndex(const MDBlock &block)
{
    return int(block.kind.index());
}

QString kindName(const MDBlock &block)
{
    return std::visit(
        [](const auto &kind) -> QString {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, MDBlock::Heading>)
                return QStringLiteral("mdHeading");
            else if constexpr (std::is_same_v<K, MDBlock::Numbered>)
                return QStringLiteral("mdNumbered");
            else if constexpr (std::is_same_v<K, MDBlock::Code>)
                return QStringLiteral("mdCode");
            else if constexpr (std::is_same_v<K, MDBlock::Table>)
                return QStringLiteral("mdTable");
            else if constexpr (std::is_same_v<K, MDBlock::Bullet>)
                return QStringLiteral("mdBullet");
            else if constexpr (std::is_same_v<K, MDBlock::Divider>)
                return QStringLiteral("mdDivider");
            else
                return QStringLiteral("mdParagraph");
        },
        block.kind);
}

// A heading, a paragraph, or a list item: an optional mark in the secondary style,
// then the inline text, aligned on their first baselines (same font, same top).
class InlineBlockView : public QWidget {
public:
    InlineBlockView(bool withMark, QWidget *parent) : QWidget(parent)
    {
        row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        if (withMark) {
            mark = new QLabel(this);
            mark->setObjectName(QStringLiteral("mdMark"));
            mark->setTextFormat(Qt::PlainText);
            mark->setAlignment(Qt::AlignRight | Qt::AlignTop);
            row->addWidget(mark, 0, Qt::AlignTop);
        }
        label = new SelectableText(this);
        label->setObjectName(QStringLiteral("mdText"));
        row->addWidget(label, 1, Qt::AlignTop);
    }

    void show(const QString &markText, const QFont &font, const InlineText &text)
    {
        // The mark leads the text in the text's own direction: a right-to-left item
        // has its mark on the right, next to where its text starts.
        const bool rightToLeftText = Inline::plainText(text).isRightToLeft();
        const bool mirrored = rightToLeftText != (layoutDirection() == Qt::RightToLeft);
        row->setDirection(mirrored ? QBoxLayout::RightToLeft : QBoxLayout::LeftToRight);
        if (mark) {
            mark->setFont(font);
            mark->setText(markText);
            Theme::setTextColor(mark, Theme::secondary(palette()));
        }
        // A very long paragraph is drawn in pieces, laid out as they come into view;
        // a label would lay all of it out to know its height.
        const bool isLong = Inline::plainText(text).size() > MarkdownParagraph::longerThan;
        if (isLong && !longText) {
            longText = new MarkdownParagraph(this);
            row->addWidget(longText, 1, Qt::AlignTop);
            QObject::connect(longText, &MarkdownParagraph::linkClicked, label, &SelectableText::linkClicked);
        }
        if (longText) {
            longText->setVisible(isLong);
            longText->setFont(font);
            longText->setInline(isLong ? text : InlineText());
        }
        label->setVisible(!isLong);
        label->setFont(font);
        label->setInline(isLong ? InlineText() : text);
    }

    QHBoxLayout *row;
    QLabel *mark = nullptr;
    SelectableText *label = nullptr;
    MarkdownParagraph *longText = nullptr;
};

// A thin separator with 2 points of space above and below.
class DividerView : public QWidget {
public:
    explicit DividerView(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(5);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return QSize(40, 5); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 2, width(), 1), Theme::withOpacity(palette().color(QPalette::WindowText), 0.18));
    }
};

QFont headingFont(int level)
{
    if (level <= 1)
        return Theme::font(TextStyle::title2, true);
    if (level == 2)
        return Theme::font(TextStyle::title3, true);
    return Theme::font(TextStyle::headline, true);
}

} // namespace

MarkdownView::MarkdownView(QWidget *parent) : MarkdownView(QString(), {}, parent) {}

MarkdownView::MarkdownView(const QString &text, LinkHandler linkHandler, QWidget *parent)
    : QWidget(parent), m_linkHandler(std::move(linkHandler)), m_layout(new QVBoxLayout(this)), m_views(m_layout)
{
    setObjectName(QStringLiteral("markdownView"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(kBlockSpacing);
    setText(text);
}

void MarkdownView::setText(const QString &text)
{
    if (text == m_text && m_built)
        return;
    m_built = true;
    m_text = text;
    rebuild(false);
}

void MarkdownView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Paragraphs and list items take the view's own font.
    if (event->type() == QEvent::FontChange && m_built)
        rebuild(true);
}

void MarkdownView::rebuild(bool redrawAll)
{
    // While an answer grows only its last block changes: the views of blocks whose
    // kind and text are the same as before keep what they show, unparsed.
    const QList<MDBlock> previous = std::exchange(m_blocks, parseBlocks(m_text));
    QList<QString> keys;
    for (int i = 0; i < m_blocks.size(); ++i)
        keys.append(QString::number(i) + QLatin1Char(':') + QString::number(kindIndex(m_blocks.at(i))));
    m_views.reconcile(
        keys,
        [this](const QString &key) {
            const int index = key.section(QLatin1Char(':'), 0, 0).toInt();
            QWidget *view = makeBlockView(m_blocks.at(index));
            updateBlockView(view, m_blocks.at(index));
            return view;
        },
        [this, &previous, redrawAll](QWidget *view, const QString &key) {
            const int index = key.section(QLatin1Char(':'), 0, 0).toInt();
            if (!redrawAll && index < previous.size() && previous.at(index).sameContent(m_blocks.at(index)))
                return;
            updateBlockView(view, m_blocks.at(index));
        });
    updateGeometry();
}

QWidget *MarkdownView::blockView(int index) const
{
    if (index < 0 || index >= m_views.keys().size())
        return nullptr;
    return m_views.widget(m_views.keys().at(index));
}

QSize MarkdownView::sizeHint() const
{
    QSize hint = QWidget::sizeHint();
    for (const MDBlock &block : m_blocks) {
        if (std::holds_alternative<MDBlock::Code>(block.kind) || std::holds_alternative<MDBlock::Table>(block.kind)) {
            hint.setWidth(kFullWidth);
            break;
        }
    }
    return hint;
}

void MarkdownView::activateLink(const QUrl &url)
{
    if (m_linkHandler && m_linkHandler(url))
        return;
    LinkOpener::open(url);
}

QWidget *MarkdownView::makeBlockView(const MDBlock &block)
{
    QWidget *view = nullptr;
    const auto wire = [this](SelectableText *label) {
        connect(label, &SelectableText::linkClicked, this, &MarkdownView::activateLink);
    };
    if (std::holds_alternative<MDBlock::Divider>(block.kind)) {
        view = new DividerView(this);
    } else if (std::holds_alternative<MDBlock::Code>(block.kind)) {
        view = new MarkdownCodeBlock(this);
    } else if (std::holds_alternative<MDBlock::Table>(block.kind)) {
        auto *table = new MarkdownTable(this);
        connect(table, &MarkdownTable::linkClicked, this, &MarkdownView::activateLink);
        view = table;
    } else {
        const bool withMark =
            std::holds_alternative<MDBlock::Bullet>(block.kind) || std::holds_alternative<MDBlock::Numbered>(block.kind);
        auto *inlineView = new InlineBlockView(withMark, this);
        wire(inlineView->label);
        view = inlineView;
    }
    view->setObjectName(kindName(block));
    return view;
}

void MarkdownView::updateBlockView(QWidget *view, const MDBlock &block)
{
    std::visit(
        [&](const auto &kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, MDBlock::Code>) {
                static_cast<MarkdownCodeBlock *>(view)->setCode(kind.code);
            } else if constexpr (std::is_same_v<K, MDBlock::Table>) {
                static_cast<MarkdownTable *>(view)->setTable(kind.headers, kind.rows);
            } else if constexpr (std::is_same_v<K, MDBlock::Divider>) {
            } else {
                auto *inlineView = static_cast<InlineBlockView *>(view);
                const InlineText text = inlineText(block.text);
                if constexpr (std::is_same_v<K, MDBlock::Heading>) {
                    inlineView->show({}, headingFont(kind.level), text);
                } else if constexpr (std::is_same_v<K, MDBlock::Numbered>) {
                    inlineView->show(QString::number(kind.number) + QLatin1Char('.'), font(), text);
                } else if constexpr (std::is_same_v<K, MDBlock::Bullet>) {
                    inlineView->show(QStringLiteral("•"), font(), text);
                } else {
                    inlineView->show({}, font(), text);
                }
            }
        },
        block.kind);
}
