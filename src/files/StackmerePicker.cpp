/*
 * Shows a dialog in which the user searches the stored files of one scope, ticks some and attaches
 * them. The model holds the search, the selection and the load state, and its changed signal leads
 * to refresh, which picks the page, fills the banner, rebuilds the rows and updates the Attach
 * button. rebuildRows flattens the model's sections into a list of rows, and the painted list
 * reads them back through the delegate callbacks and fileAt. Clicks and keys end in toggleRow or
 * attach, which change the model rather than the widgets. The constructor must create the widgets
 * and the load task before its first refresh, which uses them.
 */
#include "files/StackmerePicker.h"

#include "files/StackmereEmptyState.h"
#include "files/StackmereFileHelpers.h"
#include "files/StackmereVisibilityBadge.h"
#include "ui/BusyIndicator.h"
#include "ui/KeyboardFocus.h"
#include "ui/PaintedRowList.h"
#include "ui/WindowFit.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"
#include "ui/ViewTask.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>

using Theme::TextStyle;
using Model = StackmerePickerModel;

namespace {

constexpr int kHeaderHeight = 30;
constexpr int kRowMargin = 8;
// Shared by headers, file rows and the banner, so their contents line up at the same left edge.
constexpr int kSideMargin = 14;

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(127,127,127,60);"));
    return line;
}

