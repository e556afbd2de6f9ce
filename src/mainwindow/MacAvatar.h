#pragma once

#include <QString>
#include <QWidget>

// The initials of a name in a 26-point circle filled with a gradient of the accent
// colour.
class MacAvatar : public QWidget {
    Q_OBJECT
public:
    static constexpr int diameter = 26;

    // The first character of each of the first two words (split at spaces only),
    // upper-cased; "?" when there is none.
    static QString initials(const QString &name);

    explicit MacAvatar(const QString &name, QWidget *parent = nullptr);

    void setName(const QString &name);
    const QString &shownInitials() const { return m_initials; }

    QSize sizeHint() const override { return {diameter, diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_initials;
};
