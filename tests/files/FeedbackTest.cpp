// The storage failure alert, the toast, the empty state and the save panel.

#include "support/StorageUiTestSupport.h"

#include "files/StackmereEmptyState.h"
#include "files/StackmereFailureAlert.h"
#include "files/StackmereSavePanel.h"
#include "files/StackmereToastModifier.h"
#include "ui/ReduceMotion.h"
#include "ui/ViewClock.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace storageui_test;
using Kind = StackmereError::Kind;

// Checks what the user is told when a storage action fails or succeeds, and what a save leaves on
// disk. Alert and toast read their value from a field of the owner: a test sets the field and
// calls sync(), and a dismissal comes back through a callback that empties it. The toast's time
// comes from a ManualViewClock, so no test really waits for it. The save panel works on real files
// in temporary folders, and its tests compare the outcome as well as the files. PrintTo makes
// GoogleTest show a mismatched Outcome in words; it stands in the global namespace, where argument
// lookup finds it.
inline void PrintTo(const StackmereSavePanel::Outcome &outcome, std::ostream *os)
{
    // Indexed by the number of the kind, so the order must stay that of the enum, and a further
    // kind needs a word here.
    static const char *const kinds[] = {"saved", "cancelled", "failed"};
    *os << kinds[int(outcome.kind)] << ' ' << outcome.url.toStdString();
}

namespace {

// A host with a failure field and its alert, as a view holds them.
struct AlertHost {
    // The callbacks capture this, so a host must stay where it was built and not be copied or
    // moved.
    explicit AlertHost(bool withRefresh)
    {
        host.resize(400, 300);
        alert = stackmereFailureAlert(
            &host, [this] { return failure; },
            [this] {
                failure.reset();
                // Counts the clears that come from the alert. Emptying the field through set()
                // does not count, which lets a test tell the two apart.
                ++clears;
            },
            withRefresh ? std::function<void()>([this] { ++refreshes; }) : std::function<void()>());
    }
    // The alert does not notice a change of the field by itself; sync() has to follow every
    // assignment.
    void set(std::optional<StackmereFailure> f)
    {
        failure = std::move(f);
        alert->sync();
    }
    // Empty when no box is open. The texts are sorted because the order of a message box's buttons
    // depends on the platform.
    QStringList buttons() const
    {
        QStringList texts;
        if (QMessageBox *box = alert->box())
            for (QAbstractButton *b : box->buttons())
                texts.append(b->text());
        texts.sort();
        return texts;
    }
    // Clicks the button with exactly this text. A missing box or button fails the test, but the
    // ASSERT leaves only this method.
    void press(const QString &text)
    {
        QMessageBox *box = alert->box();
        ASSERT_TRUE(box);
        for (QAbstractButton *b : box->buttons())
            if (b->text() == text) {
                b->click();
                // Leaves at once, because the click may close the box and take its buttons with
                // it.
                return;
            }
        FAIL() << "no button " << text.toStdString();
    }

    QWidget host;
    std::optional<StackmereFailure> failure;
    StackmereFailureAlert *alert = nullptr;
    int clears = 0;
    int refreshes = 0;
};

}  // namespace

TEST(FailureAlertTest, ExtraButtonFollowsTheErrorCase)
{
    // The three lists hold the kinds that may get a second button. A kind in none of them is
    // expected to show OK alone.
    const QList<Kind> signIn{Kind::unauthorized};
    const QList<Kind> tryAgain{Kind::rateLimited, Kind::uploadInterrupted, Kind::unavailable, Kind::decoding,
                               Kind::transport};
    const QList<Kind> refresh{Kind::forbidden, Kind::notFound, Kind::conflict, Kind::gone};
    // Runs through the enum by number, so cancelled has to stay its last value for the loop to
    // reach every kind.
    for (int k = 0; k <= int(Kind::cancelled); ++k) {
        const Kind kind = Kind(k);
        for (const bool hasRetry : {false, true}) {
            for (const bool hasRefresh : {false, true}) {
                SCOPED_TRACE(testing::Message() << "kind " << k << " retry " << hasRetry << " refresh " << hasRefresh);
                AlertHost h(hasRefresh);
                // An empty std::function means that there is no retry. A transport error with a
                // retry gives OK and Try Again; without one, OK alone.
                h.set(StackmereFailure(QStringLiteral("Couldn't open a.txt"), errorOf(kind),
                                       hasRetry ? std::function<void()>([] {}) : std::function<void()>()));
                // Sign In depends on the kind only, the other two also on their callback. A
                // conflict with a retry but no refresh therefore shows just OK.
                QStringList expected{QStringLiteral("OK")};
                if (signIn.contains(kind))
                    expected.append(QStringLiteral("Sign In"));
                else if (tryAgain.contains(kind) && hasRetry)
                    expected.append(QStringLiteral("Try Again"));
                else if (refresh.contains(kind) && hasRefresh)
                    expected.append(QStringLiteral("Refresh"));
                expected.sort();
                EXPECT_EQ(h.buttons(), expected);
                ASSERT_TRUE(h.alert->box());
                EXPECT_EQ(h.alert->box()->text(), QStringLiteral("Couldn't open a.txt"));
            }
        }
    }
}

