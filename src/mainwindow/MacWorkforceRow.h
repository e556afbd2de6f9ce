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
// them. Return and Space select, like a click; the row paints its keyboard focus.
// On the accessibility bus it is a list item named by its shown name, selected
// while selected. Its date is drawn against the shared clock (RelativeTimes); the
// sidebar follows the clock for all its rows and refreshes them.
//
// Object name: "workforceRow" (its property "roleId" names the Tovrin).
class MacWorkforceRow : public QWidget {
    Q_OBJECT
public:
    MacWorkforceRow(Role role, QString displayName, bool starred, bool selected, std::optional<QDateTime> lastUsed,
                    QWidget *parent = nullptr);

    // What a change gives the row: it repaints only when something it shows moved.
    // `now` is the shared clock's moment, read once for all the rows a change updates.
    void setInputs(Role role, QString displayName, bool starred, bool selected, std::optional<QDateTime> lastUsed,
                   const QDateTime &now);
    // The row's height with or without its second line.
    static int heightFor(bool withLastUsed);

    const Role &role() const { return m_role; }
    // The name shown: `displayName` unless it is empty, else the Tovrin's name.
    QString shownName() const;
    bool starred() const { return m_starred; }
    bool selected() const { return m_selected; }
    // The second line, or none.
    const std::optional<QString> &lastUsedText() const { return m_lastUsedText; }
    const std::optional<QDateTime> &lastUsed() const { return m_lastUsed; }
    // Draws the date again against the clock's `now`.
    void refreshLastUsed(const QDateTime &now);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void clicked();
    void dragStarted();
    // `byKeyboard`: asked by the Menu key or Shift+F10, the menu opens with its first
    // entry current.
    void contextMenuRequested(const QPoint &globalPos, bool byKeyboard);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    Role m_role;
    QString m_displayName;
    bool m_starred;
    bool m_selected;
    std::optional<QDateTime> m_lastUsed;
    std::optional<QString> m_lastUsedText;
    std::optional<QPoint> m_pressAt;
    bool m_focusByMouse = false;
};
