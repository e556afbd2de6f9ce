/*
 * Builds the pill as one row of spinner, text and cancel button. The stored name, the visible text
 * and the button's spoken name change together in setName, which the constructor also uses for the
 * first name. A click on cancel only runs the callback; the pill neither hides nor deletes itself,
 * so that is left to its owner.
 */
#include "chatui/OpeningFilePill.h"

#include "ui/ElidedLabel.h"
#include "ui/BusyIndicator.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QToolButton>

OpeningFilePill::OpeningFilePill(QString name, std::function<void()> onCancel, QWidget *parent)
    : GlassPanel(16, parent)
    , m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("openingFilePill"));
    setCapsule(true);
    setMaximumWidth(maxWidth);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    row->addWidget(new BusyIndicator(BusyIndicator::ControlSize::small, QColor(), this));
    m_text = new ElidedLabel(this);
    m_text->setObjectName(QStringLiteral("openingFileText"));
    m_text->setFont(Theme::font(Theme::TextStyle::footnote));
    m_text->setElideMode(Qt::ElideMiddle);
    row->addWidget(m_text, 1);
    m_cancel = new QToolButton(this);
    m_cancel->setObjectName(QStringLiteral("openingFileCancel"));
    m_cancel->setAutoRaise(true);
    m_cancel->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
    const int size = Theme::symbolSize(Theme::TextStyle::footnote);
    m_cancel->setIcon(Theme::symbolIcon(QStringLiteral("xmark.circle.fill"), Theme::secondary(palette())));
    m_cancel->setIconSize(QSize(size, size));
    connect(m_cancel, &QToolButton::clicked, this, [this] {
        // The callback may be empty; calling an empty std::function would throw.
        if (m_onCancel)
            m_onCancel();
    });
    row->addWidget(m_cancel);
    // Must stay last: setName writes to the label and the button created above.
    setName(std::move(name));
}

void OpeningFilePill::setName(const QString &name)
{
    m_name = name;
    m_text->setText(QStringLiteral("Opening ") + name + QStringLiteral("\u2026"));
    m_cancel->setAccessibleName(QStringLiteral("Cancel opening ") + name);
    // Takes the new text's size at once; the maximum width set in the constructor still holds.
    adjustSize();
}

QString OpeningFilePill::shownText() const
{
    return m_text->shownText();
}
