// The view kit: text styles, colours, symbols, the adaptive button style, the
// reduce-motion switch and the link opener.

#include "base/UserDefaults.h"
#include "ui/AdaptiveButtonStyle.h"
#include "ui/AppStyle.h"
#include "ui/BusyIndicator.h"
#include "ui/KeyboardFocus.h"
#include "ui/LinkButton.h"
#include "ui/LinkOpener.h"
#include "ui/PrimaryButton.h"
#include "ui/ReduceMotion.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QFrame>
#include <QImage>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using Theme::TextStyle;

namespace {

// Pixels that are not fully transparent.
int inkedPixels(const QPixmap &pixmap)
{
    // One known format with an alpha channel, whatever the pixmap was stored as.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                ++count;
    return count;
}

// The contrast of two opaque colours, as WCAG 2 defines it.
double contrast(const QColor &a, const QColor &b)
{
    // Undoes the gamma of each channel and weighs the results, so white gives 1 and black 0. Alpha
    // is ignored, hence the demand for opaque colours.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter one goes on top, so the order of the arguments does not matter. White on black
    // gives 1.05 / 0.05 = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast any pixel of `shot` has with `background`: what the most
// solid part of a text reads as.
double strongestContrast(const QImage &shot, const QColor &background)
{
    // No two colours contrast less than 1, so an image of plain background reports exactly that.
    double best = 1.0;
    // Drops the alpha channel, since the contrast is defined for opaque colours.
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, contrast(QColor(image.pixel(x, y)), background));
    // The maximum is taken because the smoothed edges of letters blend into the background and
    // would drag an average down.
    return best;
}

// Light and dark palettes whose accents are too light or too dark for text as they are.
struct PaletteCase {
    const char *name;
    QColor window;
    QColor text;
    QColor accent;
};
// White on the first accent reaches only about 3.7, short of the 4.5 the tests ask for, while on
// 0x1a5fb4 it reaches about 6.3. The cases thus cover accents that must be changed and ones that
// can stay.
const PaletteCase kPalettes[] = {
    {"light, the usual accent", QColor(0xef, 0xef, 0xef), Qt::black, QColor(0x30, 0x8c, 0xc6)},
    {"light, a pale accent", Qt::white, Qt::black, QColor(0x7f, 0xc4, 0xff)},
    {"light, a deep accent", QColor(0xef, 0xef, 0xef), Qt::black, QColor(0x1a, 0x5f, 0xb4)},
    {"dark, the usual accent", QColor(0x35, 0x35, 0x35), Qt::white, QColor(0x2a, 0x82, 0xda)},
    {"dark, a deep accent", QColor(0x2b, 0x2b, 0x2b), QColor(0xee, 0xee, 0xee), QColor(0x1a, 0x3f, 0x9c)},
};

QPalette paletteOf(const PaletteCase &c)
{
    // Roles not set below keep the application's colours.
    QPalette palette = QApplication::palette();
    // All three groups are set because a busy button is drawn disabled and an offscreen window may
    // be inactive; either would otherwise fall back on the application's colours.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, c.window);
        palette.setColor(group, QPalette::Base, c.window);
        palette.setColor(group, QPalette::Button, c.window);
        palette.setColor(group, QPalette::WindowText, c.text);
        palette.setColor(group, QPalette::Text, c.text);
        palette.setColor(group, QPalette::ButtonText, c.text);
        palette.setColor(group, QPalette::Highlight, c.accent);
    }
    return palette;
}

}  // namespace

