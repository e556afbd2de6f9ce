// The composer's attachment tray as it is drawn on screen (the window's own backing
// store, not a fresh rendering): after every change of state it must show exactly
// what a freshly opened screen shows (no stale text left under new, no remnants, no
// clipping), and between the chips the composer's own background must show through
// (no dark band).

#include "ChatScreenFixture.h"

#include "chatui/AttachmentChip.h"
#include "ui/ReduceMotion.h"
#include "chat/ChatTurnStage.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>

using namespace chatui_test;

namespace {

using Attachment = ChatViewModel::Attachment;
using State = Attachment::State;

// What the window shows now, as its backing store holds it.
QImage onScreen(QWidget *top)
{
    settle();
    QCoreApplication::processEvents();
    return top->screen()->grabWindow(top->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

QByteArray png(QColor colour)
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

Attachment entry(const QString &name, State state, bool image = false)
{
    Attachment a;
    a.id = QUuid::createUuid();
    a.name = name;
    a.state = std::move(state);
    a.jobId = QStringLiteral("job-") + name;
    if (image) {
        a.isImage = true;
        a.previewData = png(Qt::darkCyan);
    }
    if (a.state.kind == State::Kind::done) {
        StackmereFileRef ref;
        ref.customerId = QStringLiteral("cust-1");
        ref.roleId = QStringLiteral("role-1");
        ref.bucket = QStringLiteral("b");
        ref.key = QStringLiteral("k/") + name;
        ref.filename = name;
        a.ref = ref;
    }
    return a;
}

class TrayDrawing : public ChatScreenFixture {
protected:
    void SetUp() override { ReduceMotion::shared().setSetting(true); }
    void TearDown() override
    {
        fresh.reset();
        ReduceMotion::shared().setSetting(false);
    }

    QRect composerRect(ChatView &v) const
    {
        QWidget *c = v.composer();
        return QRect(c->mapTo(&v, QPoint(0, 0)), c->size());
    }
    // Areas that animate on their own (ring, spinner): left out of comparisons.
    QList<QRect> animated(ChatView &v) const
    {
        QList<QRect> out;
        for (AttachmentChip *chip : v.composer()->findChildren<AttachmentChip *>()) {
            if (!chip->isVisibleTo(&v))
                continue;
            for (const char *name : {"chipBadge", "chipBadgeHolder", "chipRetry"})
                for (QWidget *w : chip->findChildren<QWidget *>(QString::fromLatin1(name)))
                    if (w->isVisibleTo(&v))
                        out.append(QRect(w->mapTo(&v, QPoint(0, 0)), w->size()).adjusted(-2, -2, 2, 2));
        }
        return out;
    }
    // The composer as drawn by the screen that lived through the changes, against a
    // screen opened fresh in the same state: the first differing pixel, if any.
    std::optional<QPoint> differenceIn(const QImage &lived, const QImage &made, const QRect &area,
                                       const QList<QRect> &skip) const
    {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QPoint p(x, y);
                if (std::any_of(skip.cbegin(), skip.cend(), [&](const QRect &r) { return r.contains(p); }))
                    continue;
                if (channelDistance(lived.pixel(p), made.pixel(p)) > 8)
                    return p;
            }
        return std::nullopt;
    }
    std::optional<QPoint> firstDifference()
    {
        fresh = std::make_unique<ChatView>(vm, *app, &environment);
        fresh->resize(view->size());
        fresh->show();
        // Stale pixels stay however long one waits; only what is still settling (a
        // caret, a layout pass) is waited out.
        std::optional<QPoint> found;
        for (int attempt = 0; attempt < 25; ++attempt) {
            const QImage lived = onScreen(view.get());
            const QImage made = onScreen(fresh.get());
            const QRect area = composerRect(*view);
            if (area != composerRect(*fresh)) {
                found = area.topLeft();
                continue;
            }
            if (qEnvironmentVariableIsSet("TRAY_DUMP")) {
                lived.copy(area).save(QStringLiteral("/tmp/tray-lived.png"));
                made.copy(area).save(QStringLiteral("/tmp/tray-made.png"));
            }
            found = differenceIn(lived, made, area, animated(*view) + animated(*fresh));
            if (!found)
                break;
        }
        fresh.reset();
        return found;
    }
    // Chips that the tray cuts off.
    int clippedChips() const
    {
        auto *tray = view->composer()->findChild<QScrollArea *>(QStringLiteral("attachmentTrayScroll"));
        if (!tray || !tray->isVisible())
            return 0;
        const QRect shown(tray->viewport()->mapTo(view.get(), QPoint(0, 0)), tray->viewport()->size());
        int clipped = 0;
        for (AttachmentChip *chip : view->composer()->findChildren<AttachmentChip *>())
            if (chip->isVisibleTo(view.get())
                && !shown.contains(QRect(chip->mapTo(view.get(), QPoint(0, 0)), chip->size())))
                ++clipped;
        return clipped;
    }
    // Pixels of the tray outside every chip that differ from the composer's own
    // background just below the tray, in the same column.
    int darkBandPixels()
    {
        const QImage shot = onScreen(view.get());
        auto *tray = view->composer()->findChild<QScrollArea *>(QStringLiteral("attachmentTrayScroll"));
        if (!tray || !tray->isVisible())
            return 0;
        const QRect area(tray->mapTo(view.get(), QPoint(0, 0)), tray->size());
        QList<QRect> chips;
        for (AttachmentChip *chip : view->composer()->findChildren<AttachmentChip *>())
            if (chip->isVisibleTo(view.get()))
                chips.append(QRect(chip->mapTo(view.get(), QPoint(0, 0)), chip->size()).adjusted(-1, -1, 1, 1));
        const int referenceY = area.bottom() + 4;
        int bad = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left() + 2; x <= area.right() - 2; ++x) {
                const QPoint p(x, y);
                if (std::any_of(chips.cbegin(), chips.cend(), [&](const QRect &r) { return r.contains(p); }))
                    continue;
                if (channelDistance(shot.pixel(p), shot.pixel(x, referenceY)) > 3)
                    ++bad;
            }
        return bad;
    }

    std::unique_ptr<ChatView> fresh;
};

}  // namespace