TEST(FailureAlertTest, MessageIsTheErrorTextOrAFallback)
{
    AlertHost h(false);
    h.set(StackmereFailure(QStringLiteral("Couldn't save a"), StackmereError::quotaExceeded(900, 1000, 200)));
    // The expected text is taken from an equal error, so the test holds whatever the wording is.
    EXPECT_EQ(h.alert->box()->informativeText(), *StackmereError::quotaExceeded(900, 1000, 200).errorDescription());
    h.press(QStringLiteral("OK"));
    EXPECT_FALSE(h.failure);
    h.set(StackmereFailure(QStringLiteral("Couldn't open a"), StackmereError::cancelled()));
    // A cancelled error gets the general text instead of one of its own.
    EXPECT_EQ(h.alert->box()->informativeText(), QStringLiteral("Try again in a moment."));
    EXPECT_EQ(StackmereFailureAlert::title(std::nullopt), QStringLiteral("Couldn't complete that"));
}

TEST(FailureAlertTest, ButtonsActAndEveryDismissalClearsTheFailure)
{
    AlertHost h(true);
    int notices = 0;
    QObject context;
    // The context object ends the connection when the test returns. It is declared after notices,
    // so it goes first and the lambda cannot write to a dead counter.
    QObject::connect(&Notices::shared(), &Notices::kvtUnauthorized, &context, [&] { ++notices; });
    h.set(StackmereFailure(QStringLiteral("Couldn't open a"), StackmereError::unauthorized()));
    h.press(QStringLiteral("Sign In"));
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(h.failure);
    // Dismissing empties the field and also takes the box away.
    EXPECT_FALSE(h.alert->box());

    h.set(StackmereFailure(QStringLiteral("Couldn't delete a"), StackmereError::notFound()));
    h.press(QStringLiteral("Refresh"));
    EXPECT_EQ(h.refreshes, 1);
    EXPECT_FALSE(h.failure);

    // A retry that fails again presents its new failure: the alert comes back.
    int retries = 0;
    // Declared before it is assigned, because the lambda passes itself on as the retry of the next
    // failure. It captures locals by reference, so it must not run after the test.
    std::function<void()> retry;
    retry = [&] {
        ++retries;
        // Runs inside the click on Try Again. The old failure must already be cleared by then;
        // clearing it afterwards would wipe out the one set here.
        h.set(
            StackmereFailure(QStringLiteral("Couldn't open a"), StackmereError::transport(QStringLiteral("x")), retry));
    };
    h.set(StackmereFailure(QStringLiteral("Couldn't open a"), StackmereError::transport(QStringLiteral("x")), retry));
    h.press(QStringLiteral("Try Again"));
    // One click, one retry: the new failure waits for the user again.
    EXPECT_EQ(retries, 1);
    ASSERT_TRUE(h.failure);
    EXPECT_TRUE(h.alert->box());
}

TEST(FailureAlertTest, ALaterFailureReplacesTheOneShown)
{
    AlertHost h(false);
    h.set(StackmereFailure(QStringLiteral("Couldn't open a"), StackmereError::invalid()));
    // Set while the first box is still open. The owner replaced the failure, so closing the old
    // box must not count as a dismissal and must not empty the field.
    h.set(StackmereFailure(QStringLiteral("Couldn't delete b"), StackmereError::invalid()));
    ASSERT_TRUE(h.alert->box());
    EXPECT_EQ(h.alert->box()->text(), QStringLiteral("Couldn't delete b"));
    EXPECT_EQ(h.clears, 0);
    // Cleared by the owner: the alert goes, and nothing is cleared twice.
    h.set(std::nullopt);
    EXPECT_FALSE(h.alert->box());
    // The owner had emptied the field already, so the alert closes without calling the clear
    // callback.
    EXPECT_EQ(h.clears, 0);
}