TEST(SymbolsTest, EveryRegisteredSymbolDrawsInTheAskedColour)
{
    // With no names the loop would pass without checking anything.
    ASSERT_FALSE(Symbols::names().isEmpty());
    for (const QString &name : Symbols::names()) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(QFile::exists(Symbols::resourcePath(name)));
        // A side of 24 at a device pixel ratio of 2 makes 48 by 48 real pixels.
        const QPixmap pixmap = Symbols::pixmap(name, 24, QColor(200, 30, 40), 2.0);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(48, 48));
        // Neither blank nor a filled square.
        const int inked = inkedPixels(pixmap);
        // Integer division puts the bounds at 92 and 2073 of the 2304 pixels.
        EXPECT_GT(inked, 48 * 48 / 25);
        EXPECT_LT(inked, 48 * 48 * 9 / 10);
        // One colour, whatever the artwork's own.
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                // Only solid pixels are compared: the colour of a partly transparent one can shift
                // by rounding when it is stored multiplied by its alpha.
                if (qAlpha(pixel) == 255) {
                    // An assertion, so that a wrong colour reports one pixel and not thousands. It
                    // also ends the test, leaving the remaining symbols unchecked.
                    ASSERT_EQ(QColor(pixel), QColor(200, 30, 40));
                }
            }
        }
    }
}

// The icon must render for each request. Comparing it pixel for pixel with Symbols::pixmap() at
// the same side would expose a scaled copy.
TEST(SymbolsTest, AnIconDrawsAtEachAskedSizeAndDisabledInItsOwnColour)
{
    const QColor ink(200, 30, 40);
    const QColor faded(20, 160, 60);
    const QIcon icon = Symbols::icon(QStringLiteral("checkmark.circle"), ink, faded);
    ASSERT_FALSE(icon.isNull());
    // Any size up to the largest, drawn at it rather than scaled from a neighbour.
    for (const int side : {12, 16, 20, 24, 36, 48}) {
        SCOPED_TRACE(side);
        const QPixmap normal = icon.pixmap(side);
        EXPECT_EQ(normal.size(), QSize(side, side));
        EXPECT_EQ(normal.toImage(), Symbols::pixmap(QStringLiteral("checkmark.circle"), side, ink).toImage());
        // The third argument of icon() is the ink for the disabled mode, so the result equals a
        // pixmap asked for in that colour.
        EXPECT_EQ(icon.pixmap(side, QIcon::Disabled).toImage(),
                  Symbols::pixmap(QStringLiteral("checkmark.circle"), side, faded).toImage());
    }
    // Sizes stop at 48: asking for 64 gives 48.
    EXPECT_EQ(icon.actualSize(QSize(64, 64)), QSize(48, 48));
    // The limit counts logical size, so 32 at a ratio of 2 may still fill 64 real pixels.
    EXPECT_EQ(icon.pixmap(QSize(32, 32), 2.0).size(), QSize(64, 64));

    // Without a disabled colour the style fades it; a pixmap added for a mode wins.
    QIcon plain = Symbols::icon(QStringLiteral("checkmark.circle"), ink);
    EXPECT_NE(plain.pixmap(24, QIcon::Disabled).toImage(), plain.pixmap(24).toImage());
    QPixmap own(24, 24);
    own.fill(faded);
    // Adding a pixmap to an icon that draws on demand must not cost it that ability; the last
    // comparison checks that the normal mode still draws as before.
    plain.addPixmap(own, QIcon::Selected);
    EXPECT_EQ(plain.pixmap(24, QIcon::Selected).toImage(), own.toImage());
    EXPECT_EQ(plain.pixmap(24).toImage(), icon.pixmap(24).toImage());

    EXPECT_TRUE(Symbols::icon(QStringLiteral("no.such.symbol"), ink).isNull());
}

TEST(AppStyleTest, StandsOnTheStyleTheApplicationHas)
{
    // The style is shared by the whole process, so its name is kept to put it back.
    const QString before = QApplication::style()->name();
    // A style other than the usual one shows that the base is taken from the application and not
    // fixed.
    QApplication::setStyle(QStringLiteral("Windows"));
    {
        AppStyle style;
        EXPECT_EQ(style.baseStyle()->name(), QStringLiteral("windows"));
    }
    // Put back before the last check, which then also shows that a new AppStyle follows the
    // change.
    QApplication::setStyle(before);
    AppStyle style;
    EXPECT_EQ(style.baseStyle()->name(), before);
}

