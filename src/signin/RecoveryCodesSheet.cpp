/*
 * Shows the recovery codes held by AppState and lets the user copy them. The frame is built once;
 * the labels are rebuilt by renderCodes() whenever the codes change, so AppState stays the one
 * source and the labels are only a view of it. Copying reads from AppState too, and finishing is
 * handed to it through dismissRecoveryCodes(), so this widget never closes its own dialog.
 */
#include "signin/RecoveryCodesSheet.h"

#include "session/AppState.h"
#include "ui/PrimaryButton.h"
#include "ui/RoundedFill.h"
#include "ui/Theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

using Theme::TextStyle;

RecoveryCodesSheet::RecoveryCodesSheet(AppState &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(QStringLiteral("recoveryCodesSheet"));
    setFixedWidth(380);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);

    column->addWidget(Theme::makeSymbolLabel(QStringLiteral("key.horizontal"), TextStyle::largeTitle, this), 0,
                      Qt::AlignHCenter);
    column->addWidget(Theme::makeLabel(QStringLiteral("Save your recovery codes"), TextStyle::title3, this, true));
    QLabel *detail = Theme::makeLabel(QStringLiteral("Save these recovery codes somewhere safe — each can be used "
                                                     "once if you lose your authenticator."),
                                      TextStyle::callout, this);
    Theme::setTextColor(detail, Theme::secondaryText(palette()));
    column->addWidget(detail);

    // The faint rounded fill behind the codes.
    m_box = new RoundedFill(
        12,
        [](const QPalette &palette) {
            // Mixed from the palette passed in, not from one fixed at construction: a 6 percent
            // wash of the text colour, so it contrasts with the background in light and dark
            // themes alike.
            QColor fill = palette.color(QPalette::WindowText);
            fill.setAlphaF(0.06f);
            return fill;
        },
        this);
    m_box->setObjectName(QStringLiteral("recoveryCodeBox"));
    auto *boxLayout = new QHBoxLayout(m_box);
    boxLayout->setContentsMargins(16, 16, 16, 16);
    auto *codesWidget = new QWidget(m_box);
    m_codes = new QVBoxLayout(codesWidget);
    m_codes->setContentsMargins(0, 0, 0, 0);
    m_codes->setSpacing(6);
    // The stretches take up the spare width, so the codes stand in the middle as a block while
    // their left edges stay aligned with each other.
    boxLayout->addStretch(1);
    boxLayout->addWidget(codesWidget);
    boxLayout->addStretch(1);
    column->addWidget(m_box);

    // Borderless, in the accent colour, with its symbol.
    QPushButton *copy = Theme::makeLinkButton(QStringLiteral("Copy codes"), this, TextStyle::body);
    copy->setObjectName(QStringLiteral("copyCodesButton"));
    copy->setIcon(Theme::symbolIcon(QStringLiteral("doc.on.doc"), Theme::tint(palette())));
    connect(copy, &QPushButton::clicked, this, &RecoveryCodesSheet::copyCodes);
    auto *copyGroup = new QVBoxLayout;
    copyGroup->setSpacing(2);
    copyGroup->addWidget(copy, 0, Qt::AlignHCenter);
    m_copied = Theme::makeLabel(QStringLiteral("Copied to the clipboard."), TextStyle::caption, this);
    m_copied->setObjectName(QStringLiteral("copiedNote"));
    Theme::setTextColor(m_copied, Theme::secondaryText(palette()));
    // Hidden until the first copy; nothing hides it again afterwards.
    m_copied->hide();
    copyGroup->addWidget(m_copied);
    column->addLayout(copyGroup);

    auto *done = new PrimaryButton(QStringLiteral("Done"), QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("recoveryDoneButton"));
    connect(done, &QPushButton::clicked, this, [this] { m_app.dismissRecoveryCodes(); });
    column->addWidget(done);

    connect(&m_app, &AppState::recoveryCodesChanged, this, &RecoveryCodesSheet::renderCodes);
    renderCodes();
}

// Throws away the old labels and builds new ones in AppState's order. An empty list leaves the box
// without labels.
void RecoveryCodesSheet::renderCodes()
{
    while (QLayoutItem *item = m_codes->takeAt(0)) {
        // A layout item does not own its widget, so each is deleted separately. Deleting the item
        // alone would leave the old label on the box under the new ones.
        delete item->widget();
        delete item;
    }
    for (const QString &code : m_app.recoveryCodes()) {
        auto *label = new QLabel(code, m_codes->parentWidget());
        label->setObjectName(QStringLiteral("recoveryCode"));
        // Keeps a label from interpreting a code as rich text if it contains characters such as
        // angle brackets.
        label->setTextFormat(Qt::PlainText);
        label->setFont(Theme::font(TextStyle::body, false, true));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_codes->addWidget(label);
    }
}

// Reports what is actually on screen by reading the labels back, not what AppState holds.
QStringList RecoveryCodesSheet::shownCodes() const
{
    QStringList codes;
    for (int i = 0; i < m_codes->count(); ++i)
        if (auto *label = qobject_cast<QLabel *>(m_codes->itemAt(i)->widget()))
            codes.append(label->text());
    return codes;
}

void RecoveryCodesSheet::copyCodes()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // One code per line with no line break at the end: the codes A1 and B2 become A1, a newline,
    // then B2.
    clipboard->setText(m_app.recoveryCodes().join(QLatin1Char('\n')));
    m_copied->show();
}
