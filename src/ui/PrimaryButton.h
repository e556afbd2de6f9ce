#pragma once

#include <QPushButton>
#include <QString>

class BusyIndicator;
class QLabel;

// The full-width action button of the sign-in views: the adaptive button style's
// prominent variant at the large control size, whose label is a centred row of an optional
// white progress indicator and a text. While busy it shows the indicator and the
// busy text; otherwise an optional symbol and the idle text. The text reads at 4.5:1
// or better whenever it is shown enabled or busy; only a disabled idle button fades.
class PrimaryButton : public QPushButton {
    Q_OBJECT
    // Read by the button style: a busy button keeps its full fill.
    Q_PROPERTY(bool busy READ isBusy)
public:
    PrimaryButton(QString idleText, QString busyText, QWidget *parent = nullptr);

    // A symbol shown before the idle text (none by default).
    void setSymbol(const QString &name);
    // The spacing of the row; the platform's default when negative.
    void setRowSpacing(int spacing);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    // What the label reads now.
    QString labelText() const;
    BusyIndicator *indicator() const { return m_indicator; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void refresh();

    QString m_idle;
    QString m_busyText;
    QString m_symbolName;
    bool m_busy = false;
    BusyIndicator *m_indicator;
    QLabel *m_symbol;
    QLabel *m_label;
};