// ----- toast

class ToastTest : public ::testing::Test {
protected:
    ToastTest()
    {
        // With motion reduced, the tests can read the toast's visibility right after a change.
        ReduceMotion::shared().setSetting(true);
        host.resize(500, 400);
        toast = stackmereToast(
            &host, [this] { return message; },
            [this] {
                message.reset();
                ++clears;
            },
            &clock);
        // A child widget counts as visible only when its parent is shown.
        host.show();
    }
    // The setting is shared by the process and would otherwise carry over into later tests.
    ~ToastTest() override { ReduceMotion::shared().setSetting(false); }

    // Changes the field as the owner would, then lets the toast compare it with what it shows.
    void set(std::optional<QString> text)
    {
        message = std::move(text);
        toast->sync();
    }

    // Declared before host, so it is destroyed after it.
    ManualViewClock clock;
    QWidget host;
    std::optional<QString> message;
    StackmereToastModifier *toast = nullptr;
    int clears = 0;
};

TEST_F(ToastTest, ClearsItselfThreeAndAHalfSecondsAfterItsText)
{
    set(QStringLiteral("Saved report.pdf"));
    EXPECT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->shownText(), QStringLiteral("Saved report.pdf"));
    // At the bottom, 20 points above the edge, centred.
    EXPECT_LE(toast->geometry().bottom(), host.height() - 20 + 12);
    // The host is 500 wide, so the centre must lie within 2 pixels of 250.
    EXPECT_NEAR(toast->geometry().center().x(), host.width() / 2, 2);
    // 3.4 seconds is just short of the limit; the next 0.1 reaches 3.5, and the toast must go
    // exactly then.
    clock.advance(3.4);
    EXPECT_EQ(message, QStringLiteral("Saved report.pdf"));
    clock.advance(0.1);
    // The owner's field is emptied too, not just the widget hidden; otherwise the next sync()
    // would find the old text.
    EXPECT_FALSE(message);
    EXPECT_FALSE(toast->isVisible());
}

TEST_F(ToastTest, ANameThatFitsIsDrawnWholeAndALongOneIsShortenedInTheMiddle)
{
    for (const QString &text : {QStringLiteral("Saved unsaved.pdf"), QStringLiteral("Saved a.txt"),
                                QStringLiteral("Saved Quarterly review, final (2).docx")}) {
        SCOPED_TRACE(text.toStdString());
        set(text);
        // Drawn whole.
        EXPECT_EQ(toast->drawnText(), text);
    }
    // A right-to-left name inside its own direction isolate.
    const QString hebrew = QStringLiteral("Saved \u05D3\u05D5\u05D7.pdf");
    set(hebrew);
    // U+2068 opens a direction isolate and U+2069 closes it, so the Hebrew letters cannot reorder
    // the text around them. The drawn text is two characters longer than the message.
    EXPECT_EQ(toast->drawnText(), QChar(0x2068) + hebrew + QChar(0x2069));
    set(QStringLiteral("Saved ") + QString(200, QLatin1Char('x')) + QStringLiteral(".pdf"));
    // Two hundred letters cannot fit. The start and the file extension stay and the ellipsis
    // replaces letters between them.
    const QString drawn = toast->drawnText();
    EXPECT_TRUE(drawn.startsWith(QStringLiteral("Saved x")));
    EXPECT_TRUE(drawn.endsWith(QStringLiteral("x.pdf")));
    EXPECT_TRUE(drawn.contains(QChar(0x2026)));
    EXPECT_LE(toast->width(), host.width());
}

