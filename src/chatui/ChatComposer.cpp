/*
 * Builds the card in which a chat message is written and keeps it in step with the ChatViewModel.
 * The constructor stacks the rows once; after that the model's change signals call the refresh
 * functions, which fill the rows and show or hide them. Clicks do not touch the rows directly:
 * they change the model, whose signal then updates the view, or leave as signals of the composer,
 * as sending, picking files and choosing the steer mode do. The steer mode is kept here rather
 * than in the model and changes through setSteerMode(). The reply quote and the queued chip are
 * made on first use and then reused.
 */
#include "chatui/ChatComposer.h"

#include "chatui/AttachmentChip.h"
#include "chatui/ComposerPaste.h"
#include "chatui/ComposerTextView.h"
#include "chatui/QueuedFollowUpChip.h"
#include "chatui/ReplyQuote.h"
#include "ui/AdaptiveButtonStyle.h"
#include "ui/Glass.h"
#include "ui/KeyboardFocus.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The steer-mode menu's label: a grey capsule.
class CapsuleButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    // Walks from left to right through the same measures that sizeHint() adds up: 11, symbol, 4,
    // text, 4, symbol, 11. A change to one needs the same change in the other, or the chevron runs
    // off the capsule or leaves a gap.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor fill = Theme::withOpacity(Theme::quaternary(palette()), underMouse() ? 0.8 : 0.5);
        painter.setBrush(fill);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // A radius of half the height turns both ends into half circles: a button 28 high gives a
        // shape of 27 and a radius of 13.5.
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        const QColor text = palette().color(QPalette::WindowText);
        const int small = Theme::symbolSize(Theme::TextStyle::caption2);
        int x = 11;
        const int mid = height() / 2;
        painter.drawPixmap(x, mid - small / 2,
                           Theme::symbol(QStringLiteral("arrow.turn.up.left"), small, text, devicePixelRatioF()));
        x += small + 4;
        painter.setPen(text);
        painter.setFont(Theme::font(Theme::TextStyle::caption, QFont::Medium));
        const int textWidth = QFontMetrics(painter.font()).horizontalAdvance(this->text());
        // The rectangle is one wider than the measured text, so a rounded-down width does not cut
        // the last letter.
        painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, this->text());
        x += textWidth + 4;
        painter.drawPixmap(x, mid - small / 2,
                           Theme::symbol(QStringLiteral("chevron.down"), small, text, devicePixelRatioF()));
    }
    QSize sizeHint() const override
    {
        // With symbols of 10 and a text 90 wide this gives 11 + 10 + 4 + 90 + 4 + 10 + 11 = 140.
        // The font has to be the one paintEvent() sets, not the widget's own.
        const int small = Theme::symbolSize(Theme::TextStyle::caption2);
        const QFontMetrics metrics(Theme::font(Theme::TextStyle::caption, QFont::Medium));
        return QSize(11 + small + 4 + metrics.horizontalAdvance(text()) + 4 + small + 11,
                     std::max(small, metrics.height()) + 12);
    }
    // The fill depends on underMouse(), so entering and leaving both ask for a repaint.
    void enterEvent(QEnterEvent *event) override
    {
        QToolButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QToolButton::leaveEvent(event);
        update();
    }
};

// Used for both stop and send, so the two keep the same size side by side. A prominent button gets
// a white symbol, the other the parent's button text colour.
QPushButton *roundButton(const QString &symbol, bool prominent, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    adaptiveButtonStyle(button, prominent);
    const int size = Theme::symbolSize(Theme::TextStyle::headline);
    const QColor color = prominent ? QColor(Qt::white) : parent->palette().color(QPalette::ButtonText);
    // Disabled, the symbol steps back instead of vanishing into the faded bezel.
    button->setIcon(Theme::symbolIcon(symbol, color, Theme::tertiary(parent->palette())));
    button->setIconSize(QSize(size, size));
    button->setFixedSize(32, 32);
    return button;
}

}  // namespace