TEST(AppStyleTest, DeferredStandardIconsDrawAsTheBaseStylesOnes)
{
    // Only the icons are compared, so the style never has to be installed on the application.
    AppStyle style;
    for (const QStyle::StandardPixmap which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton,
          QStyle::SP_LineEditClearButton, QStyle::SP_DialogOkButton}) {
        SCOPED_TRACE(int(which));
        const QIcon icon = style.standardIcon(which);
        const QIcon base = style.baseStyle()->standardIcon(which);
        // A base style may lack one of these icons, and the deferred icon must then be null too,
        // not merely blank.
        EXPECT_EQ(icon.isNull(), base.isNull());
        EXPECT_EQ(icon.pixmap(16).toImage(), base.pixmap(16).toImage());
        EXPECT_EQ(icon.actualSize(QSize(32, 32)), base.actualSize(QSize(32, 32)));
    }
}

TEST(SymbolsTest, NamesOutsideTheRegistryDrawNothing)
{
    EXPECT_TRUE(Symbols::pixmap(QStringLiteral("no.such.symbol"), 16, Qt::black).isNull());
    // A name is looked up, not pasted into a path, so one that climbs out of the folder gives no
    // path at all.
    EXPECT_TRUE(Symbols::resourcePath(QStringLiteral("../BrandLogo")).isEmpty());
    // A side of zero gives a null pixmap as well.
    EXPECT_TRUE(Symbols::pixmap(QStringLiteral("checkmark"), 0, Qt::black).isNull());
    // The theme's symbols are the registry's.
    EXPECT_FALSE(Theme::symbol(QStringLiteral("doc.on.doc"), 16, Qt::black).isNull());
    EXPECT_TRUE(Theme::symbol(QStringLiteral("no.such.symbol"), 16, Qt::black).isNull());
}

TEST(ThemeTest, TextStylesFollowTheApplicationFontInTheirOrder)
{
    // The font belongs to the application and is put back at the end. The checks in between use
    // EXPECT, which carries on after a failure, so that line is reached.
    const QFont saved = QApplication::font();
    // At a small base neighbouring sizes can come out equal, so the loop over the order allows
    // ties and the strict steps are listed one by one.
    for (const qreal base : {9.0, 13.0}) {
        QFont app = saved;
        app.setPointSizeF(base);
        QApplication::setFont(app);
        const QList<TextStyle> order = {TextStyle::largeTitle, TextStyle::title,       TextStyle::title2,
                                        TextStyle::title3,     TextStyle::headline,    TextStyle::body,
                                        TextStyle::callout,    TextStyle::subheadline, TextStyle::footnote,
                                        TextStyle::caption,    TextStyle::caption2};
        for (int i = 1; i < order.size(); ++i)
            EXPECT_LE(Theme::font(order[i]).pointSizeF(), Theme::font(order[i - 1]).pointSizeF()) << i;
        // The steps that headings and captions rely on are real steps.
        EXPECT_GT(Theme::font(TextStyle::title2).pointSizeF(), Theme::font(TextStyle::title3).pointSizeF());
        EXPECT_GT(Theme::font(TextStyle::title3).pointSizeF(), Theme::font(TextStyle::headline).pointSizeF());
        EXPECT_GT(Theme::font(TextStyle::body).pointSizeF(), Theme::font(TextStyle::caption2).pointSizeF());
        // Body is the anchor: 9 stays 9 and 13 stays 13.
        EXPECT_DOUBLE_EQ(Theme::font(TextStyle::body).pointSizeF(), base);
        EXPECT_GT(Theme::font(TextStyle::headline).weight(), Theme::font(TextStyle::body).weight());
        // A weight passed in replaces the style's own.
        EXPECT_EQ(Theme::font(TextStyle::caption2, QFont::DemiBold).weight(), QFont::DemiBold);
        // Monospaced as drawn: some monospaced fonts (Noto Sans Mono among them) carry
        // no fixed-pitch flag, so the advances are compared instead.
        const QFontMetricsF mono(Theme::font(TextStyle::footnote, false, true));
        // Eight of the narrowest letter against eight of the widest: in a proportional font the
        // two widths would differ clearly.
        EXPECT_DOUBLE_EQ(mono.horizontalAdvance(QStringLiteral("iiiiiiii")),
                         mono.horizontalAdvance(QStringLiteral("MMMMMMMM")));
    }
    QApplication::setFont(saved);
}