TEST_F(TrayDrawing, EveryStateDrawsLikeAFreshScreenOverTheComposersOwnBackground)
{
    screen(QSize(820, 600));
    Attachment ledger = entry(QStringLiteral("quarterly-ledger-with-a-rather-long-name-2025.xlsx"), State::uploading(0));
    Attachment notes = entry(QStringLiteral("notes.txt"), State::uploading(0.42));
    Attachment scan = entry(QStringLiteral("scan.pdf"), State::failed(StackmereError::transport(QString())));
    Attachment photo = entry(QStringLiteral("harbour.png"), State::verifying(), true);

    const auto change = [&](const char *step, std::function<void()> apply) {
        SCOPED_TRACE(step);
        apply();
        const std::optional<QPoint> differs = firstDifference();
        EXPECT_FALSE(differs) << "first differing pixel at " << differs->x() << "," << differs->y();
        EXPECT_EQ(darkBandPixels(), 0);
        EXPECT_EQ(clippedChips(), 0);
    };

    change("uploading, failed and verifying", [&] { vm->setAttachments({ledger, notes, scan, photo}); });
    change("progress moves", [&] {
        ledger.state = State::uploading(1.0);
        notes.state = State::uploading(0.97);
        vm->setAttachments({ledger, notes, scan, photo});
    });
    change("verifying over uploading", [&] {
        ledger.state = State::verifying();
        vm->setAttachments({ledger, notes, scan, photo});
    });
    change("ready, and a failed one removed", [&] {
        ledger.state = State::done();
        ledger.ref = entry(ledger.name, State::done()).ref;
        photo.state = State::done();
        photo.ref = entry(photo.name, State::done()).ref;
        vm->setAttachments({ledger, notes, photo});
    });
    change("steer row shown", [&] {
        ChatTurnStage(*vm).setRunId(QStringLiteral("run-1"));
        ChatTurnStage(*vm).setIsStreaming(true);
    });
    change("steer row gone", [&] { ChatTurnStage(*vm).setIsStreaming(false); });
    change("after sending", [&] { vm->setAttachments({}); });
}