TEST_F(ToastTest, ADifferentTextRestartsTheWaitAndTheSameTextDoesNot)
{
    set(QStringLiteral("Deleted a.txt"));
    // The second text arrives at second 2, so it is due at 5.5, while the first would have been
    // due at 3.5.
    clock.advance(2);
    set(QStringLiteral("Saved b.txt"));
    // Now at second 4: past the first limit, but only 2 seconds into the second text.
    clock.advance(2);
    // The first text's timer never clears the second.
    EXPECT_EQ(message, QStringLiteral("Saved b.txt"));
    // At 5.4 the second text has had 3.4 seconds and stays; the next 0.1 ends it.
    clock.advance(1.4);
    EXPECT_EQ(message, QStringLiteral("Saved b.txt"));
    clock.advance(0.1);
    EXPECT_FALSE(message);

    set(QStringLiteral("Saved c.txt"));
    clock.advance(2);
    set(QStringLiteral("Saved c.txt"));
    // 3.5 seconds after the text was first set. Had setting it again restarted the wait, 2 seconds
    // would still be left.
    clock.advance(1.5);
    EXPECT_FALSE(message);
    // One clear for b.txt and one for c.txt. The text for a.txt was replaced by the owner, which
    // is no clear.
    EXPECT_EQ(clears, 2);
}

TEST_F(ToastTest, AClickRemovesItAtOnce)
{
    set(QStringLiteral("Saved report.pdf"));
    QTest::mouseClick(toast, Qt::LeftButton, {}, toast->rect().center());
    EXPECT_FALSE(message);
    EXPECT_FALSE(toast->isVisible());
    // The click must also cancel the wait, or it would still fire later with no toast to belong
    // to.
    EXPECT_EQ(clock.pendingWaits(), 0);
}

// ----- empty state

TEST(EmptyStateTest, ShowsTitleOptionalMessageAndActions)
{
    auto *retry = new QPushButton(QStringLiteral("Retry"));
    StackmereEmptyState state(QStringLiteral("Couldn't load your files"), QStringLiteral("exclamationmark.triangle"),
                              QStringLiteral("The network connection was lost."), {retry});
    state.resize(400, 300);
    state.show();
    EXPECT_EQ(findVisible<QLabel>(&state, QStringLiteral("emptyStateTitle"))->text(),
              QStringLiteral("Couldn't load your files"));
    EXPECT_EQ(findVisible<QLabel>(&state, QStringLiteral("emptyStateMessage"))->text(),
              QStringLiteral("The network connection was lost."));
    EXPECT_TRUE(retry->isVisible());

    // New content replaces all of the old: without a message its label is no longer visible, and
    // leaving out the actions removes the Retry button.
    state.setContent(QStringLiteral("No files"), QStringLiteral("tray"), std::nullopt);
    EXPECT_FALSE(findVisible<QLabel>(&state, QStringLiteral("emptyStateMessage")));
    EXPECT_TRUE(state.actions().isEmpty());
}

// ----- save panel

class SavePanelTest : public ::testing::Test {
protected:
    // A fatal failure here keeps GoogleTest from running the test body, so the tests can rely on
    // both folders and the file.
    void SetUp() override
    {
        ASSERT_TRUE(downloads.isValid());
        ASSERT_TRUE(disk.isValid());
        downloaded = downloads.filePath(QStringLiteral("report.pdf"));
        // Three MiB, so that a copy which stopped early would differ from the source.
        ASSERT_TRUE(writeFile(downloaded, QByteArray(3 * 1024 * 1024, 'n')));
    }
    // Includes hidden files and subfolders, so a forgotten temporary copy shows up wherever it
    // lies. Only names are returned, sorted because the iterator promises no order.
    QStringList filesIn(const QString &folder) const
    {
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QFileInfo(it.next()).fileName());
        found.sort();
        return found;
    }

    // The first folder holds the downloaded copy and the second is the place the user saves to.
    // Both are deleted with the fixture.
    QTemporaryDir downloads;
    QTemporaryDir disk;
    QString downloaded;
};

// A source that hands out `good` bytes and then fails, like a disk that goes away.
class FailingDevice : public QIODevice {
public:
    explicit FailingDevice(qint64 good)
        : m_good(good)
    {
        // QIODevice refuses to read until it is open, so the device opens itself.
        open(QIODevice::ReadOnly);
    }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        // -1 reports an error, whereas 0 could be taken for a normal end and a cut-off copy for a
        // complete one.
        if (m_given >= m_good)
            return -1;
        // Never gives more than what remains: with 5 good bytes left and a larger max it returns
        // 5, and the next call fails.
        const qint64 n = std::min(max, m_good - m_given);
        std::fill(data, data + n, 'p');
        m_given += n;
        return n;
    }
    // The base class requires this method; the device is for reading only and refuses every write.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_good;
    qint64 m_given = 0;
};