TEST(ThemeTest, HierarchicalColoursAreTheTextColourAtFallingAlpha)
{
    for (const bool dark : {false, true}) {
        QPalette palette;
        palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(240, 240, 240));
        palette.setColor(QPalette::WindowText, dark ? QColor(235, 235, 235) : QColor(20, 20, 20));
        // Darkness is judged from the palette handed in, here a window of 30 or 240 with text of
        // the opposite kind.
        EXPECT_EQ(Theme::isDark(palette), dark);
        QColor previous = Theme::foreground(palette, Theme::Level::primary);
        EXPECT_EQ(previous, palette.color(QPalette::WindowText));
        for (const Theme::Level level : {Theme::Level::secondary, Theme::Level::tertiary, Theme::Level::quaternary}) {
            const QColor colour = Theme::foreground(palette, level);
            // rgb() leaves the alpha out, so this compares the colour alone and the next line the
            // alpha alone.
            EXPECT_EQ(colour.rgb(), palette.color(QPalette::WindowText).rgb());
            EXPECT_LT(colour.alphaF(), previous.alphaF());
            // Each level is measured against the one before it, which makes the fall strict all
            // the way down from primary.
            previous = colour;
        }
        // System colours differ between light and dark, and green is not red.
        EXPECT_NE(Theme::systemColor(Theme::SystemColor::green, palette),
                  Theme::systemColor(Theme::SystemColor::red, palette));
        EXPECT_EQ(Theme::systemColor(Theme::SystemColor::accent, palette), Theme::tint(palette));
    }
}