// The model must not be null, since building the card already reads its input and role. The rows
// are added from top to bottom, and the refresh() at the end decides which of them show.
ChatComposer::ChatComposer(std::shared_ptr<ChatViewModel> vm, QWidget *parent)
    : QWidget(parent)
    , m_vm(std::move(vm))
{
    setObjectName(QStringLiteral("composer"));
    auto *outer = new QVBoxLayout(this);
    // The platform's default padding at the sides, 8 below.
    outer->setContentsMargins(16, 0, 16, 8);
    m_card = new GlassPanel(26, this);
    m_card->setObjectName(QStringLiteral("composerCard"));
    outer->addWidget(m_card);
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);

    // 1. Reply banner.
    m_replyBanner = new QWidget(m_card);
    m_replyBanner->setObjectName(QStringLiteral("replyBanner"));
    auto *reply = new QHBoxLayout(m_replyBanner);
    reply->setContentsMargins(4, 0, 4, 0);
    reply->setSpacing(8);
    // The quote is made with the first reply (see refreshReply): most chats never show
    // one, and its text styles would be loaded for nothing.
    reply->addStretch(1);
    auto *close = new QToolButton(m_replyBanner);
    close->setObjectName(QStringLiteral("replyClose"));
    close->setAutoRaise(true);
    close->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
    close->setIcon(Theme::symbolIcon(QStringLiteral("xmark.circle.fill"), Theme::secondary(palette())));
    close->setIconSize(QSize(16, 16));
    close->setAccessibleName(QStringLiteral("Cancel reply"));
    KeyboardFocus::showRing(close);
    // Clearing the reply in the model is enough: replyingToChanged leads to refreshReply(), which
    // hides the banner.
    connect(close, &QToolButton::clicked, this, [this] { m_vm->setReplyingTo(std::nullopt); });
    reply->addWidget(close, 0, Qt::AlignVCenter);
    column->addWidget(m_replyBanner);

    // 2. Attachment tray.
    m_trayScroll = new QScrollArea(m_card);
    m_trayScroll->setObjectName(QStringLiteral("attachmentTrayScroll"));
    m_trayScroll->setFrameShape(QFrame::NoFrame);
    m_trayScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_trayScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the tray fill the viewport while the chips are few; once they need more room it grows
    // wider than the viewport and scrolls.
    m_trayScroll->setWidgetResizable(true);
    // The chips are the Tab stops; the tray scrolls to the one that has the keyboard.
    m_trayScroll->setFocusPolicy(Qt::NoFocus);
    m_trayScroll->setAutoFillBackground(false);
    m_trayScroll->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it.
    m_tray = new QWidget;
    m_tray->setObjectName(QStringLiteral("attachmentTray"));
    m_trayRow = new QHBoxLayout(m_tray);
    m_trayRow->setContentsMargins(4, 0, 4, 0);
    m_trayRow->setSpacing(8);
    // Takes up the spare width, so a few chips stay together instead of spreading over the tray.
    m_trayRow->addStretch(1);
    m_trayScroll->setWidget(m_tray);
    // The card shows through the tray. The scroll area turns its widget's background
    // on; a filled (or translucent, which is filled rather than blended) tray shows as
    // a band behind the chips, in the window colour.
    m_tray->setAutoFillBackground(false);
    m_chips = std::make_unique<KeyedChildren<QUuid>>(m_trayRow, 0);
    column->addWidget(m_trayScroll);

    // 3. Steer row.
    m_steerRow = new QWidget(m_card);
    m_steerRow->setObjectName(QStringLiteral("steerRow"));
    auto *steer = new QHBoxLayout(m_steerRow);
    steer->setContentsMargins(4, 0, 4, 0);
    steer->setSpacing(8);
    m_steerMenu = new CapsuleButton(m_steerRow);
    m_steerMenu->setObjectName(QStringLiteral("steerModeMenu"));
    // A press opens the menu straight away; the button has no action of its own.
    m_steerMenu->setPopupMode(QToolButton::InstantPopup);
    m_steerMenu->setCursor(Qt::PointingHandCursor);
    // Needs m_steerMenu to exist, as the menu is attached to it. The button's text comes later,
    // from refreshSteer().
    buildSteerMenu();
    steer->addWidget(m_steerMenu);
    steer->addStretch(1);
    auto *hint = new QLabel(QStringLiteral("Keep going. I'll adjust."), m_steerRow);
    hint->setObjectName(QStringLiteral("steerHint"));
    hint->setFont(Theme::font(Theme::TextStyle::caption2));
    Theme::setTextColor(hint, Theme::tertiary(palette()));
    steer->addWidget(hint);
    column->addWidget(m_steerRow);

    // 4. Queued follow-up.
    m_queuedRow = new QWidget(m_card);
    m_queuedRow->setObjectName(QStringLiteral("queuedRow"));
    auto *queued = new QHBoxLayout(m_queuedRow);
    queued->setContentsMargins(4, 0, 4, 0);
    // The chip is made with the first queued follow-up (see refreshQueued).
    queued->addStretch(1);
    column->addWidget(m_queuedRow);

    // 5. Input row.
    auto *input = new QHBoxLayout;
    input->setSpacing(8);
    m_attach = new QToolButton(m_card);
    m_attach->setObjectName(QStringLiteral("attachMenu"));
    m_attach->setAccessibleName(QStringLiteral("Attach"));
    KeyboardFocus::showRing(m_attach);
    m_attach->setPopupMode(QToolButton::InstantPopup);
    m_attach->setAutoRaise(true);
    // The second rule removes the arrow that a button with a menu would otherwise draw into its 28
    // × 28.
    m_attach->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"
                                           "QToolButton::menu-indicator { image: none; width: 0px; }"));
    m_attach->setIcon(Theme::symbolIcon(QStringLiteral("plus"), Theme::secondary(palette())));
    m_attach->setIconSize(
        QSize(Theme::symbolSize(Theme::TextStyle::title3), Theme::symbolSize(Theme::TextStyle::title3)));
    m_attach->setFixedSize(28, 28);
    auto *attachMenu = new QMenu(m_attach);
    attachMenu->setObjectName(QStringLiteral("attachMenuItems"));
    const QColor menuText = palette().color(QPalette::WindowText);
    // The three entries just emit signals; opening a picker is left to whoever connects to them.
    attachMenu->addAction(Theme::symbolIcon(QStringLiteral("arrow.up.doc"), menuText),
                          QStringLiteral("Upload File\u2026"), this, [this] { emit fileImporterRequested(); });
    attachMenu->addAction(Theme::symbolIcon(QStringLiteral("photo"), menuText), QStringLiteral("Upload Photo\u2026"),
                          this, [this] { emit photoPickerRequested(); });
    attachMenu->addSeparator();
    attachMenu->addAction(Theme::symbolIcon(QStringLiteral("tray.full"), menuText),
                          QStringLiteral("Attach from Stackmere"), this, [this] { emit stackmerePickerRequested(); });
    m_attach->setMenu(attachMenu);
    // Opened from the keyboard or not, the menu starts on its first item.
    connect(attachMenu, &QMenu::aboutToShow, attachMenu,
            [attachMenu] { attachMenu->setActiveAction(attachMenu->actions().value(0)); });
    input->addWidget(m_attach, 0, Qt::AlignBottom);

    // These callbacks hold a plain pointer to the composer, so the field must not outlive it; the
    // destructor sees to that. The two paste callbacks return whether the paste was taken as an
    // attachment.
    ComposerTextView::Config config;
    config.setText = [this](const QString &text) { m_vm->setInput(text); };
    config.placeholder = placeholderText();
    config.onSend = [this] { emit submitRequested(); };
    config.onPasteImage = [this](const QMimeData *mime) { return pasteImages(mime); };
    config.onPasteLargeText = [this](const QString &text) { return pasteLargeText(text); };
    config.onFocusChange = [this](bool focused) { emit inputFocusChanged(focused); };
    config.maxHeight = 120;
    m_text = new ComposerTextView(std::move(config), m_card);
    // The model may already hold a draft when the composer is made, and inputChanged reports later
    // changes only.
    m_text->setText(m_vm->input());
    input->addWidget(m_text, 1, Qt::AlignVCenter);

    // Stop and send can be visible together: during a run, send passes on a further direction
    // while stop ends the run.
    m_stop = roundButton(QStringLiteral("stop.fill"), false, m_card);
    m_stop->setObjectName(QStringLiteral("stopButton"));
    m_stop->setAccessibleName(QStringLiteral("Stop"));
    connect(m_stop, &QToolButton::clicked, this, [this] { m_vm->stop(); });
    input->addWidget(m_stop, 0, Qt::AlignBottom);
    m_send = roundButton(QStringLiteral("arrow.up"), true, m_card);
    m_send->setObjectName(QStringLiteral("sendButton"));
    m_send->setAccessibleName(QStringLiteral("Send"));
    // Emits the same signal as the field's onSend, so button and keyboard take one path. Nothing
    // is sent here.
    connect(m_send, &QToolButton::clicked, this, &ChatComposer::submitRequested);
    input->addWidget(m_send, 0, Qt::AlignBottom);
    column->addLayout(input);

    ChatViewModel *model = m_vm.get();
    // Text typed into the field goes to setInput() and returns through this signal, so the field
    // shows what the model holds, also when something else changes it.
    connect(model, &ChatViewModel::inputChanged, this, [this] {
        m_text->setText(m_vm->input());
        refreshButtons();
    });
    // The streaming state reaches the placeholder, the steer row and the buttons, so the whole
    // card is refreshed instead of a single row.
    connect(model, &ChatViewModel::isStreamingChanged, this, &ChatComposer::refresh);
    connect(model, &ChatViewModel::runIdChanged, this, &ChatComposer::refresh);
    connect(model, &ChatViewModel::stopRequestedChanged, this, &ChatComposer::refresh);
    connect(model, &ChatViewModel::replyingToChanged, this, &ChatComposer::refreshReply);
    // The buttons follow the tray because isSendDisabled() asks the model's canSend() when nothing
    // is streaming.
    connect(model, &ChatViewModel::attachmentsChanged, this, [this] {
        refreshTray();
        refreshButtons();
    });
    connect(model, &ChatViewModel::queuedFollowUpChanged, this, &ChatComposer::refreshQueued);
    // The connections report later changes only; this call brings in the state the model has now
    // and hides the rows that do not apply.
    refresh();
}

