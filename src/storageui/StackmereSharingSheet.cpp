/*
 * The dialog for seeing and changing who may open one file. All state lives in a shared model:
 * controls call its setters or start an update, the model signals a change, and refresh() redraws
 * the sheet from it, so no widget is the source of truth. Revoking takes an extra step, in which
 * the grant is first put up for confirmation and only the alert's button starts the update.
 * Handlers made for alerts, rows and tasks hold the model weakly, so they do not keep it alive
 * themselves.
 */
#include "storageui/StackmereSharingSheet.h"

#include "base/Notices.h"
#include "ui/ElidedLabel.h"
#include "files/StackmereEmptyState.h"
#include "files/StackmereFailureAlert.h"
#include "files/StackmereFileHelpers.h"
#include "ui/AlertBinding.h"
#include "ui/BusyIndicator.h"
#include "ui/Glass.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"
#include "ui/ViewTask.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using Theme::TextStyle;
using Model = StackmereSharingSheetModel;

namespace {

// The pixmap is rendered for the parent's pixel ratio to stay sharp on dense screens; without a
// parent the ratio is 1.
QLabel *symbolLabel(const QString &name, const QColor &color, TextStyle style, QWidget *parent)
{
    auto *label = new QLabel(parent);
    const int size = Theme::symbolSize(style);
    label->setPixmap(Symbols::pixmap(name, size, color, parent ? parent->devicePixelRatioF() : 1.0));
    label->setFixedSize(size, size);
    return label;
}

// Plain text is forced because QLabel would otherwise guess the format and could render a text
// with tags in it as markup. An invalid colour, the default, leaves the label's own colour.
QLabel *textLabel(const QString &text, TextStyle style, QWidget *parent, const QColor &color = QColor(),
                  QFont::Weight weight = QFont::Normal)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(style, weight));
    label->setWordWrap(true);
    if (color.isValid())
        Theme::setTextColor(label, color);
    return label;
}

// The parent must not be null, as its palette gives the colour.
QWidget *sectionHeader(const QString &text, QWidget *parent)
{
    return textLabel(text, TextStyle::caption, parent, Theme::secondary(parent->palette()), QFont::DemiBold);
}

// A small capsule: the "Revoked" badge.
class Capsule : public QLabel {
public:
    Capsule(const QString &text, QWidget *parent)
        : QLabel(text, parent)
    {
        setFont(Theme::font(TextStyle::caption2, QFont::DemiBold));
        setAlignment(Qt::AlignCenter);
        // Side margins of 7 keep the text clear of the rounded ends.
        setContentsMargins(7, 1, 7, 1);
        Theme::setTextColor(this, Theme::secondary(palette()));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        QPainterPath capsule;
        // A radius of half the height makes the ends full half circles: 8 for a badge 16 high.
        capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.fillPath(capsule, Theme::withOpacity(Theme::secondary(palette()), 0.14));
        // Ended by hand because QLabel opens its own painter on the same widget, and only one may
        // be active at a time. The background has to come first, under the text.
        painter.end();
        QLabel::paintEvent(event);
    }
};

}  // namespace

