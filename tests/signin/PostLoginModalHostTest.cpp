/*
 * Checks a modal host against the app's state: the dialog on screen and the post-login modal field
 * have to follow each other in both directions. Tests write the field, look up widgets by object
 * name inside the open dialog, then click or press keys and read the field back. Several keep
 * pointers to the dialog or its widgets across a change, so they also fail if the host rebuilds
 * what it should update in place. settle() runs before a check that a dialog is gone, or has
 * survived a click.
 */
#include "support/AppFixture.h"
#include "support/ViewTestSupport.h"

#include "signin/PasskeyPromptSheet.h"
#include "signin/PostLoginModalHost.h"
#include "ui/PrimaryButton.h"
#include "signin/RecoveryCodesSheet.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QSignalSpy>

using namespace app_test;
using namespace view_test;
using Modal = AppState::PostLoginModal;

class PostLoginModalHostTest : public AppFixture {
protected:
    PostLoginModalHostTest()
    {
        window.resize(900, 600);
        // Shown before the host is built, so that setting the field opens a sheet at once. A host
        // on a hidden window holds its sheet back, as the last test shows.
        window.show();
        host = new PostLoginModalHost(*app, &window);
    }

    // Asks the host on each call, because the sheet is null while nothing is presented and may be
    // another object after a reopening.
    QDialog *sheet() const { return host->sheet(); }

    // Searches inside the current sheet and gives null when none is open, so a test can assert on
    // the result.
    template<typename T = QWidget>
    T *w(const char *name) const
    {
        return sheet() ? find<T>(sheet(), name) : nullptr;
    }

    // The argument decides where "Done" on the recovery codes leads: with nullopt the passkey
    // offer follows, with true the sheet closes.
    void withSession(std::optional<bool> hasPasskey)
    {
        Session session;
        session.authenticated = true;
        session.customerId = customer;
        session.hasPasskey = hasPasskey;
        app->setSession(session);
    }

    QWidget window;
    PostLoginModalHost *host = nullptr;
};

TEST_F(PostLoginModalHostTest, TheSheetFollowsTheField)
{
    EXPECT_FALSE(host->isPresented());
    EXPECT_EQ(sheet(), nullptr);

    app->setPostLoginModal(Modal::passkey);
    EXPECT_TRUE(host->isPresented());
    ASSERT_TRUE(sheet());
    EXPECT_TRUE(sheet()->isVisible());
    EXPECT_TRUE(w("passkeyPromptSheet"));

    app->setPostLoginModal(std::nullopt);
    settle();
    // Looks among the top-level windows instead of asking the host, so a dialog that the host has
    // let go of but that still exists is found too.
    EXPECT_EQ(topLevel<QDialog>("postLoginSheet"), nullptr);

    // Writing "presented" true does nothing; false clears the field.
    host->setPresented(true);
    EXPECT_EQ(app->postLoginModal(), std::nullopt);
    app->setPostLoginModal(Modal::passkey);
    host->setPresented(false);
    EXPECT_EQ(app->postLoginModal(), std::nullopt);
}