// Only the field is deleted by hand. That also takes it out of the card's children, so QWidget's
// destructor does not delete it a second time.
ChatComposer::~ChatComposer()
{
    // The field goes while this is still a composer: losing the keyboard, it reports
    // through this composer's signal.
    delete m_text;
    m_text = nullptr;
}

// Picking a menu entry merely emits steerModeChosen; the mode and the button's title change when
// this is called.
void ChatComposer::setSteerMode(SteerMode mode)
{
    if (m_steerMode == mode)
        return;
    m_steerMode = mode;
    refreshSteer();
}

// While a reply streams, text alone counts: an input of two spaces keeps send disabled, and so
// does an attachment without text. Otherwise the model's canSend() decides.
bool ChatComposer::isSendDisabled(const ChatViewModel &vm)
{
    if (!vm.isStreaming())
        return !vm.canSend();
    return vm.input().trimmed().isEmpty();
}

bool ChatComposer::pasteImages(const QMimeData *mime)
{
    // No images means false, with nothing started, so the caller can treat the paste as something
    // else.
    const QList<QByteArray> images = ComposerPaste::readPasteboardImages(mime);
    if (images.isEmpty())
        return false;
    for (const QByteArray &image : images) {
        // The task holds the model and not the composer, so an image still gets attached if the
        // composer closes meanwhile. Nothing waits for the tasks: true means the images were
        // taken, not that they are already attached.
        std::shared_ptr<ChatViewModel> vm = m_vm;
        ChatTask::start([vm, image](CancelToken) -> QCoro::Task<> { co_await vm->addPastedImage(image); });
    }
    return true;
}