// Builds every widget once, wires the controls and alerts to the model and draws the first state.
// Afterwards only the grant rows, the error buttons and the teammate entries are made anew;
// everything else is shown, hidden or given new text.
StackmereSharingSheet::StackmereSharingSheet(StackmereFile file, StackmereScope scope, std::function<void()> onChanged,
                                             APIClient *api, QWidget *parent)
    : QDialog(parent)
    , m_model(Model::make(std::move(file), std::move(scope), std::move(onChanged), api))
{
    setObjectName(QStringLiteral("sharingSheet"));
    setWindowTitle(QStringLiteral("Share"));
    setFixedSize(520, 540);
    const QPalette pal = palette();

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header: the title, a spinner while a reload runs, and "Done".
    auto *header = new QHBoxLayout;
    header->setContentsMargins(18, 12, 14, 12);
    header->setSpacing(8);
    header->addWidget(textLabel(QStringLiteral("Share"), TextStyle::headline, this, QColor(), QFont::DemiBold));
    m_headerSpinner = new BusyIndicator(BusyIndicator::ControlSize::small, QColor(), this);
    header->addWidget(m_headerSpinner);
    header->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("sharingDoneButton"));
    // Return triggers this button, so the default action closes the sheet and does not share
    // anything.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    root->addLayout(header);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(127,127,127,60);"));
    root->addWidget(divider);

    // The pages are added as loading (0), error (1) and form (2). refresh() reaches the form by
    // its index, since the page is the scroll area around m_form, so a new page belongs at the
    // end.
    m_stack = new QStackedWidget(this);
    root->addWidget(m_stack, 1);

    m_loadingPage = new QWidget(m_stack);
    m_loadingPage->setObjectName(QStringLiteral("sharingLoading"));
    auto *loading = new QVBoxLayout(m_loadingPage);
    loading->addStretch(1);
    loading->addWidget(new BusyIndicator(BusyIndicator::ControlSize::regular, QColor(), m_loadingPage), 0,
                       Qt::AlignHCenter);
    auto *loadingText = textLabel(QStringLiteral("Loading sharing\u2026"), TextStyle::callout, m_loadingPage,
                                  Theme::secondary(pal));
    loadingText->setAlignment(Qt::AlignHCenter);
    loading->addWidget(loadingText);
    loading->addStretch(1);
    m_stack->addWidget(m_loadingPage);

    // Created without a description or a button; refresh() fills both in once there is an error to
    // show.
    m_errorPage = new StackmereEmptyState(QStringLiteral("Couldn't load sharing"),
                                          QStringLiteral("exclamationmark.triangle"), std::nullopt, {}, m_stack);
    m_errorPage->setObjectName(QStringLiteral("sharingLoadError"));
    m_stack->addWidget(m_errorPage);

    auto *scroll = new QScrollArea(m_stack);
    // Lets the form take the width of the viewport, so that texts wrap; with the horizontal bar
    // off, anything wider would be cut.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_form = new QWidget(scroll);
    m_form->setObjectName(QStringLiteral("sharingForm"));
    scroll->setWidget(m_form);
    m_stack->addWidget(scroll);
    auto *form = new QVBoxLayout(m_form);
    form->setContentsMargins(18, 16, 18, 16);
    form->setSpacing(8);

    // 1. The file.
    auto *fileBox = new GlassPanel(10, m_form);
    auto *fileRow = new QHBoxLayout(fileBox);
    fileRow->setContentsMargins(12, 10, 12, 10);
    fileRow->setSpacing(10);
    fileRow->addWidget(symbolLabel(QStringLiteral("doc"), Theme::tint(pal), TextStyle::title3, fileBox));
    auto *fileTexts = new QVBoxLayout;
    fileTexts->setSpacing(1);
    m_fileName = new ElidedLabel(fileBox);
    m_fileName->setFont(Theme::font(TextStyle::subheadline));
    m_fileName->setElideMode(Qt::ElideMiddle);
    fileTexts->addWidget(m_fileName);
    m_fileLocation = new ElidedLabel(fileBox);
    m_fileLocation->setFont(Theme::font(TextStyle::caption2));
    m_fileLocation->setColor(Theme::secondary(pal));
    fileTexts->addWidget(m_fileLocation);
    fileRow->addLayout(fileTexts, 1);
    form->addWidget(fileBox);

    // 2. The conflict banner.
    const QColor orange = Theme::systemColor(Theme::SystemColor::orange, pal);
    m_conflict = new QWidget(m_form);
    m_conflict->setObjectName(QStringLiteral("sharingConflictBanner"));
    auto *conflict = new QHBoxLayout(m_conflict);
    conflict->setContentsMargins(4, 4, 4, 0);
    conflict->setSpacing(6);
    conflict->addWidget(
        symbolLabel(QStringLiteral("arrow.triangle.2.circlepath"), orange, TextStyle::footnote, m_conflict));
    conflict->addWidget(textLabel(QStringLiteral("Sharing changed \u2014 review and try again"), TextStyle::footnote,
                                  m_conflict, orange),
                        1);
    form->addWidget(m_conflict);

    // 3. A failed reload after a good one.
    m_refreshError = new QWidget(m_form);
    m_refreshError->setObjectName(QStringLiteral("sharingRefreshError"));
    auto *refreshError = new QVBoxLayout(m_refreshError);
    refreshError->setContentsMargins(4, 4, 4, 0);
    refreshError->setSpacing(6);
    m_refreshErrorText = textLabel(QString(), TextStyle::footnote, m_refreshError, orange);
    refreshError->addWidget(m_refreshErrorText);
    // Holds the button that fits the current error. The stretch stays in the layout for good, and
    // buttons are inserted before it, which keeps them at the left.
    m_refreshErrorActionSlot = new QWidget(m_refreshError);
    auto *slotRow = new QHBoxLayout(m_refreshErrorActionSlot);
    slotRow->setContentsMargins(0, 0, 0, 0);
    slotRow->addStretch(1);
    refreshError->addWidget(m_refreshErrorActionSlot);
    form->addWidget(m_refreshError);

    // 4. Who has access.
    form->addSpacing(6);
    form->addWidget(sectionHeader(QStringLiteral("Who has access"), m_form));
    auto *accessBox = new GlassPanel(10, m_form);
    auto *access = new QVBoxLayout(accessBox);
    access->setContentsMargins(12, 10, 12, 10);
    access->setSpacing(10);
    auto *owner = new QHBoxLayout;
    owner->setSpacing(10);
    owner->addWidget(symbolLabel(QStringLiteral("person.crop.circle.badge.checkmark"), Theme::tint(pal),
                                 TextStyle::title3, accessBox));
    owner->addWidget(textLabel(QStringLiteral("You (owner)"), TextStyle::subheadline, accessBox), 1);
    access->addLayout(owner);
    m_onlyYou = textLabel(QStringLiteral("Only you can open this file."), TextStyle::footnote, accessBox,
                          Theme::secondary(pal));
    m_onlyYou->setObjectName(QStringLiteral("sharingOnlyYou"));
    access->addWidget(m_onlyYou);
    // Empty here; rebuildGrants() fills it. It lies inside the access box, so rows added to it
    // become children of that box.
    m_grantList = new QVBoxLayout;
    m_grantList->setSpacing(10);
    access->addLayout(m_grantList);
    form->addWidget(accessBox);

    // 5. Add teammate.
    form->addSpacing(6);
    form->addWidget(sectionHeader(QStringLiteral("Add teammate"), m_form));
    auto *addBox = new GlassPanel(10, m_form);
    auto *add = new QVBoxLayout(addBox);
    add->setContentsMargins(12, 10, 12, 10);
    add->setSpacing(10);
    // One widget around all controls of this section, so that they can be hidden together when
    // there is nobody left to add and m_noEligible takes their place.
    m_addControls = new QWidget(addBox);
    auto *controls = new QVBoxLayout(m_addControls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(10);
    auto *pickRow = new QHBoxLayout;
    pickRow->addWidget(textLabel(QStringLiteral("Teammate"), TextStyle::subheadline, m_addControls));
    pickRow->addStretch(1);
    m_teammates = new QComboBox(m_addControls);
    m_teammates->setObjectName(QStringLiteral("sharingTeammatePicker"));
    m_teammates->setMinimumWidth(220);
    // The box keeps its width whatever it lists; adjusting to the contents would let one long name
    // push the row wider than the sheet.
    m_teammates->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    pickRow->addWidget(m_teammates);
    controls->addLayout(pickRow);
    auto *accessRow = new QHBoxLayout;
    accessRow->addWidget(textLabel(QStringLiteral("Access"), TextStyle::subheadline, m_addControls));
    accessRow->addStretch(1);
    auto *group = new QButtonGroup(m_addControls);
    // Checking one of the two buttons unchecks the other, so together they act as a switch.
    group->setExclusive(true);
    m_viewButton = new QPushButton(QStringLiteral("View"), m_addControls);
    m_viewButton->setObjectName(QStringLiteral("sharingViewButton"));
    m_editButton = new QPushButton(QStringLiteral("Edit"), m_addControls);
    m_editButton->setObjectName(QStringLiteral("sharingEditButton"));
    for (QPushButton *segment : {m_viewButton, m_editButton}) {
        segment->setCheckable(true);
        segment->setMinimumWidth(64);
        group->addButton(segment);
    }
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    segments->addWidget(m_viewButton);
    segments->addWidget(m_editButton);
    accessRow->addLayout(segments);
    controls->addLayout(accessRow);
    auto *shareRow = new QHBoxLayout;
    shareRow->addStretch(1);
    m_shareSpinner = new BusyIndicator(BusyIndicator::ControlSize::small, QColor(), m_addControls);
    shareRow->addWidget(m_shareSpinner);
    m_shareButton = new QPushButton(QStringLiteral("Share"), m_addControls);
    m_shareButton->setObjectName(QStringLiteral("sharingShareButton"));
    shareRow->addWidget(m_shareButton);
    controls->addLayout(shareRow);
    add->addWidget(m_addControls);
    m_noEligible = textLabel(QString(), TextStyle::footnote, addBox, Theme::secondary(pal));
    m_noEligible->setObjectName(QStringLiteral("sharingNoEligible"));
    add->addWidget(m_noEligible);
    form->addWidget(addBox);
    auto *footer = textLabel(QStringLiteral("Sharing gives access to this file only, not to the Tovrin. Edit lets a "
                                            "teammate update the file; only you can delete it, manage access, or "
                                            "create external links."),
                             TextStyle::caption, m_form, Theme::secondary(pal));
    footer->setContentsMargins(4, 0, 4, 0);
    form->addWidget(footer);
    form->addStretch(1);

    // Controls write the model; the model redraws the sheet.
    connect(m_teammates, &QComboBox::activated, this,
            [this](int index) { m_model->setRecipientId(m_teammates->itemData(index).toString()); });
    // clicked comes from the user only, whereas toggled would also fire when refresh() sets the
    // buttons from the model and would send the value back to it. The teammate box uses activated
    // for the same reason.
    connect(m_viewButton, &QPushButton::clicked, this, [this] { m_model->setNewPermission(Model::viewer); });
    connect(m_editButton, &QPushButton::clicked, this, [this] { m_model->setNewPermission(Model::editor); });
    // Recipient and permission are read from the model at the click, not captured now, so the
    // update gets what the sheet shows at that moment.
    connect(m_shareButton, &QPushButton::clicked, this,
            [this] { m_model->startUpdate(m_model->recipientId(), m_model->newPermission()); });

    // The failure stays in the model: the alert reads it there and clears it there, and its last
    // callback starts a new load.
    m_alert = stackmereFailureAlert(
        this, [this] { return m_model->failure(); }, [this] { m_model->setFailure(std::nullopt); },
        [this] { m_model->startLoad(); });
    // Bound to the grant awaiting confirmation: the first function tells whether there is one, the
    // second drops it, the third builds the texts and buttons from it.
    m_revokeAlert = new AlertBinding(
        this, [this] { return m_model->confirmRevoke().has_value(); },
        [this] { m_model->setConfirmRevoke(std::nullopt); },
        [this] {
            AlertBinding::Content content;
            content.title = QStringLiteral("Revoke access?");
            if (const std::optional<SMGrant> grant = m_model->confirmRevoke()) {
                content.text = Model::revokeMessage(*grant);
                // The handler gets the user id by value, because the grant awaiting confirmation
                // may already have been cleared when the button's action runs.
                const std::weak_ptr<Model> weak = m_model;
                const QString userId = grant->userId;
                // Revoking is an update like any other, with revoked as the new permission, so it
                // shares the busy state and the failure handling of a change from view to edit.
                content.buttons.append({QStringLiteral("Revoke"), QMessageBox::DestructiveRole, [weak, userId] {
                                            if (const auto model = weak.lock())
                                                model->startUpdate(userId, Model::revoked);
                                        }});
            }
            // Added outside the condition, so the alert can be closed even if the grant is gone by
            // the time the content is built.
            content.buttons.append({QStringLiteral("Cancel"), QMessageBox::RejectRole, {}});
            return content;
        },
        this);
    connect(m_model.get(), &Model::changed, this, &StackmereSharingSheet::refresh);
    // Failures and confirmations have signals of their own, so the alerts are synchronized without
    // a redraw of the sheet.
    connect(m_model.get(), &Model::failureChanged, m_alert, &StackmereFailureAlert::sync);
    connect(m_model.get(), &Model::confirmRevokeChanged, m_revokeAlert, &AlertBinding::sync);

    // The one load of a presentation, when the sheet is shown; cancelled with it.
    const std::weak_ptr<Model> weak = m_model;
    m_firstLoad = new ViewTask(this, [weak](CancelToken token) -> QCoro::Task<> {
        // The strong reference lives in the coroutine's frame, so the model survives until load()
        // has returned even if the sheet goes first. If the model is already gone, the task ends
        // at once.
        const std::shared_ptr<Model> model = weak.lock();
        if (model)
            co_await model->load(token);
    });
    m_firstLoad->setKey(1);
    // Draws the starting state; without this call the pages would keep their construction defaults
    // until the first change signal.
    refresh();
}