TEST(AdaptiveButtonStyleTest, ProminentFillsWithTheTintAndLeavesTheButtonAsSet)
{
    // Never styled, and labelled like the plain button, so a difference in size could come only
    // from the style.
    QPushButton plainReference(QStringLiteral("Reject"));
    QPushButton prominent(QStringLiteral("Approve"));
    QPushButton plain(QStringLiteral("Reject"));
    prominent.setToolTip(QStringLiteral("Runs it"));
    adaptiveButtonStyle(&prominent, true);
    adaptiveButtonStyle(&plain, false);
    EXPECT_TRUE(isProminentButton(&prominent));
    EXPECT_FALSE(isProminentButton(&plain));
    EXPECT_TRUE(hasAdaptiveButtonStyle(&plain));
    EXPECT_FALSE(hasAdaptiveButtonStyle(&plainReference));

    // Size, text, tooltip and action stay the caller's.
    EXPECT_EQ(plain.sizeHint(), plainReference.sizeHint());
    EXPECT_EQ(prominent.toolTip(), QStringLiteral("Runs it"));
    int clicks = 0;
    // Connected after styling, and clicked through a real mouse event, so a style that swallowed
    // the press would show.
    QObject::connect(&prominent, &QPushButton::clicked, [&] { ++clicks; });
    prominent.resize(120, 34);
    prominent.show();
    QTest::mouseClick(&prominent, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    // The bezel of the prominent variant is the tint, deepened where white text on it
    // would not read; the plain one is neither.
    const QImage filled = prominent.grab().toImage();
    // Six pixels in at half height lies inside the bezel and left of the centred label, so the
    // sample is pure fill.
    EXPECT_EQ(QColor(filled.pixel(6, filled.height() / 2)).rgb(), Theme::prominentFill(prominent.palette()).rgb());
    QPalette deep = prominent.palette();
    deep.setColor(QPalette::Highlight, QColor(0x1a, 0x5f, 0xb4));
    // White on this accent already has a contrast of about 6.3, so the fill must be the accent
    // unchanged.
    EXPECT_EQ(Theme::prominentFill(deep).rgb(), QColor(0x1a, 0x5f, 0xb4).rgb());
    plain.resize(120, 34);
    const QImage bordered = plain.grab().toImage();
    // Same spot as on the prominent button, where the fill would be.
    EXPECT_NE(QColor(bordered.pixel(6, bordered.height() / 2)).rgb(), Theme::tint(plain.palette()).rgb());
}

TEST(AdaptiveButtonStyleTest, SignInPrimaryButtonUsesTheProminentVariantWithWhiteText)
{
    PrimaryButton button(QStringLiteral("Continue"), QStringLiteral("Sending…"));
    EXPECT_TRUE(isProminentButton(&button));
    // The label is drawn white on the tint: no dark pixels anywhere on the button.
    button.resize(200, 40);
    button.show();
    const QImage shot = button.grab().toImage();
    int dark = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (qGray(shot.pixel(x, y)) < 40)
                ++dark;
    EXPECT_EQ(dark, 0);
    button.setBusy(true);
    // The second text given to the constructor replaces the first while the button is busy.
    EXPECT_EQ(button.labelText(), QStringLiteral("Sending…"));
}

TEST(ContrastTest, PrimaryButtonTextReadsInEveryStateThatShowsText)
{
    for (const PaletteCase &c : kPalettes) {
        SCOPED_TRACE(c.name);
        PrimaryButton button(QStringLiteral("Verify"), QStringLiteral("Verifying…"));
        button.setPalette(paletteOf(c));
        button.resize(220, 44);
        button.show();
        // The two flags are set apart because the button has a setter for each.
        struct State {
            const char *name;
            bool busy;
            bool enabled;
        };
        // Busy means disabled too: a step runs and nothing else may start.
        for (const State state : {State{"enabled", false, true}, State{"busy", true, false}}) {
            SCOPED_TRACE(state.name);
            button.setBusy(state.busy);
            button.setEnabled(state.enabled);
            const QImage shot = button.grab().toImage();
            // The fill is read off the picture and not from the theme, so the contrast below is
            // that of what was painted.
            const QColor fill = QColor(shot.pixel(6, shot.height() / 2));
            // White text on that fill, and the text is drawn white and solid.
            EXPECT_GE(contrast(Qt::white, fill), 4.5) << fill.name().toStdString();
            // The line above would pass even for faded text, as it assumes white. This one
            // measures the letters as drawn.
            EXPECT_GE(strongestContrast(shot, fill), 4.5);
            // Ties the painted fill to the theme's in the disabled state as well.
            EXPECT_EQ(Theme::prominentFill(button.palette()).rgb(), fill.rgb());
        }
    }
}

TEST(ContrastTest, LinksAndSecondaryTextReadOnTheirBackground)
{
    for (const PaletteCase &c : kPalettes) {
        SCOPED_TRACE(c.name);
        const QPalette palette = paletteOf(c);
        // First the colours by themselves, then below the link as drawn, since a widget may fade
        // or blend what the theme gives it.
        EXPECT_GE(contrast(Theme::secondaryText(palette), c.window), 4.5);
        EXPECT_GE(contrast(Theme::linkText(palette), c.window), 4.5);

        QWidget window;
        window.setPalette(palette);
        // Without this the grab might not have the palette's window colour behind the link, and
        // the contrast would be taken against the wrong background.
        window.setAutoFillBackground(true);
        window.resize(240, 40);
        // The window is the parent and deletes the link with itself at the end of each round.
        QPushButton *link = Theme::makeLinkButton(QStringLiteral("Use a different account"), &window);
        link->setGeometry(0, 0, 240, 40);
        window.show();
        EXPECT_GE(strongestContrast(window.grab().toImage(), c.window), 4.5);
        // Pointed at and pressed, it stays readable.
        QTest::mousePress(link, Qt::LeftButton);
        EXPECT_GE(strongestContrast(window.grab().toImage(), c.window), 4.5);
        // Ends the press, so the link is not destroyed while it is held down.
        QTest::mouseRelease(link, Qt::LeftButton);
    }
}

TEST(BusyIndicatorTest, ControlSizesGrowAndTheSpinnerTurnsOnlyWhileShown)
{
    // Each size must be strictly larger than the one before; equal neighbours fail.
    EXPECT_LT(BusyIndicator::diameter(BusyIndicator::ControlSize::mini),
              BusyIndicator::diameter(BusyIndicator::ControlSize::small));
    EXPECT_LT(BusyIndicator::diameter(BusyIndicator::ControlSize::small),
              BusyIndicator::diameter(BusyIndicator::ControlSize::regular));
    EXPECT_LT(BusyIndicator::diameter(BusyIndicator::ControlSize::regular),
              BusyIndicator::diameter(BusyIndicator::ControlSize::large));
    BusyIndicator spinner(BusyIndicator::ControlSize::small);
    EXPECT_EQ(spinner.sizeHint(), QSize(16, 16));
    EXPECT_FALSE(spinner.isSpinning());
    // Spinning follows the show and hide events directly, so no waiting is needed on either side.
    spinner.show();
    EXPECT_TRUE(spinner.isSpinning());
    spinner.hide();
    EXPECT_FALSE(spinner.isSpinning());
}

// The switch is one object for the whole process, fed by a saved setting and an environment
// variable; both are reset around each test.
class ReduceMotionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable goes first and is then read again, because the switch acts on what it last
        // loaded and not on the live environment.
        qunsetenv("KESTROVA_REDUCE_MOTION");
        ReduceMotion::shared().reloadEnvironment();
        ReduceMotion::shared().setSetting(false);
    }
    // The same reset serves afterwards, so later tests do not inherit reduced motion.
    void TearDown() override { SetUp(); }
};

