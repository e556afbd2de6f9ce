#pragma once

#include <QAbstractButton>
#include <QString>

// A labelled on/off switch whose state follows its model only: a click asks for the
// other state (`switchRequested`) and leaves the drawn state as it is, until the
// model's value comes back through setOn(). Disabled switches ask for nothing.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(const QString &label, QWidget *parent = nullptr);

    bool isOn() const { return m_on; }
    void setOn(bool on);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void switchRequested(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override {}

private:
    bool m_on = false;
};
