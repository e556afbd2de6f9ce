#pragma once

// Helpers for driving the client's widgets offscreen: find by object name, click,
// type, and let queued work run.

#include "support/Async.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QWindow>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace view_test {

template<typename T = QWidget>
T *find(const QObject *root, const char *name)
{
    T *found = root->findChild<T *>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << "no widget named " << name;
    return found;
}

// A top-level widget of the given type and name, e.g. a sheet or an alert.
template<typename T = QWidget>
T *topLevel(const char *name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(name) && widget->isVisible())
            if (T *typed = qobject_cast<T *>(widget))
                return typed;
    }
    return nullptr;
}

inline void click(QAbstractButton *button)
{
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

// Replaces the field's text as a user would: select all, then type.
inline void typeInto(QLineEdit *field, const QString &text)
{
    ASSERT_TRUE(field);
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// Shown to the user: the widget and everything above it are visible within `root`.
inline bool shown(const QWidget *widget, const QWidget *root)
{
    return widget && widget->isVisibleTo(root);
}

// A sheet of `owner`: a dialog transient for the owner's window and modal to it
// alone, with no frame of the window manager's (so no minimise or maximise of its
// own), staying over the window's middle when the window moves; minimised all the
// same (some window managers can), it comes back without touching its window.
inline void expectSheetOf(QDialog *sheet, QWidget *owner)
{
    ASSERT_TRUE(sheet && owner);
    QWidget *window = owner->window();
    const Qt::WindowFlags flags = sheet->windowFlags();
    EXPECT_EQ(sheet->windowType(), Qt::Dialog);
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(sheet->windowHandle());
    EXPECT_EQ(sheet->windowHandle()->transientParent(), window->windowHandle());

    window->move(window->pos() + QPoint(80, 40));
    EXPECT_TRUE(waitUntil(
        [&] { return std::abs(sheet->frameGeometry().center().x() - window->geometry().center().x()) <= 1; }));

    sheet->showMinimized();
    EXPECT_TRUE(waitUntil([sheet] { return sheet->isVisible() && !sheet->isMinimized(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
}

}  // namespace view_test
