#pragma once

#include "records/Role.h"

#include <QDateTime>
#include <QPoint>
#include <QWidget>

#include <optional>

// One Tovrin in the sidebar: its initials, its shown name (the private nickname,
// else its name) with a star when starred, how long ago it was last used, and a
// green dot; a tinted background and a semibold name while selected. What a click,
// a drag, a drop or the context menu does belongs to the sidebar: the row reports
// them.
//
// Object name: "workforceRow" (its property "roleId" names the Tovrin).
class MacWorkforceRow : public QWidget {
    Q_OBJECT
public:
    MacWorkforceRow(Role role, QString displayName, bool starred, bool selected, std::optional<QDateTime> lastUsed,
                    QWidget *parent = nullptr);

    const Role &role() const { return m_role; }
    // The name shown: `displayName` unless it is empty, else the Tovrin's name.
    QString shownName() const;
    bool starred() const { return m_starred; }
    bool selected() const { return m_selected; }
    // The second line, or none.
    const std::optional<QString> &lastUsedText() const { return m_lastUsedText; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void clicked();
    void dragStarted();
    void contextMenuRequested(const QPoint &globalPos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    Role m_role;
    QString m_displayName;
    bool m_starred;
    bool m_selected;
    std::optional<QString> m_lastUsedText;
    std::optional<QPoint> m_pressAt;
};