// QObject drops connections by itself only after this class's members are gone. Cutting them here
// keeps a late signal from running refresh() or an alert on a sheet that is half destroyed.
StackmereSharingSheet::~StackmereSharingSheet()
{
    m_firstLoad->cancel();
    // The model may outlive the sheet (a change still running): it no longer draws here.
    m_model->disconnect(this);
    // The alerts are receivers in their own right, so disconnecting the sheet does not cover them.
    m_model->disconnect(m_alert);
    m_model->disconnect(m_revokeAlert);
}

QWidget *StackmereSharingSheet::revokeConfirmation() const
{
    return m_revokeAlert->box();
}

// Returns null when the error has no action a user could take, so callers must test the result.
// Signing in is announced through the shared notices and needs no model; trying again starts a
// load if the model still exists.
QWidget *StackmereSharingSheet::errorActionButton(const StackmereError &error, QWidget *parent)
{
    const Model::ErrorAction action = Model::errorActions(error);
    if (action == Model::ErrorAction::none)
        return nullptr;
    auto *button = new QPushButton(action == Model::ErrorAction::signIn ? QStringLiteral("Sign In")
                                                                        : QStringLiteral("Try Again"),
                                   parent);
    button->setObjectName(QStringLiteral("sharingErrorAction"));
    const std::weak_ptr<Model> weak = m_model;
    // With the sheet as context, the connection ends with the sheet even if the button were to
    // live longer.
    connect(button, &QPushButton::clicked, this, [action, weak] {
        if (action == Model::ErrorAction::signIn) {
            Notices::shared().postUnauthorized();
        } else if (const auto model = weak.lock()) {
            model->startLoad();
        }
    });
    return button;
}

