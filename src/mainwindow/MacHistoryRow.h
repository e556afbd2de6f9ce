#pragma once

#include "records/Conversation.h"

#include <QAbstractButton>

// One stored conversation in the sidebar's history: a symbol, its name (else
// "Untitled") and, when it has one, its preview. The whole row is clickable.
//
// Object name: "historyRow" (its property "conversationId").
class MacHistoryRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit MacHistoryRow(Conversation conv, QWidget *parent = nullptr);

    // The conversation again after the list changed: repaints only when what the row
    // shows changed.
    void setConversation(Conversation conv);
    // The height of a row for the conversation.
    static int heightFor(const Conversation &conv);

    const Conversation &conversation() const { return m_conv; }
    QString title() const;
    // None when the conversation has no (or an empty) preview.
    std::optional<QString> previewLine() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    static std::optional<QString> previewOf(const Conversation &conv);

    Conversation m_conv;
    // The preview cut to what one line can ever show, so that a long one costs nothing.
    std::optional<QString> m_preview;
    bool m_hover = false;
};
