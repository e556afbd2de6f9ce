#include "ui/AlertBinding.h"

#include "ui/DialogTitle.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QWidget>

AlertBinding::AlertBinding(QWidget *host, std::function<bool()> isSet, std::function<void()> clear,
                           std::function<Content()> content, QObject *parent)
    : QObject(parent ? parent : host)
    , m_host(host)
    , m_isSet(std::move(isSet))
    , m_clear(std::move(clear))
    , m_content(std::move(content))
{}

AlertBinding::~AlertBinding()
{
    if (m_box) {
        m_closing = true;
        m_box->disconnect(this);
        delete m_box;
    }
}

void AlertBinding::sync()
{
    const bool set = m_isSet();
    if (!set) {
        if (m_box && !m_closing) {
            // The model let go: take the alert away without clearing anything again.
            m_closing = true;
            QMessageBox *box = m_box;
            m_box = nullptr;
            box->disconnect(this);
            box->close();
            box->deleteLater();
            m_actions.clear();
            m_closing = false;
        }
        return;
    }
    const Content content = m_content();
    if (m_box) {
        // Already on screen: it shows the newest value, not the one it opened with.
        fill(m_box, content);
        return;
    }
    auto *box = new QMessageBox(m_host);
    box->setObjectName(QStringLiteral("alert"));
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowModality(Qt::WindowModal);
    DialogTitle::keepWhole(box);
    fill(box, content);
    m_box = box;
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (m_box != box)
            return;
        dismissed(box->clickedButton());
    });
    box->open();
}

void AlertBinding::fill(QMessageBox *box, const Content &content)
{
    box->setWindowTitle(content.title);
    box->setText(content.title);
    box->setInformativeText(content.text);
    // The same buttons stay (with the newest actions); others replace them.
    QList<Button> buttons = content.buttons;
    if (buttons.isEmpty())
        buttons.append({tr("OK"), QMessageBox::AcceptRole, {}});
    const QList<QAbstractButton *> shown = box->buttons();
    bool same = shown.size() == buttons.size();
    for (qsizetype i = 0; same && i < buttons.size(); ++i)
        same = shown.at(i)->text() == buttons.at(i).text && box->buttonRole(shown.at(i)) == buttons.at(i).role;
    m_actions.clear();
    if (same) {
        for (qsizetype i = 0; i < buttons.size(); ++i)
            m_actions.insert(shown.at(i), buttons.at(i).action);
        return;
    }
    for (QAbstractButton *button : shown) {
        box->removeButton(button);
        button->deleteLater();
    }
    QPushButton *cancel = nullptr;
    bool destructive = false;
    for (const Button &button : std::as_const(buttons)) {
        QPushButton *made = box->addButton(button.text, button.role);
        m_actions.insert(made, button.action);
        if (button.role == QMessageBox::RejectRole)
            cancel = made;
        if (button.role == QMessageBox::DestructiveRole) {
            destructive = true;
            made->setAutoDefault(false);
        }
    }
    // Return never takes the destructive choice: with one on offer, Cancel is the default.
    if (destructive && cancel)
        box->setDefaultButton(cancel);
    // Escape and closing the window press the cancel button when there is one; a
    // lone button is the way out too.
    QAbstractButton *escape = cancel;
    if (!escape && buttons.size() == 1)
        escape = box->buttons().constFirst();
    if (escape)
        box->setEscapeButton(escape);
}

void AlertBinding::dismissed(QAbstractButton *clicked)
{
    QMessageBox *box = m_box;
    const std::function<void()> action = clicked ? m_actions.value(clicked) : std::function<void()>();
    m_box = nullptr;
    m_actions.clear();
    if (box) {
        box->disconnect(this);
        box->deleteLater();
    }
    // Cleared first, so that an action that sets the field again shows a new alert.
    m_closing = true;
    m_clear();
    m_closing = false;
    if (action)
        action();
}