// Chooses the page from what the model has. Without sharing data, loading goes before an error,
// and either one takes the whole page. Once there is data the form stays: a reload then shows only
// in the header spinner, and a failed reload only in the line above the lists.
void StackmereSharingSheet::refresh()
{
    const Model &model = *m_model;
    m_headerSpinner->setVisible(model.loading() && model.sharing());

    if (model.loading() && !model.sharing()) {
        m_stack->setCurrentWidget(m_loadingPage);
        // The form is left as it was, since it is not the page on screen; the next refresh() that
        // reaches it brings it up to date.
        return;
    }
    if (model.loadError() && !model.sharing()) {
        // refresh() runs at every change of the model. Comparing with the error drawn last leaves
        // the existing button alone while the error is the same, instead of replacing it under the
        // pointer.
        if (m_shownActionError != model.loadError()) {
            QList<QWidget *> actions;
            if (QWidget *button = errorActionButton(*model.loadError(), m_errorPage))
                actions.append(button);
            m_errorPage->setContent(QStringLiteral("Couldn't load sharing"), QStringLiteral("exclamationmark.triangle"),
                                    model.loadError()->errorDescription(), actions);
            m_shownActionError = model.loadError();
        }
        m_stack->setCurrentWidget(m_errorPage);
        return;
    }
    // Also reached before any load has begun, when there is no data, no error and nothing loading;
    // the form then shows no grants.
    m_stack->setCurrentWidget(m_stack->widget(2));

    m_fileName->setText(model.fileName());
    const std::optional<QString> location = model.file().locationLabel();
    m_fileLocation->setText(location.value_or(QString()));
    // Hidden when absent, so that an empty label does not take up a line under the name.
    m_fileLocation->setVisible(location.has_value());
    m_conflict->setVisible(model.conflictBanner());

    // Both must hold: the earlier data is still good enough to show, and the error explains why it
    // may be out of date.
    const bool refreshFailed = model.loadError() && model.sharing();
    m_refreshError->setVisible(refreshFailed);
    if (refreshFailed) {
        m_refreshErrorText->setText(
            model.loadError()->errorDescription().value_or(QStringLiteral("Couldn't refresh sharing.")));
        if (m_shownActionError != model.loadError()) {
            // Only direct children are collected, as each takes its own children with it. Deletion
            // is deferred because the refresh may have been set off by a click on the very button
            // being removed.
            for (QWidget *old : m_refreshErrorActionSlot->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                old->deleteLater();
            if (QWidget *button = errorActionButton(*model.loadError(), m_refreshErrorActionSlot)) {
                // The cast holds because the constructor gave the slot a QHBoxLayout. Index 0 puts
                // the button before the stretch.
                static_cast<QHBoxLayout *>(m_refreshErrorActionSlot->layout())->insertWidget(0, button);
                // A child added to a parent that is already visible stays hidden until it is
                // shown.
                button->show();
            }
            m_shownActionError = model.loadError();
        }
    }

    const bool hasGrants = model.sharing() && !model.sharing()->grants.isEmpty();
    m_onlyYou->setVisible(!hasGrants);
    rebuildGrants();
    refreshAddSection();
}

// Replaces all rows with one per grant, in the model's order. Without sharing data it only clears,
// so no row outlives the data it was made from.
void StackmereSharingSheet::rebuildGrants()
{
    // Few rows, rebuilt whole; the old ones go later (a change may come from a click in one).
    for (QWidget *row : std::as_const(m_grantRows)) {
        // Hidden at once, since the row is deleted only later and would until then take up room
        // next to its replacement.
        row->hide();
        row->deleteLater();
    }
    m_grantRows.clear();
    if (!m_model->sharing())
        return;
    for (const SMGrant &grant : m_model->sharing()->grants) {
        QWidget *row = makeGrantRow(grant);
        m_grantList->addWidget(row);
        row->show();
        m_grantRows.append(row);
    }
}

// Builds the row for one grant in its present state; nothing updates it later, as the next refresh
// makes a new one. Its end shows the first that applies: a spinner, the revoked badge, a lone
// revoke button, or the permission menu.
QWidget *StackmereSharingSheet::makeGrantRow(const SMGrant &grant)
{
    // The form is a temporary parent that supplies the palette; adding the row to the grant list
    // moves it into the access box.
    auto *row = new QWidget(m_form);
    row->setObjectName(QStringLiteral("sharingGrantRow"));
    const QPalette pal = row->palette();
    const bool unavailable = Model::isUnavailable(grant);
    const bool isRevoked = Model::isRevoked(grant);
    const bool muted = unavailable || isRevoked;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    line->addWidget(symbolLabel(unavailable ? QStringLiteral("person.crop.circle.badge.xmark")
                                            : QStringLiteral("person.crop.circle"),
                                muted ? Theme::secondary(pal) : Theme::tint(pal), TextStyle::title3, row));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *first = new ElidedLabel(unavailable ? QStringLiteral("Unavailable teammate") : Model::grantLabel(grant), row);
    first->setObjectName(QStringLiteral("grantName"));
    first->setFont(Theme::font(TextStyle::subheadline));
    first->setColor(muted ? Theme::secondary(pal) : QColor());
    texts->addWidget(first);
    // The address gets its own line only if it tells more than the name does: a grant whose name
    // equals its email has one line. The presence test has to come before the address is read.
    if (!unavailable && grant.email && !grant.email->isEmpty() && grant.name != grant.email) {
        auto *email = new ElidedLabel(*grant.email, row);
        email->setObjectName(QStringLiteral("grantEmail"));
        email->setFont(Theme::font(TextStyle::caption2));
        email->setColor(Theme::secondary(pal));
        texts->addWidget(email);
    }
    line->addLayout(texts, 1);
    line->addSpacing(8);

    const Model &model = *m_model;
    // Goes before the other cases, so a row whose change is running offers nothing to click.
    // Without a busy user the comparison is false for every row.
    if (model.busyUserId() == grant.userId) {
        auto *spinner = new BusyIndicator(BusyIndicator::ControlSize::small, QColor(), row);
        spinner->setObjectName(QStringLiteral("grantSpinner"));
        line->addWidget(spinner);
    } else if (isRevoked) {
        auto *badge = new Capsule(QStringLiteral("Revoked"), row);
        badge->setObjectName(QStringLiteral("grantRevokedBadge"));
        line->addWidget(badge);
    } else if (unavailable) {
        // For an unavailable teammate the permission cannot be switched here; taking the access
        // away is the only thing offered.
        auto *revoke = new QPushButton(QStringLiteral("Revoke"), row);
        revoke->setObjectName(QStringLiteral("grantRevokeButton"));
        revoke->setFont(Theme::font(TextStyle::caption, QFont::DemiBold));
        Theme::setTextColor(revoke, Theme::systemColor(Theme::SystemColor::red, pal));
        const std::weak_ptr<Model> weak = m_model;
        // The click only asks for confirmation; the alert bound to confirmRevoke does the rest.
        // The whole grant is copied, as the alert builds its message from it and this row may be
        // gone by then.
        connect(revoke, &QPushButton::clicked, this, [weak, grant] {
            if (const auto m = weak.lock())
                m->setConfirmRevoke(grant);
        });
        line->addWidget(revoke);
    } else {
        auto *menuButton = new QToolButton(row);
        menuButton->setObjectName(QStringLiteral("grantMenuButton"));
        menuButton->setText(Model::permissionLabel(grant.permission));
        menuButton->setFont(Theme::font(TextStyle::caption, QFont::DemiBold));
        menuButton->setAutoRaise(true);
        menuButton->setPopupMode(QToolButton::InstantPopup);
        menuButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // Disabled while a change for any user is running, not just for this one, so a second
        // change cannot be started from another row's menu.
        menuButton->setEnabled(!model.busyUserId());
        // The button is the menu's parent, so the menu is deleted together with the row.
        auto *menu = new QMenu(menuButton);
        const QColor ink = pal.color(QPalette::WindowText);
        const std::weak_ptr<Model> weak = m_model;
        const QString userId = grant.userId;
        // The current permission carries a checkmark in place of its own symbol. The entry stays
        // enabled, so choosing it again also calls startUpdate().
        QAction *view = menu->addAction(Symbols::icon(grant.permission == Model::viewer ? QStringLiteral("checkmark")
                                                                                        : QStringLiteral("eye"),
                                                      ink),
                                        QStringLiteral("View"));
        view->setObjectName(QStringLiteral("grantViewAction"));
        connect(view, &QAction::triggered, this, [weak, userId] {
            if (const auto m = weak.lock())
                m->startUpdate(userId, Model::viewer);
        });
        QAction *edit = menu->addAction(Symbols::icon(grant.permission == Model::editor ? QStringLiteral("checkmark")
                                                                                        : QStringLiteral("pencil"),
                                                      ink),
                                        QStringLiteral("Edit"));
        edit->setObjectName(QStringLiteral("grantEditAction"));
        connect(edit, &QAction::triggered, this, [weak, userId] {
            if (const auto m = weak.lock())
                m->startUpdate(userId, Model::editor);
        });
        menu->addSeparator();
        QAction *revoke = menu->addAction(Symbols::icon(QStringLiteral("person.crop.circle.badge.minus"),
                                                        Theme::systemColor(Theme::SystemColor::red, pal)),
                                          QStringLiteral("Revoke"));
        revoke->setObjectName(QStringLiteral("grantRevokeAction"));
        connect(revoke, &QAction::triggered, this, [weak, grant] {
            if (const auto m = weak.lock())
                m->setConfirmRevoke(grant);
        });
        menuButton->setMenu(menu);
        line->addWidget(menuButton);
    }
    return row;
}

// Brings the section into line with the model: who can be picked, who is picked, which permission
// is set, and whether sharing is possible. It only writes to widgets and never to the model, so it
// cannot set off another refresh.
void StackmereSharingSheet::refreshAddSection()
{
    const Model &model = *m_model;
    const QList<SMTeammate> eligible = model.eligibleTeammates();
    m_addControls->setVisible(!eligible.isEmpty());
    m_noEligible->setVisible(eligible.isEmpty());
    m_noEligible->setText(model.noEligibleText());
    // Refilled only if the list has changed, because clearing the box at every change of the model
    // would disturb a user who is choosing from it.
    if (eligible != m_shownEligible) {
        const QSignalBlocker quiet(m_teammates);
        m_teammates->clear();
        // The placeholder is always entry 0 and carries no user id, so picking it clears the
        // recipient. Teammates follow from index 1, each with the user id as data.
        m_teammates->addItem(QStringLiteral("Choose\u2026"), QString());
        for (const SMTeammate &teammate : eligible)
            m_teammates->addItem(oneLine(Model::teammateLabel(teammate)), teammate.userId);
        m_shownEligible = eligible;
    }
    {
        const QSignalBlocker quiet(m_teammates);
        // With teammates a and b the entries are 0 for the placeholder, 1 for a and 2 for b, so
        // recipient b selects 2. A recipient no longer in the list gives -1, which falls back to
        // the placeholder.
        const int index = m_teammates->findData(model.recipientId());
        m_teammates->setCurrentIndex(index < 0 ? 0 : index);
    }
    // In an exclusive group the checked button ignores setChecked(false). When Edit becomes the
    // choice, this line changes nothing and the next one checks Edit, which unchecks View.
    m_viewButton->setChecked(model.newPermission() == Model::viewer);
    m_editButton->setChecked(model.newPermission() == Model::editor);
    m_shareButton->setEnabled(model.shareEnabled());
    // Runs only for a change to the teammate picked here; a change started in a grant row has its
    // spinner there. The test for an empty id keeps an empty busy id from matching a recipient
    // that has not been chosen.
    m_shareSpinner->setVisible(model.busyUserId() && !model.busyUserId()->isEmpty()
                               && *model.busyUserId() == model.recipientId());
}