bool ChatComposer::pasteLargeText(const QString &text)
{
    // Text that UTF-8 cannot carry unchanged (a lone surrogate) is pasted as it is.
    if (!text.isValidUtf16())
        return false;
    const QByteArray bytes = text.toUtf8();
    // Named at the moment of the paste, before the task starts.
    const QString name = ComposerPaste::pastedTextFileName();
    std::shared_ptr<ChatViewModel> vm = m_vm;
    ChatTask::start([vm, bytes, name](CancelToken) -> QCoro::Task<> {
        co_await vm->addAttachment(bytes, name, QStringLiteral("text/plain"));
    });
    return true;
}

// Depends on the streaming state, so the refresh functions ask for it again instead of keeping it.
// A role named "Ada" gives "Message Ada…" between runs.
QString ChatComposer::placeholderText() const
{
    if (m_vm->isStreaming())
        return QStringLiteral("Add a direction while I work\u2026");
    return QStringLiteral("Message ") + m_vm->role().name + QStringLiteral("\u2026");
}

// buildSteerMenu() spells out the same two titles; change them together, or the button and its
// menu disagree.
QString ChatComposer::steerModeTitle() const
{
    return m_steerMode == SteerMode::queue ? QStringLiteral("Queue as follow-up") : QStringLiteral("Steer this task");
}

