#pragma once

#include <QAbstractButton>

#include <functional>

// A sidebar row that runs an action: a symbol and a title, the whole row clickable.
class SidebarNavRow : public QAbstractButton {
    Q_OBJECT
public:
    SidebarNavRow(const QString &title, const QString &systemImage, std::function<void()> action,
                  QWidget *parent = nullptr);

    const QString &systemImage() const { return m_systemImage; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_systemImage;
    bool m_hover = false;
};
