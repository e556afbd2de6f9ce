/*
 * Checks the tray label and its popup. The label paints an orange dot over the logo while the
 * event stream reports approvals or errors: the test sends counts as server events, waits until
 * the app state holds them, then compares the flag, the painted pixel and the number of change
 * signals. The popup test presses the open button, then swaps in a content factory, which is
 * static and so stays set until it is cleared.
 */
#include "support/AppFixture.h"
#include "support/ViewTestSupport.h"

#include "app/MenuBarExtra.h"
#include "app/MenuBarLabel.h"

#include <QPushButton>
#include <QSignalSpy>

#include <limits>

using namespace app_test;
using namespace view_test;

namespace {

// Builds one server-sent event: an event line, a data line and the blank line that ends it. The
// JSON is compact because a line break inside it would cut the data field short.
QByteArray countsEvent(qint64 approvals, qint64 errors)
{
    const QJsonObject counts{{"approval_required", approvals},
                             {"error", errors},
                             {"running", 1},
                             {"waiting", 0},
                             {"complete", 0},
                             {"cancelled", 0}};
    return "event: subagents\ndata: "
           + QJsonDocument(QJsonObject{{"subagents", QJsonArray()}, {"counts", counts}}).toJson(QJsonDocument::Compact)
           + "\n\n";
}

bool hasOrangeCorner(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage();
    // Samples a single pixel two points in from the top right corner, scaled by the device ratio.
    // A 48-pixel-wide image at ratio 2 is read at x = 48 - 1 - 4 = 43 and y = 4.
    const QColor corner = image.pixelColor(image.width() - 1 - int(image.devicePixelRatio() * 2),
                                           int(image.devicePixelRatio() * 2));
    // The green range tells orange from red, which has too little green, and from yellow, which
    // has too much.
    return corner.red() > 200 && corner.green() > 100 && corner.green() < 190 && corner.blue() < 60;
}

}  // namespace

TEST(MenuBarLabelStaticTest, TheTemplateLogoIsOneImageOf24Points)
{
    const QImage &logo = MenuBarLabel::templateLogo();
    // The same address on both calls means callers share one image and get no copy.
    EXPECT_EQ(&logo, &MenuBarLabel::templateLogo());
    EXPECT_EQ(QSizeF(logo.size()) / logo.devicePixelRatio(), QSizeF(24, 24));
    // The mark sits inside a 1-point margin.
    const int scale = int(logo.devicePixelRatio());
    // One index walks the top row and the left column together, which relies on the image being
    // square, as expected above.
    for (int i = 0; i < logo.width(); ++i) {
        EXPECT_EQ(qAlpha(logo.pixel(i, 0)), 0);
        EXPECT_EQ(qAlpha(logo.pixel(0, i)), 0);
    }
    bool inked = false;
    for (int y = scale; y < logo.height() - scale && !inked; ++y)
        for (int x = scale; x < logo.width() - scale && !inked; ++x)
            inked = qAlpha(logo.pixel(x, y)) > 0;
    EXPECT_TRUE(inked);
}

TEST_F(AppFixture, TheAttentionDotFollowsApprovalsAndErrors)
{
    // The route has to be in place before signIn(), since the stream is awaited right after it.
    fake.on("GET", "/api/events").stream();
    MenuBarLabel label(*app);
    QSignalSpy changed(&label, &MenuBarLabel::changed);
    EXPECT_FALSE(label.showsAttentionDot());
    EXPECT_FALSE(hasOrangeCorner(label.pixmap()));

    signIn();
    FakeStream *stream = fake.waitForStream(0);
    ASSERT_TRUE(stream);
    stream->begin();

    struct Step {
        qint64 approvals;
        qint64 errors;
        bool dot;
    };
    // The counts are the server's: their sum never wraps around.
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    // The last three steps sit where a plain 64-bit sum would wrap: max + max gives -2 and max + 1
    // gives min, which would both hide the dot, while min - 1 gives max and would show it.
    const Step steps[] = {{0, 0, false}, {1, 0, true},     {0, 2, true},     {0, 0, false},
                          {3, 1, true},  {max, max, true}, {min, -1, false}, {max, 1, true}};
    int announced = 0;
    bool previous = false;
    for (const Step &step : steps) {
        SCOPED_TRACE(testing::Message() << step.approvals << " approvals, " << step.errors << " errors");
        stream->write(countsEvent(step.approvals, step.errors));
        ASSERT_TRUE(waitUntil([&] {
            return app->agentStream().counts().approvalRequired == step.approvals
                   && app->agentStream().counts().error == step.errors;
        }));
        EXPECT_EQ(label.showsAttentionDot(), step.dot);
        EXPECT_EQ(hasOrangeCorner(label.pixmap()), step.dot);
        // The signal is due only when the dot flips. Going from 1 approval to 2 errors keeps the
        // dot, so the count stays at 1.
        if (step.dot != previous)
            ++announced;
        previous = step.dot;
        EXPECT_EQ(changed.size(), announced);
    }
}

TEST_F(AppFixture, TheTrayPopupOffersToOpenTheWindowAndToQuit)
{
    int opened = 0;
    int quit = 0;
    MenuBarExtra::Actions actions;
    actions.openMainWindow = [&opened] { ++opened; };
    actions.quit = [&quit] { ++quit; };
    MenuBarExtra extra(*app, actions);

    extra.openPopup(QPoint(100, 10));
    ASSERT_TRUE(extra.popup());
    EXPECT_TRUE(extra.popup()->isVisible());
    auto *open = find<QPushButton>(extra.popup(), "openKestrovaButton");
    EXPECT_EQ(open->text(), QStringLiteral("Open Kestrova"));
    EXPECT_EQ(find<QPushButton>(extra.popup(), "quitButton")->text(), QStringLiteral("Quit"));
    click(open);
    settle();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(extra.popup(), nullptr);

    // The content is built each time the popup opens, with the login item's state.
    bool launchAtLogin = false;
    // The factory holds a reference to the local launchAtLogin, so it must be cleared before this
    // test returns; a later popup would otherwise write through a dangling reference.
    MenuBarExtra::setContentFactory(
        [&launchAtLogin](AppState &, const MenuBarExtra::Context &panelContext, QWidget *parent) {
            launchAtLogin = panelContext.launchAtLogin;
            auto *content = new QWidget(parent);
            content->setObjectName(QStringLiteral("summary"));
            return content;
        });
    MenuBarExtra::Actions withLoginItem = actions;
    withLoginItem.launchAtLogin = [] { return true; };
    MenuBarExtra second(*app, withLoginItem);
    second.togglePopup(QPoint(100, 10));
    ASSERT_TRUE(second.popup());
    EXPECT_TRUE(second.popup()->findChild<QWidget *>(QStringLiteral("summary")));
    EXPECT_TRUE(launchAtLogin);
    second.togglePopup(QPoint(100, 10));
    settle();
    EXPECT_EQ(second.popup(), nullptr);
    MenuBarExtra::setContentFactory({});
    EXPECT_EQ(quit, 0);
}