void ChatComposer::buildSteerMenu()
{
    auto *menu = new QMenu(m_steerMenu);
    menu->setObjectName(QStringLiteral("steerModeItems"));
    m_steerMenu->setMenu(menu);
    // The entries are made anew at each opening, so the check mark and the icon colours fit the
    // mode and palette of that moment. clear() deletes the previous actions, which belong to the
    // menu.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        const QColor text = palette().color(QPalette::WindowText);
        const bool steer = m_steerMode == SteerMode::steer;
        // The check mark replaces the entry's own symbol: in steer mode the entries show a check
        // mark and a clock, in queue mode an arrow and a check mark.
        menu->addAction(Theme::symbolIcon(steer ? QStringLiteral("checkmark") : QStringLiteral("arrow.turn.up.left"),
                                          text),
                        QStringLiteral("Steer this task"), this, [this] { emit steerModeChosen(SteerMode::steer); });
        menu->addAction(Theme::symbolIcon(!steer ? QStringLiteral("checkmark") : QStringLiteral("clock"), text),
                        QStringLiteral("Queue as follow-up"), this, [this] { emit steerModeChosen(SteerMode::queue); });
    });
}

// Brings the whole card up to date from the model. The input text is left out; inputChanged takes
// care of that.
void ChatComposer::refresh()
{
    m_text->setPlaceholder(placeholderText());
    refreshReply();
    refreshTray();
    refreshSteer();
    refreshQueued();
    refreshButtons();
}