TEST_F(ReduceMotionTest, SettingOrEnvironmentTurnsItOnAndChangesAreAnnounced)
{
    ReduceMotion &motion = ReduceMotion::shared();
    // Created after SetUp(), so changes made by the reset are not counted.
    QSignalSpy changed(&motion, &ReduceMotion::changed);
    EXPECT_FALSE(motion.isOn());

    motion.setSetting(true);
    EXPECT_TRUE(motion.isOn());
    // The setting is written to the defaults as well as kept in memory.
    EXPECT_TRUE(UserDefaults::standard().value(ReduceMotion::settingKey).toBool());
    ASSERT_EQ(changed.size(), 1);
    EXPECT_TRUE(changed.at(0).at(0).toBool());
    motion.setSetting(true);
    // Setting the value it already has announces nothing.
    EXPECT_EQ(changed.size(), 1);

    // The environment keeps it on when the setting goes off.
    qputenv("KESTROVA_REDUCE_MOTION", "1");
    // Loaded while the setting is still on, so the switch stays on throughout and the count stays
    // at 1. In the other order it would go off and on again, with two more signals.
    motion.reloadEnvironment();
    motion.setSetting(false);
    EXPECT_TRUE(motion.isOn());
    EXPECT_EQ(changed.size(), 1);

    // Only "1" counts.
    qputenv("KESTROVA_REDUCE_MOTION", "yes");
    motion.reloadEnvironment();
    EXPECT_FALSE(motion.isOn());
    // The setting went off earlier, so losing the variable is what really turns the switch off:
    // the second announcement.
    EXPECT_EQ(changed.size(), 2);
}