TEST_F(SavePanelTest, SavingNeverLosesWhatIsAlreadyThere)
{
    const QString target = disk.filePath(QStringLiteral("report.pdf"));

    // The target exists: it is replaced, and nothing else is left in the folder.
    ASSERT_TRUE(writeFile(target, "the user's old file"));
    EXPECT_EQ(StackmereSavePanel::copyReplacing(downloaded, target), StackmereSavePanel::Outcome::saved(target));
    EXPECT_EQ(readAll(target), readAll(downloaded));
    // The whole folder is listed, because a temporary file left beside the target would otherwise
    // go unnoticed.
    EXPECT_EQ(filesIn(disk.path()), QStringList{QStringLiteral("report.pdf")});

    // The target is a folder: it and what it holds stay.
    const QString folder = disk.filePath(QStringLiteral("Projects"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/plan.txt"), "keep"));
    // A folder cannot be replaced by a file without losing its contents, so the save has to fail
    // and leave it alone.
    EXPECT_EQ(StackmereSavePanel::copyReplacing(downloaded, folder), StackmereSavePanel::Outcome::failed());
    EXPECT_EQ(readAll(folder + QStringLiteral("/plan.txt")), "keep");

    // The copy fails half-way: the old file is as it was, and no part copy is left.
    ASSERT_TRUE(writeFile(target, "the user's old file"));
    // More than 2 MiB arrive before the error, so the copy is well under way when it breaks off.
    FailingDevice failing(2 * 1024 * 1024 + 5);
    EXPECT_EQ(StackmereSavePanel::copyReplacing(failing, target), StackmereSavePanel::Outcome::failed());
    // The old file can only be intact if the target is left untouched until the copy is complete.
    EXPECT_EQ(readAll(target), "the user's old file");
    // plan.txt is in the list because the search goes into the Projects folder as well.
    EXPECT_EQ(filesIn(disk.path()), (QStringList{QStringLiteral("plan.txt"), QStringLiteral("report.pdf")}));

    // Nowhere to write: failed, and the downloaded copy stays where it was.
    const QString locked = disk.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    // The folder can be read and entered, but no file can be created in it.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    // Some accounts, such as root, may write despite the permissions. The failure cannot be
    // provoked there, so the check is skipped.
    if (!QFileInfo(locked).isWritable()) {
        EXPECT_EQ(StackmereSavePanel::copyReplacing(downloaded, locked + QStringLiteral("/report.pdf")),
                  StackmereSavePanel::Outcome::failed());
    }
    // Write permission is given back so that the temporary folder can be cleaned up.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(QFileInfo::exists(downloaded));
}

TEST_F(SavePanelTest, OffersTheSafeNameAndCopiesToTheChosenPlace)
{
    QStringList offered;
    std::optional<QString> choice = disk.filePath(QStringLiteral("chosen.pdf"));
    // Answers in place of the dialog while chooser is in scope. It captures by reference, so
    // changing choice later changes the next answer.
    StackmereSavePanel::ScopedChooser chooser([&](QString name, QWidget *) -> QCoro::Task<std::optional<QString>> {
        offered.append(name);
        std::optional<QString> chosen = choice;
        co_return chosen;
    });
    EXPECT_EQ(runSync(StackmereSavePanel::save(downloaded, QStringLiteral("a/b:c.pdf"))),
              StackmereSavePanel::Outcome::saved(*choice));
    // The slash and the colon both become underscores, so the name cannot be read as a path. The
    // file itself goes to the chosen place, whatever name was offered.
    EXPECT_EQ(offered, QStringList{QStringLiteral("a_b_c.pdf")});
    EXPECT_EQ(readAll(*choice), readAll(downloaded));
    // Saving copies; the download is not moved away.
    EXPECT_TRUE(QFileInfo::exists(downloaded));

    // No choice means that the user closed the dialog, which is reported as cancelled and not as a
    // failure.
    choice.reset();
    EXPECT_EQ(runSync(StackmereSavePanel::save(downloaded, QStringLiteral("x.pdf"))),
              StackmereSavePanel::Outcome::cancelled());
}
