#pragma once

#include "records/SteerReceipt.h"
#include "ui/Theme.h"

#include <QWidget>

class QLabel;

// Under a message sent into a running answer: how far the direction got, as a
// symbol and a caption in the state's colour.
class SteerReceiptLabel : public QWidget {
    Q_OBJECT
public:
    explicit SteerReceiptLabel(SteerReceipt::State state, QWidget *parent = nullptr);

    struct Look {
        QString symbol;
        QString text;
        // The secondary foreground style, or a system colour.
        bool secondary = false;
        Theme::SystemColor colour = Theme::SystemColor::gray;
    };
    static Look lookOf(SteerReceipt::State state);

    void setState(SteerReceipt::State state);
    SteerReceipt::State state() const { return m_state; }
    QString shownText() const;
    QColor shownColour() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    SteerReceipt::State m_state;
    QLabel *m_symbol = nullptr;
    QLabel *m_text = nullptr;
};