// The parent must not be null: its pixel ratio decides how finely the symbol is rendered. The
// label is fixed to the symbol's size, so a layout cannot stretch it.
QLabel *symbolLabel(const QString &name, const QColor &color, TextStyle style, QWidget *parent)
{
    auto *label = new QLabel(parent);
    const int size = Theme::symbolSize(style);
    label->setPixmap(Symbols::pixmap(name, size, color, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

// A file row's key for its cached height: asked for every row at each layout, so
// a text the file holds rather than its id, which is put together at each call. Within
// a scope the storage id, else the storage key, tells files apart.
QString heightKey(const StackmereFile &file)
{
    if (file.fileId)
        return *file.fileId;
    return file.s3Key.value_or(QString());
}

// The heights of a file row's texts, measured once per sheet.
struct RowMetrics {
    int name = QFontMetrics(Theme::font(TextStyle::body)).height();
    // The extra 2 is the gap between name and subtitle. paintFile adds the same gap, so the two
    // must change together or the text no longer fits its row.
    int subtitle = QFontMetrics(Theme::font(TextStyle::caption2)).height() + 2;

    // The floor of 24 matches the icon column in paintFile. With a name 17 high and a subtitle of
    // 15, a row is 32 + 16 = 48; without the subtitle the 17 is raised to 24, giving 40.
    int fileRow(bool hasSubtitle) const { return std::max(name + (hasSubtitle ? subtitle : 0), 24) + 2 * kRowMargin; }
};

void paintHeader(QPainter &painter, const QRect &rect, const QString &title, const QPalette &pal)
{
    const QRect box = rect.adjusted(kSideMargin, 0, -kSideMargin, 0);
    painter.setFont(Theme::font(TextStyle::caption, QFont::DemiBold));
    painter.setPen(Theme::secondary(pal));
    painter.drawText(box.adjusted(0, 0, 0, -4), Qt::AlignLeft | Qt::AlignBottom, title);
}

// A file row: the tick, the file's icon, its name with the visibility badge after it,
// the subtitle below; dimmed when the file cannot be attached.
void paintFile(QPainter &painter, const QRect &rect, const StackmereFile &file, bool selected,
               const PaintedRowList::RowState &state, const QPalette &pal, qreal dpr)
{
    const QRect box = rect.adjusted(kSideMargin, 0, -kSideMargin, 0);
    painter.setRenderHint(QPainter::Antialiasing);
    // The same test decides here, in the delegate and in toggleRow, so a dimmed row is also one
    // that cannot be ticked.
    const bool attachable = Model::hasReference(file);
    if (!attachable)
        painter.setOpacity(0.5);
    if (attachable && (state.hovered || state.pressed)) {
        QPainterPath hover;
        // The highlight reaches 6 beyond the content box on both sides, which leaves 14 - 6 = 8
        // free at the row's edges.
        hover.addRoundedRect(QRectF(box).adjusted(-6, 1, 6, -1), 6, 6);
        painter.fillPath(hover, Theme::withOpacity(Theme::quaternary(pal), 0.5));
    }
    int x = box.left();
    const int cy = box.center().y();

    const int markSize = Theme::symbolSize(TextStyle::body);
    const QPixmap mark = selected
                             ? Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), markSize, Theme::tint(pal), dpr)
                             : Symbols::pixmap(QStringLiteral("circle"), markSize, Theme::secondary(pal), dpr);
    painter.drawPixmap(x, cy - markSize / 2, mark);
    x += markSize + 10;

    const int iconSize = Theme::symbolSize(TextStyle::title3);
    const QPixmap icon = Symbols::pixmap(fileIconName(file), iconSize, Theme::tint(pal), dpr);
    // The icon is centred in a column 24 wide, so names start at the same x whatever the icon's
    // size: an icon of 20 is moved right by 2.
    painter.drawPixmap(x + (24 - iconSize) / 2, cy - iconSize / 2, icon);
    x += 24 + 10;

    const QString subtitle = oneLine(Model::subtitle(file));
    const QFont nameFont = Theme::font(TextStyle::body);
    const QFont subFont = Theme::font(TextStyle::caption2);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics subMetrics(subFont);
    // This must add up like RowMetrics::fileRow, which set the row's height from the same fonts
    // and the same gap. The block is then centred on the row, so a name without a subtitle sits in
    // the middle.
    const int textHeight = nameMetrics.height() + (subtitle.isEmpty() ? 0 : subMetrics.height() + 2);
    int y = cy - textHeight / 2;
    const int textRight = box.right();

    // The badge after the name, drawn in what is left of the line.
    const std::optional<StackmereVisibilityBadge::Look> look = StackmereVisibilityBadge::lookFor(file);
    const QString badge = look ? look->text : QString();
    const QFont badgeFont = Theme::font(TextStyle::caption2, QFont::DemiBold);
    const int badgeWidth = badge.isEmpty() ? 0 : QFontMetrics(badgeFont).horizontalAdvance(badge) + 14;
    // The badge's width and a gap of 6 are taken off first, so a long name is shortened rather
    // than pushing the badge out. With 400 left on the line and a badge of 60, the name gets 400 -
    // 66 = 334. The lower bound of 0 keeps a very narrow row from giving a negative width.
    const int nameRoom = std::max(0, textRight - x - (badgeWidth ? badgeWidth + 6 : 0));
    // Cutting in the middle keeps the start of the name and its extension readable.
    const QString name = nameMetrics.elidedText(oneLine(displayName(file)), Qt::ElideMiddle, nameRoom);
    painter.setFont(nameFont);
    painter.setPen(pal.color(QPalette::Text));
    painter.drawText(QRect(x, y, nameRoom, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
    if (badgeWidth) {
        // Measured from the shortened name, not from the room it was given, so the badge follows
        // directly after short names.
        const int bx = x + nameMetrics.horizontalAdvance(name) + 6;
        const int bh = QFontMetrics(badgeFont).height() + 2;
        const QRectF capsule(bx, y + (nameMetrics.height() - bh) / 2.0, badgeWidth, bh);
        // A badge width above zero means there is a badge text, and so a look: the dereference
        // relies on the enclosing test.
        const QColor tone = look->tone == StackmereVisibilityBadge::Tone::accent ? Theme::tint(pal)
                                                                                 : Theme::secondary(pal);
        QPainterPath path;
        path.addRoundedRect(capsule, bh / 2.0, bh / 2.0);
        painter.fillPath(path, Theme::withOpacity(tone, 0.15));
        painter.setFont(badgeFont);
        painter.setPen(tone);
        painter.drawText(capsule, Qt::AlignCenter, badge);
    }
    y += nameMetrics.height() + 2;
    if (!subtitle.isEmpty()) {
        painter.setFont(subFont);
        painter.setPen(Theme::secondary(pal));
        const int room = std::max(0, textRight - x);
        painter.drawText(QRect(x, y, room, subMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         subMetrics.elidedText(subtitle, Qt::ElideRight, room));
    }
    // The current row, while the list has the keyboard.
    if (attachable && state.focused) {
        painter.setOpacity(1);
        QPainterPath ring;
        // The pen is 2 wide and centred on the path, so it reaches 1 outwards. The inset of 1.5
        // leaves the ring's outer edge half a unit inside the row, where it is not cut off.
        ring.addRoundedRect(QRectF(box).adjusted(-6, 1.5, 6, -1.5), 6, 6);
        painter.setPen(QPen(Theme::tint(pal), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(ring);
    }
}

}  // namespace

StackmerePicker::StackmerePicker(std::optional<QString> customerId, std::optional<QString> roleId,
                                 std::function<void(QList<StackmereFile>)> onStage, StackmereStore &store,
                                 QWidget *parent)
    : QDialog(parent)
    , m_model(new Model(std::move(customerId), std::move(roleId), std::move(onStage), store, this))
{
    setObjectName(QStringLiteral("stackmerePicker"));
    setWindowTitle(QStringLiteral("Attach from Stackmere"));
    setFixedSize(560, 520);
    const QPalette pal = palette();

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header: the title, a small spinner while a reload runs, and the search field.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(18, 12, 14, 12);
    header->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("Attach from Stackmere"), this);
    title->setFont(Theme::font(TextStyle::headline, QFont::DemiBold));
    header->addWidget(title);
    m_spinner = new BusyIndicator(BusyIndicator::ControlSize::small, QColor(), this);
    m_spinner->setObjectName(QStringLiteral("pickerSpinner"));
    header->addWidget(m_spinner);
    header->addStretch(1);
    auto *searchBox = new QFrame(this);
    searchBox->setObjectName(QStringLiteral("pickerSearchBox"));
    searchBox->setFixedWidth(220);
    const QColor fill = Theme::withOpacity(Theme::quaternary(pal), 0.5);
    // The rule names the frame by its object name, so the fill and the rounded corners do not
    // spread to the symbol and the field inside it.
    searchBox->setStyleSheet(QStringLiteral("#pickerSearchBox { background: rgba(%1,%2,%3,%4); border-radius: 7px; }")
                                 .arg(fill.red())
                                 .arg(fill.green())
                                 .arg(fill.blue())
                                 .arg(fill.alpha()));
    auto *searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(8, 4, 8, 4);
    searchRow->setSpacing(5);
    searchRow->addWidget(
        symbolLabel(QStringLiteral("magnifyingglass"), Theme::secondary(pal), TextStyle::callout, searchBox));
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName(QStringLiteral("pickerSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search"));
    m_search->setFrame(false);
    m_search->setStyleSheet(QStringLiteral("background: transparent;"));
    searchRow->addWidget(m_search, 1);
    header->addWidget(searchBox);
    root->addLayout(header);
    root->addWidget(divider(this));

    // Content.
    m_stack = new QStackedWidget(this);
    root->addWidget(m_stack, 1);
    m_selectTovrin
        = new StackmereEmptyState(QStringLiteral("Select a Tovrin"), QStringLiteral("person.crop.square"),
                                  QStringLiteral(
                                      "Files are stored per Tovrin. Pick one in the sidebar to attach its files."),
                                  {}, m_stack);
    m_selectTovrin->setObjectName(QStringLiteral("pickerSelectTovrin"));
    m_stack->addWidget(m_selectTovrin);

    m_loading = new QWidget(m_stack);
    m_loading->setObjectName(QStringLiteral("pickerLoading"));
    auto *loading = new QVBoxLayout(m_loading);
    loading->addStretch(1);
    loading->addWidget(new BusyIndicator(BusyIndicator::ControlSize::regular, QColor(), m_loading), 0, Qt::AlignHCenter);
    auto *loadingText = new QLabel(QStringLiteral("Loading files\u2026"), m_loading);
    loadingText->setFont(Theme::font(TextStyle::callout));
    Theme::setTextColor(loadingText, Theme::secondary(pal));
    loading->addWidget(loadingText, 0, Qt::AlignHCenter);
    loading->addStretch(1);
    m_stack->addWidget(m_loading);

    // Created without a text or a button; refresh fills both in once there is an error to show.
    m_loadError = new StackmereEmptyState(QStringLiteral("Couldn't load files"),
                                          QStringLiteral("exclamationmark.triangle"), std::nullopt, {}, m_stack);
    m_loadError->setObjectName(QStringLiteral("pickerLoadError"));
    m_stack->addWidget(m_loadError);

    m_noFiles = new StackmereEmptyState(
        QStringLiteral("No files"), QStringLiteral("tray"),
        QStringLiteral("Upload files in the Files window, or they'll appear here when your Tovrin saves them."), {},
        m_stack);
    m_noFiles->setObjectName(QStringLiteral("pickerNoFiles"));
    m_stack->addWidget(m_noFiles);

    m_listPage = new QWidget(m_stack);
    auto *listPage = new QVBoxLayout(m_listPage);
    listPage->setContentsMargins(0, 0, 0, 0);
    listPage->setSpacing(0);
    m_banner = new QWidget(m_listPage);
    m_banner->setObjectName(QStringLiteral("pickerBanner"));
    auto *banner = new QHBoxLayout(m_banner);
    banner->setContentsMargins(kSideMargin, 10, kSideMargin, 10);
    banner->setSpacing(8);
    banner->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                  Theme::systemColor(Theme::SystemColor::orange, pal), TextStyle::body, m_banner),
                      0, Qt::AlignTop);
    auto *bannerTexts = new QVBoxLayout;
    bannerTexts->setSpacing(2);
    auto *bannerTitle = new QLabel(QStringLiteral("Couldn't refresh files"), m_banner);
    bannerTitle->setFont(Theme::font(TextStyle::subheadline, QFont::DemiBold));
    bannerTexts->addWidget(bannerTitle);
    m_bannerText = new QLabel(m_banner);
    m_bannerText->setObjectName(QStringLiteral("pickerBannerText"));
    // Error texts are shown literally, so one that contains angle brackets is not read as markup.
    m_bannerText->setTextFormat(Qt::PlainText);
    m_bannerText->setWordWrap(true);
    m_bannerText->setFont(Theme::font(TextStyle::caption));
    Theme::setTextColor(m_bannerText, Theme::secondary(pal));
    bannerTexts->addWidget(m_bannerText);
    banner->addLayout(bannerTexts, 1);
    // A place of its own for the banner's button, so refreshErrorAction can clear it without
    // touching the texts. It needs its layout from the start, since the button is added through
    // it.
    m_bannerActionSlot = new QWidget(m_banner);
    auto *slotLayout = new QHBoxLayout(m_bannerActionSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    banner->addWidget(m_bannerActionSlot, 0, Qt::AlignTop);
    listPage->addWidget(m_banner);

    // The callbacks take a row number and look it up in m_shown at the time of the call, so they
    // follow each rebuild without being set again. A row for which fileAt returns null is painted
    // and named as a section header.
    PaintedRowList::Delegate delegate;
    delegate.count = [this] { return int(m_shown.size()); };
    delegate.key = [this](int row) {
        if (const StackmereFile *file = fileAt(row))
            return heightKey(*file);
        // m_headerKeys has one entry per section, not per row, so it is indexed by the section.
        // The leading '#' sets a header's key apart from a file whose id is the same as the title.
        return m_headerKeys.at(m_shown.at(size_t(row)).section);
    };
    // The metrics are captured by value and so measured once, when the callback is made. The width
    // goes unused because the texts are shortened to one line and never wrap.
    delegate.height = [this, metrics = RowMetrics()](int row, int) {
        const StackmereFile *file = fileAt(row);
        return file ? metrics.fileRow(!Model::subtitle(*file).isEmpty()) : kHeaderHeight;
    };
    // Most files have a size, so a subtitle: rows out of view stand at that height.
    delegate.estimate = [this, metrics = RowMetrics()](int row, int) {
        return rowKind(row) == Row::file ? metrics.fileRow(true) : kHeaderHeight;
    };
    // Whether a file is ticked is asked of the model at each paint, which is why a changed
    // selection needs only a repaint and no new rows.
    delegate.paint = [this](QPainter &painter, int row, const QRect &rect, const PaintedRowList::RowState &state) {
        if (const StackmereFile *file = fileAt(row))
            paintFile(painter, rect, *file, m_model->isSelected(*file), state, m_list->palette(),
                      m_list->devicePixelRatioF());
        else
            paintHeader(painter, rect, m_sections.at(m_shown.at(size_t(row)).section).title, m_list->palette());
    };
    delegate.text = [this](int row) {
        const StackmereFile *file = fileAt(row);
        return file ? oneLine(displayName(*file)) : m_sections.at(m_shown.at(size_t(row)).section).title;
    };
    // Headers and files without a reference have no tick state at all, which differs from being
    // unticked.
    delegate.checked = [this](int row) -> std::optional<bool> {
        const StackmereFile *file = fileAt(row);
        if (!file || !Model::hasReference(*file))
            return std::nullopt;
        return m_model->isSelected(*file);
    };
    delegate.enabled = [this](int row) {
        const StackmereFile *file = fileAt(row);
        return file && Model::hasReference(*file);
    };
    // paintFile draws the hover highlight and the focus ring itself.
    delegate.paintsStates = true;

    m_scroll = new QScrollArea(m_listPage);
    m_scroll->setObjectName(QStringLiteral("pickerScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The keyboard focus belongs to the list inside, so the scroll area must not be a stop of its
    // own on the way there.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_list = new PaintedRowList(delegate, true);
    m_list->setObjectName(QStringLiteral("pickerList"));
    m_list->unsetCursor();
    // The scroll area sizes its widget by height-for-width only when the policy says so.
    QSizePolicy policy = m_list->sizePolicy();
    policy.setHeightForWidth(true);
    m_list->setSizePolicy(policy);
    m_list->setAccessibleName(QStringLiteral("Files"));
    // The dialog sees the list's events first, which lets eventFilter take Return before the list
    // can handle it as a key of its own.
    m_list->installEventFilter(this);
    m_scroll->setWidget(m_list);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    listPage->addWidget(m_scroll, 1);
    m_stack->addWidget(m_listPage);
    connect(m_list, &PaintedRowList::activated, this, &StackmerePicker::toggleRow);

    root->addWidget(divider(this));

    // Footer.
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(18, 10, 14, 12);
    footer->setSpacing(8);
    footer->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("pickerCancelButton"));
    // An auto-default button becomes the dialog's default while it has the focus. Turning that off
    // keeps Attach the default even when the user tabs to Cancel.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(m_cancel);
    m_attach = new QPushButton(QStringLiteral("Attach"), this);
    m_attach->setObjectName(QStringLiteral("pickerAttachButton"));
    m_attach->setDefault(true);
    connect(m_attach, &QPushButton::clicked, this, &StackmerePicker::attach);
    footer->addWidget(m_attach);
    root->addLayout(footer);

    // Typing goes to the model alone; the dialog reads the filtered files back from it in
    // rebuildRows.
    connect(m_search, &QLineEdit::textChanged, m_model, &Model::setSearch);
    connect(m_model, &Model::changed, this, &StackmerePicker::refresh);

    // The sheet's load: again whenever the scope changes, cancelled with the sheet.
    QPointer<Model> model = m_model;
    // The task holds the model through a guarded pointer, so a load that starts after the model is
    // gone does nothing. It has to exist before the refresh below, which gives it its key.
    m_load = new ViewTask(this, [model](CancelToken) -> QCoro::Task<> {
        if (model)
            co_await model->load();
    });
    refresh();
    m_search->setAccessibleName(QStringLiteral("Search"));
    // Tab goes from the search field to the list, then to Cancel and Attach.
    KeyboardFocus::useReadingOrder(this);
    m_search->setFocus();
}

void StackmerePicker::showEvent(QShowEvent *event)
{
    // The base class handles the event first; the fit is repeated at each show, since the dialog
    // may appear on a screen of another size.
    QDialog::showEvent(event);
    WindowFit::fitToScreen(this);
}

bool StackmerePicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Return is the attach button's here too (see keyPressEvent); Space ticks.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Passed straight to the dialog's handler and then swallowed, so one press of Return
            // attaches and does not also reach the list.
            keyPressEvent(key);
            return true;
        }
        if (key->key() == Qt::Key_Select && key->modifiers() == Qt::NoModifier) {
            // With no row in focus the number matches no file, and toggleRow ignores it.
            toggleRow(m_list->focusedRow());
            return true;
        }
    } else if (watched == m_list && event->type() == QEvent::ToolTip) {
        // A file's whole name, however its row elides it.
        auto *help = static_cast<QHelpEvent *>(event);
        // The event was sent to the list, so its position is already in the list's coordinates and
        // needs no scroll offset. Over a header or below the last row there is no file, and a tip
        // left from another row is hidden.
        const StackmereFile *file = fileAt(m_list->rowAt(help->pos().y()));
        if (file)
            QToolTip::showText(help->globalPos(), displayName(*file), m_list);
        else
            QToolTip::hideText();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

StackmerePicker::~StackmerePicker()
{
    // Cancelled here because the body of the destructor runs before the base class deletes the
    // child objects, so the load is told to stop while they still exist.
    m_load->cancel();
}

void StackmerePicker::keyPressEvent(QKeyEvent *event)
{
    // Return is the attach button's, whoever has the focus; with nothing selected it
    // does nothing.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Attaching closes the dialog, so the button's own condition is tested here as well. The
        // event is accepted either way, so it goes no further when nothing is attached. Other
        // keys, such as Escape, keep the behaviour of QDialog.
        if (m_model->attachEnabled())
            attach();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Brings the widgets in line with the model and can run at any time after construction. It
// compares the errors with those last shown, so that a refresh for another reason, such as a tick,
// leaves the existing buttons in place.
void StackmerePicker::refresh()
{
    const std::optional<StackmereScope> scope = m_model->scope();
    // The key stands for the scope, and an empty one means there is none to load.
    m_load->setKey(scope ? QVariant(StackmereStore::scopeKey(*scope)) : QVariant());

    const StackmereStore::ScopeState state = m_model->scopeState();
    // Both conditions are needed: during a scope's first load nothing has loaded yet, and the
    // header spinner stays hidden.
    m_spinner->setVisible(state.isLoading && state.hasLoaded());

    switch (m_model->content()) {
    case Model::Content::selectTovrin:
        m_stack->setCurrentWidget(m_selectTovrin);
        break;
    case Model::Content::loading:
        m_stack->setCurrentWidget(m_loading);
        break;
    case Model::Content::loadError:
        // The page is filled only when the error differs from the one it shows. Filling it every
        // time would replace the button under the user's pointer or focus.
        if (m_shownLoadError != state.error) {
            m_shownLoadError = state.error;
            QList<QWidget *> actions;
            // The model must report this page only together with an error, since the error is
            // dereferenced here and for the description below.
            const Model::ErrorAction action = Model::errorActions(*state.error);
            if (action != Model::ErrorAction::none) {
                auto *button = new QPushButton(action == Model::ErrorAction::signIn ? QStringLiteral("Sign In")
                                                                                    : QStringLiteral("Try Again"));
                button->setObjectName(QStringLiteral("pickerErrorAction"));
                button->setAutoDefault(false);
                connect(button, &QPushButton::clicked, m_model, [this, action] { m_model->performErrorAction(action); });
                actions.append(button);
            }
            m_loadError->setContent(QStringLiteral("Couldn't load files"), QStringLiteral("exclamationmark.triangle"),
                                    state.error->errorDescription(), actions);
        }
        m_stack->setCurrentWidget(m_loadError);
        break;
    case Model::Content::noFiles:
        m_stack->setCurrentWidget(m_noFiles);
        break;
    case Model::Content::list:
        m_stack->setCurrentWidget(m_listPage);
        break;
    }
    // Forgotten once another page is up, so the same error coming back later fills the page again.
    if (m_model->content() != Model::Content::loadError)
        m_shownLoadError.reset();

    const std::optional<StackmereError> bannerError = m_model->bannerError();
    m_banner->setVisible(bannerError.has_value());
    // An error that goes away is a change as well: the text is emptied and the button removed,
    // while the banner itself is already hidden.
    if (bannerError != m_shownBannerError) {
        m_shownBannerError = bannerError;
        m_bannerText->setText(bannerError ? bannerError->errorDescription().value_or(QString()) : QString());
        refreshErrorAction(m_bannerActionSlot, bannerError);
    }
    // Called for the other pages too, where it empties the rows, so the list does not keep files
    // from an earlier scope.
    rebuildRows();

    m_attach->setText(m_model->attachTitle());
    m_attach->setEnabled(m_model->attachEnabled());
}

void StackmerePicker::refreshErrorAction(QWidget *slot, const std::optional<StackmereError> &error)
{
    // Deleted later rather than at once, so a button whose click led here outlives its own
    // handler. Only direct children are taken, since deleting a button also deletes what is inside
    // it.
    for (QWidget *old : slot->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        old->deleteLater();
    if (!error)
        return;
    const Model::ErrorAction action = Model::errorActions(*error);
    if (action == Model::ErrorAction::none)
        return;
    auto *button = new QPushButton(action == Model::ErrorAction::signIn ? QStringLiteral("Sign In")
                                                                        : QStringLiteral("Try Again"),
                                   slot);
    button->setObjectName(QStringLiteral("pickerErrorAction"));
    button->setAutoDefault(false);
    // The action is captured by value, so a click does what this button's title says even if the
    // error has changed since.
    connect(button, &QPushButton::clicked, m_model, [this, action] { m_model->performErrorAction(action); });
    slot->layout()->addWidget(button);
}

StackmerePicker::Row StackmerePicker::rowKind(int row) const
{
    // A file index of -1 marks a header. A row out of range also counts as a header, so code that
    // needs a real row should ask fileAt, which returns null for both.
    return row >= 0 && size_t(row) < m_shown.size() && m_shown[size_t(row)].file >= 0 ? Row::file : Row::header;
}

const StackmereFile *StackmerePicker::fileAt(int row) const
{
    if (row < 0 || size_t(row) >= m_shown.size())
        return nullptr;
    const Shown &shown = m_shown[size_t(row)];
    // The pointer leads into m_sections and is valid only until rebuildRows replaces them. Callers
    // use it at once and do not store it.
    return shown.file >= 0 ? &m_sections.at(shown.section).files.at(shown.file) : nullptr;
}

void StackmerePicker::rebuildRows()
{
    const bool listShown = m_model->content() == Model::Content::list;
    // The other pages count as having no files, so leaving the list clears it and coming back
    // builds it again.
    const QList<StackmereFile> files = listShown ? m_model->scopeState().files : QList<StackmereFile>();
    // The same files under the same search (a file ticked, another scope refreshed):
    // the rows stay, only the ticks are drawn again.
    const bool filesChanged = files != m_shownFiles;
    // All three must be unchanged to keep the rows: the page, the files and the search. Ticking a
    // file alters none of them, so the scroll position and the measured heights survive it.
    if (listShown == m_shownList && !filesChanged && m_model->search() == m_shownSearch) {
        m_list->update();
        return;
    }
    m_shownList = listShown;
    m_shownFiles = files;
    m_shownSearch = m_model->search();
    m_sections = listShown ? Model::sectionsOf(m_model->filteredFiles()) : QList<Model::Section>();
    m_shown.clear();
    m_headerKeys.clear();
    // Each section adds its header and then its files. Two sections with 2 and 1 files give
    // (0,-1), (0,0), (0,1), (1,-1), (1,0): five rows but two header keys.
    for (int s = 0; s < m_sections.size(); ++s) {
        m_shown.push_back({s, -1});
        m_headerKeys.append(QLatin1Char('#') + m_sections[s].title);
        for (int f = 0; f < m_sections[s].files.size(); ++f)
            m_shown.push_back({s, f});
    }
    // A file's subtitle, and so its height, may change with a new list of the scope;
    // a search keeps every height it had.
    if (filesChanged)
        m_list->invalidateAll();
    else
        m_list->reload();
}

void StackmerePicker::toggleRow(int row)
{
    const StackmereFile *file = fileAt(row);
    // Repeated here because the key filter calls this directly, without asking the delegate
    // whether the row is enabled.
    if (!file || !Model::hasReference(*file))
        return;
    // The model gets a copy because a refresh caused by the toggle may replace the sections that
    // the pointer leads into. For the same reason the pointer must not be used after this call.
    m_model->toggle(StackmereFile(*file));
    // Screen readers hear the tick change.
    QAccessible::State changed;
    // This flag says which state changed, not its new value, so it is true for unticking as well.
    // A screen reader then asks for the present state of the child named below.
    changed.checked = true;
    QAccessibleStateChangeEvent event(m_list, changed);
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
}

void StackmerePicker::attach()
{
    if (!m_model->attachEnabled())
        return;
    // The selection is handed over before accept ends the dialog, so the model has done its part
    // by the time whoever waits for the dialog's result goes on.
    m_model->attachSelected();
    accept();
}
