/*
 * Builds a small modal form in the constructor and funnels the ways of closing it through done().
 * The button box's signals lead to QDialog::accept() and reject(), which call the virtual done()
 * with the matching result, and done() picks the callback from that result. The m_finished flag
 * lets at most one callback run, once; dismissQuietly() sets it first, so neither does.
 */
#include "mainwindow/TextPrompt.h"

#include "ui/DialogTitle.h"
#include "ui/Theme.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TextPrompt::TextPrompt(QWidget *parent, const char *objectName, Content content, std::function<void(QString)> onText,
                       std::function<void()> onConfirm, std::function<void()> onCancel)
    : QDialog(parent)
    , m_onConfirm(std::move(onConfirm))
    , m_onCancel(std::move(onCancel))
{
    setObjectName(QString::fromLatin1(objectName));
    setWindowTitle(content.title);
    setWindowModality(Qt::WindowModal);
    // Closing leads to a deferred delete, so the prompt must be created with new and callers must
    // not keep the pointer past that.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(320);
    DialogTitle::keepWhole(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(10);
    auto *title = new QLabel(content.title, this);
    // A label otherwise guesses the format, and a title holding tags would be shown as rich text.
    title->setTextFormat(Qt::PlainText);
    title->setFont(Theme::font(Theme::TextStyle::headline));
    layout->addWidget(title);
    if (!content.subject.isEmpty()) {
        auto *subject = new QLabel(content.subject, this);
        subject->setObjectName(QStringLiteral("promptSubject"));
        subject->setTextFormat(Qt::PlainText);
        subject->setFont(Theme::font(Theme::TextStyle::callout, QFont::DemiBold));
        layout->addWidget(subject);
        setAccessibleDescription(content.subject);
    }
    if (!content.message.isEmpty()) {
        auto *message = new QLabel(content.message, this);
        message->setObjectName(QStringLiteral("promptMessage"));
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        message->setFont(Theme::font(Theme::TextStyle::callout));
        layout->addWidget(message);
    }
    m_field = new QLineEdit(content.text, this);
    m_field->setObjectName(QStringLiteral("promptField"));
    m_field->setPlaceholderText(content.placeholder);
    layout->addWidget(m_field);
    // Connected after the field has its starting text, so that text is not reported. Later calls
    // to setText() on field() are, just like typing.
    connect(m_field, &QLineEdit::textChanged, this, [onText = std::move(onText)](const QString &text) {
        if (onText)
            onText(text);
    });

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *confirm = buttons->addButton(content.confirm, QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("promptConfirm"));
    // Return pressed in the field triggers this button.
    confirm->setDefault(true);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("promptCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_field->setFocus();
}

void TextPrompt::dismissQuietly()
{
    // Set before closing, so a done() that arrives later finds the prompt finished and runs no
    // callback.
    m_finished = true;
    QDialog::done(QDialog::Rejected);
}

void TextPrompt::done(int result)
{
    if (!m_finished) {
        // Set before anything else runs: a callback that closes the prompt again ends in the plain
        // QDialog::done() below.
        m_finished = true;
        // The action may close this prompt's owner state; the dialog is gone by then.
        const std::function<void()> action = result == QDialog::Accepted ? m_onConfirm : m_onCancel;
        QDialog::done(result);
        if (action)
            action();
        return;
    }
    QDialog::done(result);
}
