#pragma once

#include "records/ChatMessage.h"

#include <QWidget>

class QLabel;

// The quote of the message that a message replies to: "You" or the Tovrin's name
// in the tint, then at most two lines of the quoted text, behind a tinted bar on a
// faint rounded background. Used by message bubbles and the composer's reply banner.
class ReplyQuote : public QWidget {
    Q_OBJECT
public:
    ReplyQuote(ReplyReference reference, QString roleName, QWidget *parent = nullptr);

    void setReference(const ReplyReference &reference, const QString &roleName);
    QString authorText() const;
    // The quoted text as shown: cut after two lines with an ellipsis.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    QString elided(int width) const;

    ReplyReference m_reference;
    QString m_roleName;
    QLabel *m_author;
    QLabel *m_text;
};