TEST_F(PostLoginModalHostTest, RecoveryCodesAreListedAndCopiedOnePerLine)
{
    app->setRecoveryCodes({QStringLiteral("AAAA-1111"), QStringLiteral("BBBB-2222"), QStringLiteral("CCCC-3333")});
    app->setPostLoginModal(Modal::recovery);
    auto *codes = w<RecoveryCodesSheet>("recoveryCodesSheet");
    ASSERT_TRUE(codes);
    EXPECT_EQ(codes->shownCodes(),
              QStringList({QStringLiteral("AAAA-1111"), QStringLiteral("BBBB-2222"), QStringLiteral("CCCC-3333")}));

    // A known other text goes first, so the check after the click cannot pass on something that
    // was already on the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    auto *copied = w<QLabel>("copiedNote");
    EXPECT_FALSE(shown(copied, sheet()));
    click(w<QPushButton>("copyCodesButton"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("AAAA-1111\nBBBB-2222\nCCCC-3333"));
    // It says so, under the button.
    EXPECT_TRUE(shown(copied, sheet()));
    EXPECT_FALSE(copied->text().isEmpty());

    // An empty list copies an empty text.
    app->setRecoveryCodes({});
    // The pointer from before is used again: a change of the codes must reach the open sheet
    // without replacing it.
    EXPECT_TRUE(codes->shownCodes().isEmpty());
    click(w<QPushButton>("copyCodesButton"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
}

TEST_F(PostLoginModalHostTest, DoneTurnsTheRecoverySheetIntoThePasskeyOfferWithoutClosing)
{
    withSession(std::nullopt);
    app->setRecoveryCodes({QStringLiteral("AAAA-1111")});
    app->setPostLoginModal(Modal::recovery);
    QDialog *dialog = sheet();
    ASSERT_TRUE(dialog);
    // accept(), reject() and done() all emit finished, so a count of zero rules out a dialog that
    // was closed and opened again.
    QSignalSpy closed(dialog, &QDialog::finished);

    click(w<QPushButton>("recoveryDoneButton"));
    settle();
    EXPECT_EQ(closed.size(), 0);
    EXPECT_EQ(sheet(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(w("passkeyPromptSheet"));
    // findChild() finds hidden widgets as well, so the old content has to be gone from the dialog
    // and not just out of sight.
    EXPECT_FALSE(dialog->findChild<QWidget *>(QStringLiteral("recoveryCodesSheet")));
    EXPECT_EQ(app->postLoginModal(), Modal::passkey);
    EXPECT_TRUE(app->recoveryCodes().isEmpty());
}

TEST_F(PostLoginModalHostTest, DoneWithAPasskeyAlreadyClosesTheSheet)
{
    withSession(true);
    app->setRecoveryCodes({QStringLiteral("AAAA-1111")});
    app->setPostLoginModal(Modal::recovery);
    click(w<QPushButton>("recoveryDoneButton"));
    settle();
    EXPECT_EQ(app->postLoginModal(), std::nullopt);
    EXPECT_EQ(topLevel<QDialog>("postLoginSheet"), nullptr);
}

TEST_F(PostLoginModalHostTest, ClosingTheSheetByOtherMeansIsLikeLater)
{
    app->setRecoveryCodes({QStringLiteral("AAAA-1111")});
    app->setPostLoginModal(Modal::recovery);
    ASSERT_TRUE(sheet());
    // QDialog turns Escape into reject(), the call made directly further down.
    QTest::keyClick(sheet(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(app->postLoginModal(), std::nullopt);
    // Only "Done" forgets the codes; the passkey offer does not follow.
    EXPECT_EQ(app->recoveryCodes(), QStringList{QStringLiteral("AAAA-1111")});

    app->setPostLoginModal(Modal::passkey);
    ASSERT_TRUE(sheet());
    sheet()->reject();
    settle();
    EXPECT_EQ(app->postLoginModal(), std::nullopt);

    app->setPostLoginModal(Modal::passkey);
    click(w<QPushButton>("laterButton"));
    settle();
    EXPECT_EQ(app->postLoginModal(), std::nullopt);
    EXPECT_EQ(topLevel<QDialog>("postLoginSheet"), nullptr);
}

TEST_F(PostLoginModalHostTest, ThePasskeyOfferWaitsWhileRegisteringAndShowsFailures)
{
    app->setPostLoginModal(Modal::passkey);
    auto *setUp = w<PrimaryButton>("setUpPasskeyButton");
    auto *later = w<QPushButton>("laterButton");
    ASSERT_TRUE(setUp && later);
    EXPECT_EQ(setUp->labelText(), QStringLiteral("Set up passkey"));
    EXPECT_FALSE(shown(w("passkeyPromptError"), sheet()));

    // Both buttons were fetched before this change and are read after it, so the sheet has to
    // update them in place.
    app->setIsAuthenticating(true);
    EXPECT_EQ(setUp->labelText(), QStringLiteral("Setting up…"));
    EXPECT_FALSE(setUp->isEnabled());
    EXPECT_FALSE(later->isEnabled());

    app->setIsAuthenticating(false);
    app->setErrorMessage(QStringLiteral("Passkey registration failed"));
    auto *error = w<QLabel>("passkeyPromptError");
    EXPECT_TRUE(shown(error, sheet()));
    EXPECT_EQ(error->text(), QStringLiteral("Passkey registration failed"));
    EXPECT_TRUE(setUp->isEnabled());
    EXPECT_TRUE(sheet()->isVisible());
}

TEST_F(PostLoginModalHostTest, ReturnAndEnterPressTheFocusedButton)
{
    // With a passkey on the account "Done" ends at nullopt; without this session the passkey offer
    // could follow instead.
    withSession(true);
    app->setRecoveryCodes({QStringLiteral("AAAA-1111")});
    app->setPostLoginModal(Modal::recovery);
    auto *done = w<QPushButton>("recoveryDoneButton");
    ASSERT_TRUE(done);
    done->setFocus();
    // Qt reports the keypad key as Key_Enter and the main one as Key_Return, so one is tried on
    // each sheet.
    QTest::keyClick(done, Qt::Key_Enter);
    EXPECT_EQ(app->postLoginModal(), std::nullopt);

    app->setPostLoginModal(Modal::passkey);
    auto *later = w<QPushButton>("laterButton");
    ASSERT_TRUE(later);
    later->setFocus();
    QTest::keyClick(later, Qt::Key_Return);
    EXPECT_EQ(app->postLoginModal(), std::nullopt);
}

TEST_F(PostLoginModalHostTest, ThePostSignInSheetIsASheetOfTheWindow)
{
    app->setPostLoginModal(Modal::passkey);
    expectSheetOf(sheet(), &window);
    EXPECT_EQ(app->postLoginModal(), Modal::passkey);
}

TEST_F(PostLoginModalHostTest, AHostNotYetOnScreenOpensItsSheetWhenShown)
{
    QWidget later;
    // Two hosts now follow the same field. The fixture's window is visible, so its host presents
    // at once, while this one waits for its own window.
    PostLoginModalHost waiting(*app, &later);
    app->setPostLoginModal(Modal::passkey);
    EXPECT_TRUE(host->sheet());
    EXPECT_EQ(waiting.sheet(), nullptr);
    later.show();
    ASSERT_TRUE(waiting.sheet());
    EXPECT_TRUE(waiting.sheet()->isVisible());
}