void ChatComposer::keyPressEvent(QKeyEvent *event)
{
    // Escape steps back out of a reply; the field keeps the keyboard.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_vm->replyingTo()) {
        m_vm->setReplyingTo(std::nullopt);
        // Accepting stops the key from travelling on to the parent, where the same press could do
        // something else as well.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Three cases: the first reply creates the quote, a later one updates it, and no reply hides the
// banner while the quote stays for the next time.
void ChatComposer::refreshReply()
{
    const std::optional<ChatMessage> &target = m_vm->replyingTo();
    if (target && !m_replyQuote) {
        m_replyQuote = new ReplyQuote(ReplyReference{target->author, target->text}, m_vm->role().name, m_replyBanner);
        // In place of the stretch that kept the close button at the end.
        auto *row = static_cast<QHBoxLayout *>(m_replyBanner->layout());
        // takeAt() hands the layout item over, so it has to be deleted here. The quote takes index
        // 0 and the stretch factor of 1, which keeps the close button at the right edge.
        delete row->takeAt(0);
        row->insertWidget(0, m_replyQuote, 1);
    } else if (target) {
        m_replyQuote->setReference(ReplyReference{target->author, target->text}, m_vm->role().name);
    }
    m_replyBanner->setVisible(bool(target));
}

void ChatComposer::refreshTray()
{
    const QList<ChatViewModel::Attachment> &attachments = m_vm->attachments();
    // The list of keys carries the order of the chips; the hash gives the two callbacks below the
    // data for an id.
    QList<QUuid> keys;
    QHash<QUuid, ChatViewModel::Attachment> byId;
    for (const ChatViewModel::Attachment &att : attachments) {
        keys.append(att.id);
        byId.insert(att.id, att);
    }
    // A chip's callbacks hold the model weakly, so they do not keep it alive, and do nothing once
    // it is gone.
    std::weak_ptr<ChatViewModel> weak = m_vm;
    QPointer<ChatComposer> self(this);
    // Chips are matched by id: a new id gets a new chip, and a known one gets its current data
    // through setAttachment(). Both callbacks read byId by reference, which suits this call; what
    // a chip keeps is captured by value.
    m_chips->reconcile(
        keys,
        [&](const QUuid &id) -> QWidget * {
            return new AttachmentChip(
                byId.value(id),
                [weak, id] {
                    if (auto vm = weak.lock())
                        vm->removeAttachment(id);
                },
                [weak, id] {
                    if (auto vm = weak.lock())
                        vm->retryAttachment(id);
                },
                [weak, self, id] {
                    auto vm = weak.lock();
                    if (!vm || !self)
                        return;
                    // Looks the attachment up at click time, since its data may have changed after
                    // the chip was made. One that has been removed emits nothing.
                    for (const ChatViewModel::Attachment &att : vm->attachments()) {
                        if (att.id == id) {
                            emit self->attachmentOpenRequested(att);
                            // Leaves right after the signal, because a handler may change the list
                            // this loop walks through.
                            return;
                        }
                    }
                },
                m_tray);
        },
        [&](QWidget *widget, const QUuid &id) { static_cast<AttachmentChip *>(widget)->setAttachment(byId.value(id)); });
    const bool any = !attachments.isEmpty();
    m_trayScroll->setVisible(any);
    if (any) {
        // The tray takes the height of its tallest chip: hints of 40 and 52 give 52. Vertical
        // scroll bars are off, so a lower tray would cut chips off.
        int height = 0;
        for (const QUuid &id : keys)
            if (QWidget *chip = m_chips->widget(id))
                height = std::max(height, chip->sizeHint().height());
        m_trayScroll->setFixedHeight(height);
    }
}

// The capsule's width follows its text, so the layout is told to ask for the size again. The row
// needs both a running stream and a model that can steer.
void ChatComposer::refreshSteer()
{
    m_steerMenu->setText(steerModeTitle());
    m_steerMenu->updateGeometry();
    m_steerRow->setVisible(m_vm->isStreaming() && m_vm->canSteer());
}

// Works like refreshReply(): the chip is made once, then given new text, and hidden with its row
// when nothing is queued. Its cancel callback changes the model, whose signal leads back here.
void ChatComposer::refreshQueued()
{
    const std::optional<QString> &queued = m_vm->queuedFollowUp();
    if (queued && !m_queued) {
        m_queued = new QueuedFollowUpChip(
            *queued, [this] { m_vm->cancelQueuedFollowUp(); }, m_queuedRow);
        // Index 0 puts the chip before the stretch, which keeps it at the left.
        static_cast<QHBoxLayout *>(m_queuedRow->layout())->insertWidget(0, m_queued);
    } else if (queued) {
        m_queued->setText(*queued);
    }
    m_queuedRow->setVisible(bool(queued));
}

void ChatComposer::refreshButtons()
{
    m_text->setPlaceholder(placeholderText());
    m_stop->setVisible(m_vm->isStreaming());
    // Stop stays visible until the stream ends but cannot be pressed again once a stop has been
    // requested.
    m_stop->setEnabled(!m_vm->stopRequested());
    m_send->setEnabled(!isSendDisabled(*m_vm));
}
