// Prompts and alerts say what they are about: the nickname prompt names the Tovrin
// it renames, and a dialog is wide enough for its whole title where its owner's
// window has room.

#include "support/MainWindowFixture.h"

#include "mainwindow/MacRootView.h"
#include "mainwindow/MacSidebar.h"
#include "mainwindow/TextPrompt.h"
#include "ui/DialogTitle.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

using namespace mainwindow_test;

namespace {

// The title as the window manager writes it, in a bold face.
int titleWidth(const QWidget *dialog)
{
    // A copy of the dialog's font, so setting it bold leaves the dialog itself unchanged.
    QFont font = dialog->font();
    font.setBold(true);
    // Qt adds the application's display name to window titles on several platforms, so the width
    // needed is that of title, dash and name together.
    return QFontMetrics(font).horizontalAdvance(dialog->windowTitle() + QStringLiteral(" \u2014 ")
                                                + QGuiApplication::applicationDisplayName());
}

}  // namespace

class PromptTitlesTest : public MainWindowFixture {
protected:
    // The root view was built on *app, so it is destroyed before the fixture lets go of it.
    ~PromptTitlesTest() override { root.reset(); }
    std::unique_ptr<MacRootView> root;
};

TEST_F(PromptTitlesTest, TheNicknamePromptNamesTheTovrinItRenames)
{
    app->setRoles(workforce(3));
    app->setRolePrefs({});
    root = std::make_unique<MacRootView>(*app);
    root->resize(1160, 760);
    root->show();
    MacSidebar *sidebar = root->sidebar();
    const struct {
        const char *nickname;
        const char *subject;
    } cases[] = {{"", "For Tovrin 2"}, {"Books", "For Books (Tovrin 2)"}};
    for (const auto &c : cases) {
        // The empty nickname relies on the prefs cleared above, so that case has to come before
        // the one that sets "Books".
        if (*c.nickname) {
            RolePref pref;
            pref.nickname = QString::fromUtf8(c.nickname);
            app->setRolePrefs({{QStringLiteral("role-2"), pref}});
        }
        // Built anew on each pass, after the prefs are in place. The test owns the menu and
        // deletes it when the pass ends.
        std::unique_ptr<QMenu> menu(sidebar->roleContextMenu(app->roles()[1], std::nullopt, nullptr));
        // The action is found by position, the fourth in the menu. Separators count as actions
        // too, so an entry added above it shifts this index.
        menu->actions()[3]->trigger();
        TextPrompt *prompt = sidebar->nicknamePrompt();
        ASSERT_TRUE(prompt);
        auto *subject = prompt->findChild<QLabel *>(QStringLiteral("promptSubject"));
        ASSERT_TRUE(subject);
        EXPECT_EQ(subject->text(), QString::fromUtf8(c.subject));
        EXPECT_EQ(prompt->windowTitle(), QStringLiteral("Nickname"));
        prompt->findChild<QPushButton *>(QStringLiteral("promptCancel"))->click();
    }
}

TEST_F(PromptTitlesTest, ADialogIsWideEnoughForItsWholeTitleWhereItsOwnerHasRoom)
{
    QWidget owner;
    // This width is the limit that the overlong title is measured against below.
    owner.resize(1000, 700);
    owner.show();
    auto *box = new QMessageBox(&owner);
    // Closing makes Qt delete the box, which is why it is allocated with new and not touched after
    // close().
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Clear this conversation?"));
    box->setText(QStringLiteral("Clear?"));
    // Called once, before the first show; the later titles take effect without another call.
    DialogTitle::keepWhole(box);
    box->show();
    EXPECT_GT(box->width(), titleWidth(box));
    // A longer title later widens it again, up to the owner's width.
    box->setWindowTitle(QStringLiteral("Delete \u201Cquarterly-reconciliation-final.xlsx\u201D from storage?"));
    box->setInformativeText(QStringLiteral("It can't be undone."));
    // Showing again is what makes the box take its width from the new title. Unlike close(),
    // hide() does not trigger the deletion, so the pointer stays valid.
    box->hide();
    box->show();
    EXPECT_GT(box->width(), titleWidth(box));
    // Two hundred wide letters do not fit in 1000 pixels at ordinary font sizes, so the check
    // turns from a minimum width to a maximum.
    box->setWindowTitle(QString(200, QLatin1Char('W')));
    box->hide();
    box->show();
    EXPECT_LE(box->width(), owner.width());
    box->close();

    // A prompt too.
    TextPrompt prompt(&owner, "prompt",
                      {QStringLiteral("Rename the section that holds the quarter's Tovrins"), QString(), QString(),
                       QStringLiteral("Save"), QString(), QString()},
                      {}, {}, {});
    // No keepWhole call is made here: the prompt has to reach its width without the caller's help.
    prompt.show();
    EXPECT_GT(prompt.width(), titleWidth(&prompt));
}