TEST(LinkOpenerTest, OnlyWebAndMailLinksReachTheDesktop)
{
    QList<QUrl> opened;
    // While this object lives, links go to the lambda and no browser is started. Returning true
    // reports the link as opened.
    LinkOpener::ScopedDesktop desktop([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    const struct {
        const char *link;
        bool allowed;
    } cases[] = {
        {"https://example.com/a?b=c", true},
        {"HTTP://example.com", true},
        {"http://example.com", true},
        {"mailto:ada@example.com", true},
        {"MailTo:ada@example.com", true},
        {"file:///etc/passwd", false},
        {"file:///usr/share/applications/evil.desktop", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/file", false},
        {"smb://server/share", false},
        {"vscode://file/home/user/.bashrc", false},
        {"data:text/html,hello", false},
        {"/relative/path", false},
        {"https://", false},
        {"mailto:", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        opened.clear();
        const QUrl url(QString::fromLatin1(c.link));
        EXPECT_EQ(LinkOpener::isAllowed(url), c.allowed);
        // open() has to give the verdict of isAllowed(), so a caller can rely on its result
        // without asking first.
        EXPECT_EQ(LinkOpener::open(url), c.allowed);
        // A refused link must not reach the handler at all; a false result alone would not show
        // that.
        EXPECT_EQ(opened.size(), c.allowed ? 1 : 0);
    }
}

TEST(LinkOpenerTest, MailLinksReachTheDesktopWithOnlyTheAddressAndMessageFields)
{
    QList<QUrl> opened;
    LinkOpener::ScopedDesktop desktop([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    // Subject, body, Cc and BCC pass with their order and spelling kept; other fields and the
    // fragment go. Names are compared after decoding and without regard to case, so %61ttach
    // counts as attach. When no field is left, the question mark goes as well:
    // "?Attach=a&attach=b" leaves the bare address.
    const struct {
        const char *link;
        const char *handedOn;
    } cases[] = {
        {"mailto:ada@example.com", "mailto:ada@example.com"},
        {"mailto:ada@example.com?subject=Hi%20there&body=See%20you",
         "mailto:ada@example.com?subject=Hi%20there&body=See%20you"},
        {"mailto:ada@example.com?attach=/home/u/.ssh/id_ed25519", "mailto:ada@example.com"},
        {"mailto:ada@example.com?subject=x&ATTACHMENT=/etc/passwd&Cc=b@example.com",
         "mailto:ada@example.com?subject=x&Cc=b@example.com"},
        {"mailto:ada@example.com?%61ttach=/home/u/notes&BCC=c@example.com", "mailto:ada@example.com?BCC=c@example.com"},
        {"mailto:ada@example.com?to=eve@example.com&in-reply-to=x&body=b#frag", "mailto:ada@example.com?body=b"},
        {"MAILTO:ada@example.com?Attach=a&attach=b", "mailto:ada@example.com"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        opened.clear();
        // A field that is not passed on does not make the link refused; the rest still opens.
        EXPECT_TRUE(LinkOpener::open(QUrl(QString::fromLatin1(c.link))));
        ASSERT_EQ(opened.size(), 1);
        // Compared fully encoded, so that %20 stays as written in the table and is not turned into
        // a space.
        EXPECT_EQ(opened.first().toString(QUrl::FullyEncoded), QString::fromLatin1(c.handedOn));
    }
}

TEST(FocusRingTest, ABandRepaintedUnderTheRingLooksAsTheWholeRingDrawn)
{
    // A list under the ring redraws bands of itself many times a second: the ring's
    // part of such a band, its straight sides, must be what the whole ring draws there,
    // and a band that reaches a rounded end the same.
    QWidget window;
    window.resize(320, 240);
    auto *target = new QFrame(&window);
    target->setGeometry(10, 10, 300, 220);
    // Lets the frame take the focus by Tab, which a plain QFrame does not.
    target->setFocusPolicy(Qt::StrongFocus);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    KeyboardFocus::showRing(target);
    window.activateWindow();
    // Focus takes effect only in the active window, so the test waits for that before it moves the
    // focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    target->clearFocus();  // the window's activation may have given it the focus already
    // Setting the focus on a widget that already has it sends no new event, so the clearing above
    // is what makes this one arrive with the Tab reason.
    target->setFocus(Qt::TabFocusReason);
    QWidget *ring = KeyboardFocus::ring();
    ASSERT_TRUE(ring);
    // Taken from the screen and not by rendering the widget again: a fresh render would paint
    // everything whole and hide what the band repaint left behind.
    const auto shot = [&] { return window.screen()->grabWindow(window.winId()).toImage(); };
    window.repaint();
    // The reference is taken once; each band must bring the picture back to it, so a fault left by
    // one band shows in the later ones too.
    const QImage whole = shot();
    // The target is 220 high. Rows 40 to 129 hold only straight sides, rows 3 to 32 reach into the
    // top end, and rows 200 to 219 take in the bottom end.
    for (const QRect &band : {QRect(0, 40, 300, 90), QRect(0, 3, 300, 30), QRect(0, 200, 300, 20)}) {
        // repaint() paints the band at once, while update() would wait for the event loop and
        // could be merged with other areas.
        ring->repaint(band);
        // Exact equality: even a faint seam, from an edge blended twice, counts as a difference.
        EXPECT_EQ(shot(), whole) << band.y();
    }
}
