/*
 * Builds all the sections of a task's detail page once and afterwards only fills, shows or hides
 * them. build() creates the widgets in display order and connects them to the
 * MacSubagentDetailModel; its signals then lead to render() for the task and the loading flag, or
 * to renderQuestion() alone while an answer is being entered. Buttons call the model and never
 * change the page themselves, apart from the one that reveals more of a long result. The two
 * painted lists draw from m_eventRows and m_receiptRows, copies that render() replaces and reloads
 * only when the model's data differs.
 */
#include "background/MacSubagentDetailView.h"

#include "ui/GrowingTextEdit.h"
#include "ui/InsetSection.h"
#include "background/MacNotificationStatusRow.h"
#include "ui/NavigationBar.h"
#include "ui/PaintedRowList.h"
#include "background/RelativeTime.h"
#include "ui/StatusChip.h"
#include "ui/TextPainting.h"
#include "ui/MarkdownView.h"
#include "ui/AdaptiveButtonStyle.h"
#include "ui/AlertBinding.h"
#include "ui/BusyIndicator.h"
#include "ui/Theme.h"
#include "ui/ViewTask.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLabel *textLabel(Theme::TextStyle style, QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // The labels show task text as it was written; with the automatic format, text that looks like
    // HTML would be rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Theme::font(style));
    return label;
}

QPushButton *actionButton(const QString &text, const QString &symbol, const QColor &iconColor, const char *name,
                          QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(Theme::symbolIcon(symbol, iconColor));
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(30);
    return button;
}

// A row button of a list: a symbol and a text, left-aligned, in a colour.
QPushButton *rowButton(const QString &text, const QString &symbol, const QColor &color, const char *name,
                       QWidget *parent)
{
    auto *button = actionButton(text, symbol, color, name, parent);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 10px 14px; }"));
    Theme::setTextColor(button, color);
    return button;
}

}  // namespace

MacSubagentDetailView::MacSubagentDetailView(APIClient &api, QString subagentId, std::optional<Subagent> seed,
                                             std::function<void()> onChange, QWidget *parent)
    : SheetPage(QStringLiteral("Task"), parent)
    , m_model(api, std::move(subagentId), std::move(seed), std::move(onChange))
{
    setObjectName(QStringLiteral("subagentDetailView"));
    setMinimumSize(460, 560);
    // Comes last because build() connects to m_model and ends with a first render(), which reads
    // it.
    build();
}

MacSubagentDetailView::~MacSubagentDetailView() = default;

// Returns where the portion of the result that starts at from should end, exclusive, so the value
// can be passed back as the next from. It looks for the last paragraph break, then the last line
// break, and else cuts at the full length. Supposing a portion of 1000 and from at 1000: a blank
// line at offset 700 of the window gives 1702; one at 300 is too early, and a newline at 640 then
// gives 1641; with neither the end is 2000.
int MacSubagentDetailView::portionEnd(const QString &text, int from)
{
    if (text.size() - from <= resultPortion)
        return int(text.size());
    const QStringView window = QStringView(text).mid(from, resultPortion);
    qsizetype cut = window.lastIndexOf(QStringLiteral("\n\n"));
    // A break in the first half is refused, so a portion is never a short scrap. A search that
    // finds nothing gives -1 and fails the same test. The 2 steps over both newlines, so the next
    // portion begins with text.
    if (cut > resultPortion / 2)
        return int(from + cut + 2);
    cut = window.lastIndexOf(QLatin1Char('\n'));
    if (cut > resultPortion / 2)
        return int(from + cut + 1);
    return from + resultPortion;
}

QDateTime MacSubagentDetailView::now() const
{
    // m_now, when set, replaces the system clock, so relative times can be computed against a
    // chosen moment.
    return m_now ? m_now() : QDateTime::currentDateTimeUtc();
}

void MacSubagentDetailView::build()
{
    QPushButton *done = navigationBar()->addCancelButton(QStringLiteral("Done"), "doneButton");
    connect(done, &QPushButton::clicked, this, &SheetPage::dismiss);
    m_refresh = navigationBar()->addSymbolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"),
                                                 "detailRefresh");
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        // The lambda captures nothing on purpose. The closure is a temporary that is gone after
        // this statement, while the coroutine goes on, and captures would be lost with it; a
        // parameter is copied into the coroutine frame. If the page closes during the fetch,
        // load() notices through its own token, and nothing is touched here afterwards.
        detach([](QPointer<MacSubagentDetailView> self) -> QCoro::Task<> {
            if (self)
                co_await self->m_model.load();
        }(QPointer<MacSubagentDetailView>(this)));
    });

    // These colours are read once, while building. The paint functions and renderQuestion() ask
    // palette() anew on each run.
    const QPalette &pal = palette();
    const QColor secondary = Theme::secondary(pal);
    const QColor red = Theme::systemColor(Theme::SystemColor::red, pal);

    // While there is no task yet: a progress indicator.
    m_loadingSection = new InsetSection(QString(), this);
    m_loadingSection->setPlain(true);
    auto *spinnerRow = new QWidget;
    auto *spinnerLayout = new QHBoxLayout(spinnerRow);
    auto *spinner = new BusyIndicator(BusyIndicator::ControlSize::regular, QColor(), spinnerRow);
    spinner->setObjectName(QStringLiteral("detailLoading"));
    spinnerLayout->addStretch(1);
    spinnerLayout->addWidget(spinner);
    spinnerLayout->addStretch(1);
    m_loadingSection->addRow(spinnerRow);
    sections()->addWidget(m_loadingSection);

    // 1. Status.
    m_status = new InsetSection(QString(), this);
    auto *status = new QWidget;
    auto *statusLayout = new QVBoxLayout(status);
    statusLayout->setSpacing(8);
    auto *chipRow = new QHBoxLayout;
    m_chip = new StatusChip(SubagentStatus::unknown, status);
    m_chip->setObjectName(QStringLiteral("detailStatusChip"));
    m_time = textLabel(Theme::TextStyle::caption, status, "detailTime");
    // Kept on one line, so the stretch between chip and time can push it to the right edge.
    m_time->setWordWrap(false);
    Theme::setTextColor(m_time, secondary);
    chipRow->addWidget(m_chip);
    chipRow->addStretch(1);
    chipRow->addWidget(m_time);
    statusLayout->addLayout(chipRow);
    m_task = textLabel(Theme::TextStyle::callout, status, "detailTask");
    m_task->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setTextColor(m_task, secondary);
    statusLayout->addWidget(m_task);
    // Icon and text share one widget, so that render() can hide the stage line as a whole, without
    // leaving the icon behind.
    m_stageLine = new QWidget(status);
    auto *stageLayout = new QHBoxLayout(m_stageLine);
    stageLayout->setContentsMargins(0, 0, 0, 0);
    stageLayout->setSpacing(5);
    auto *stageIcon = new QLabel(m_stageLine);
    const int stageSize = Theme::symbolSize(Theme::TextStyle::caption) - 2;
    stageIcon->setPixmap(Theme::symbol(QStringLiteral("circle.dashed"), stageSize, secondary, devicePixelRatioF()));
    m_stage = textLabel(Theme::TextStyle::caption, m_stageLine, "detailStage");
    Theme::setTextColor(m_stage, secondary);
    stageLayout->addWidget(stageIcon);
    stageLayout->addWidget(m_stage, 1);
    statusLayout->addWidget(m_stageLine);
    m_status->addRow(status);
    sections()->addWidget(m_status);

    // 2. Approval.
    m_approval = new InsetSection(QStringLiteral("Needs your approval"), this);
    m_approval->setObjectName(QStringLiteral("approvalSection"));
    auto *approval = new QWidget;
    auto *approvalLayout = new QVBoxLayout(approval);
    approvalLayout->setSpacing(10);
    auto *approvalText = textLabel(Theme::TextStyle::callout, approval, "approvalText");
    approvalText->setText(QStringLiteral("This task is waiting for your approval to proceed."));
    approvalLayout->addWidget(approvalText);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    QPushButton *approve = actionButton(QStringLiteral("Approve"), QStringLiteral("checkmark.circle.fill"), Qt::white,
                                        "approveButton", approval);
    adaptiveButtonStyle(approve, true);
    QPushButton *deny = actionButton(QStringLiteral("Deny"), QStringLiteral("xmark.circle"), red, "denyButton",
                                     approval);
    adaptiveButtonStyle(deny, false);
    Theme::setTextColor(deny, red);
    // Equal stretch and an expanding width policy give the two buttons the same width, whatever
    // the length of their texts.
    for (QPushButton *b : {approve, deny}) {
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(b, 1);
    }
    // No busy test is needed in the click handlers: perform() in the model ignores a command while
    // another runs.
    connect(approve, &QPushButton::clicked, this, [this] { m_model.approve(); });
    connect(deny, &QPushButton::clicked, this, [this] { m_model.deny(); });
    approvalLayout->addLayout(buttons);
    m_approval->addRow(approval);
    sections()->addWidget(m_approval);

    // 3. The open question.
    m_input = new InsetSection(QStringLiteral("Needs your input"), this);
    m_input->setObjectName(QStringLiteral("inputSection"));
    auto *input = new QWidget;
    auto *inputLayout = new QVBoxLayout(input);
    inputLayout->setSpacing(10);
    m_question = textLabel(Theme::TextStyle::callout, input, "question");
    m_question->setTextInteractionFlags(Qt::TextSelectableByMouse);
    inputLayout->addWidget(m_question);
    m_choices = new QWidget(input);
    m_choices->setObjectName(QStringLiteral("choices"));
    auto *choicesLayout = new QVBoxLayout(m_choices);
    choicesLayout->setContentsMargins(0, 0, 0, 0);
    choicesLayout->setSpacing(2);
    inputLayout->addWidget(m_choices);
    m_answer = new GrowingTextEdit(QStringLiteral("Your answer"), 1, 5, input);
    m_answer->setObjectName(QStringLiteral("answerField"));
    m_answer->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); border-radius: 6px; }"));
    // This comes full circle: the model's answerTextChanged runs renderQuestion(), which offers
    // the text back to this field. The texts are equal by then, so setTextIfDifferent() has
    // nothing to change and the round ends.
    connect(m_answer, &QPlainTextEdit::textChanged, this, [this] { m_model.setAnswerText(m_answer->toPlainText()); });
    inputLayout->addWidget(m_answer);
    m_send = actionButton(QStringLiteral("Send"), QStringLiteral("paperplane.fill"), Qt::white, "sendAnswerButton",
                          input);
    adaptiveButtonStyle(m_send, true);
    connect(m_send, &QPushButton::clicked, this, [this] {
        // The question is read at the time of the click, since a refetch may have replaced or
        // closed it after the button was drawn. The answer itself is not tested here;
        // renderQuestion() keeps the button disabled while it is not valid.
        if (const std::optional<SubagentInput> q = m_model.question())
            m_model.sendAnswer(*q);
    });
    inputLayout->addWidget(m_send, 0, Qt::AlignLeft);
    m_input->addRow(input);
    sections()->addWidget(m_input);

    // 4. Re-check.
    m_recheck = new InsetSection(QString(), this);
    m_recheck->setObjectName(QStringLiteral("recheckSection"));
    m_recheck->setFooter(QStringLiteral("Revalidates the existing saved report and continues any authorized delivery "
                                        "\u2014 it doesn't re-run the research."));
    QPushButton *recheck = rowButton(QStringLiteral("Re-check saved report"),
                                     QStringLiteral("arrow.triangle.2.circlepath"), Theme::tint(pal), "recheckButton",
                                     m_recheck->card());
    connect(recheck, &QPushButton::clicked, this, [this] { m_model.recheck(); });
    m_recheck->addRow(recheck, false);
    sections()->addWidget(m_recheck);

    // 5. Activity.
    m_activity = new InsetSection(QStringLiteral("Activity"), this);
    m_activity->setObjectName(QStringLiteral("activitySection"));
    m_activity->setFooter(
        QStringLiteral("A recent window of activity \u2014 not a full audit log or percent-complete."));
    // The functions of this delegate index into m_eventRows at the time they are called, so a
    // change to that list must be followed at once by reload(), as render() does.
    PaintedRowList::Delegate events;
    events.count = [this] { return int(m_eventRows.size()); };
    // The row number is part of the key, so two entries with the same id still differ: "0|a" and
    // "1|a". It also means that an entry's key changes when the entry moves.
    events.key = [this](int row) { return QString::number(row) + QLatin1Char('|') + m_eventRows.at(row).id(); };
    events.height = [this](int row, int width) {
        const QFont font = Theme::font(Theme::TextStyle::callout);
        // Measures the label for a fixed allowance of 132 pixels beside it: a row 480 wide leaves
        // 348 for the text. The final 3 is the same limit that paint passes to
        // TextPainting::draw(), and the two must change together or rows will not fit their text.
        const int text = TextPainting::height(m_eventRows.at(row).label.value_or(QStringLiteral("\u2014")), font,
                                              width - 14 - 18 - 10 - 90, 3);
        // At least one line high, so an empty label still makes a full row. The 16 is the 8 above
        // the text, which paint starts from, and as much below it.
        return std::max(text, QFontMetrics(font).height()) + 16;
    };
    events.paint = [this](QPainter &painter, int row, const QRect &rect, const PaintedRowList::RowState &) {
        const SubagentEvent &event = m_eventRows.at(row);
        const QPalette &p = palette();
        const QFont font = Theme::font(Theme::TextStyle::callout);
        const int symbol = Theme::symbolSize(Theme::TextStyle::caption) - 2;
        const int lineHeight = QFontMetrics(font).height();
        // Centres the symbol on the first line of the label, not on the whole row: with a line
        // height of 20 and a symbol of 12 it starts 4 below the top of the text.
        painter.drawPixmap(QPointF(rect.left() + 14, rect.top() + 8 + (lineHeight - symbol) / 2.0),
                           Theme::symbol(MacSubagentDetailModel::eventSymbol(event.status), symbol,
                                         StatusStyle::color(MacSubagentDetailModel::eventHue(event.status), p),
                                         devicePixelRatioF()));
        const std::optional<QString> when = relativeTimeText(event.at, now());
        const QFont timeFont = Theme::font(Theme::TextStyle::caption2);
        // Without a time the width is 0 and the label gets that space. The 8 keeps the label and
        // the time apart.
        const int timeWidth = when ? QFontMetrics(timeFont).horizontalAdvance(*when) + 8 : 0;
        const int left = rect.left() + 14 + symbol + 10;
        // The label fills what the symbol and time leave. For a row from 0 to 459 with a symbol of
        // 12 and a time width of 50, left is 36 and the label is 459 - 14 - 50 - 36 = 359 wide.
        TextPainting::draw(painter, QRect(left, rect.top() + 8, rect.right() - 14 - timeWidth - left, rect.height()),
                           event.label.value_or(QStringLiteral("\u2014")), font, p.color(QPalette::WindowText), 3);
        if (when) {
            painter.setFont(timeFont);
            painter.setPen(Theme::tertiary(p));
            painter.drawText(QRect(rect.right() - 14 - timeWidth, rect.top() + 8, timeWidth, lineHeight),
                             Qt::AlignRight | Qt::AlignVCenter, *when);
        }
    };
    events.text = [this](int row) { return m_eventRows.at(row).label.value_or(QStringLiteral("\u2014")); };
    m_events = new PaintedRowList(events, false, m_activity->card());
    m_events->setObjectName(QStringLiteral("activityList"));
    m_activity->addRow(m_events, false);
    sections()->addWidget(m_activity);

    // 6. Outcome: the error, or the result.
    m_error = new InsetSection(QStringLiteral("Couldn't complete"), this);
    m_error->setObjectName(QStringLiteral("errorSection"));
    m_lastError = textLabel(Theme::TextStyle::callout, m_error->card(), "lastError");
    m_lastError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setTextColor(m_lastError, secondary);
    m_error->addRow(m_lastError);
    sections()->addWidget(m_error);

    // The section gets no title text because a header widget is set below, which puts the output
    // status on the same line as "Result".
    m_result = new InsetSection(QString(), this);
    m_result->setObjectName(QStringLiteral("resultSection"));
    auto *resultHeader = new QWidget;
    auto *resultHeaderLayout = new QHBoxLayout(resultHeader);
    resultHeaderLayout->setContentsMargins(12, 0, 12, 0);
    auto *resultTitle = new QLabel(QStringLiteral("Result"), resultHeader);
    resultTitle->setFont(Theme::font(Theme::TextStyle::footnote, QFont::DemiBold));
    Theme::setTextColor(resultTitle, secondary);
    m_outputStatus = textLabel(Theme::TextStyle::caption2, resultHeader, "outputStatus");
    m_outputStatus->setWordWrap(false);
    Theme::setTextColor(m_outputStatus, secondary);
    resultHeaderLayout->addWidget(resultTitle);
    resultHeaderLayout->addStretch(1);
    resultHeaderLayout->addWidget(m_outputStatus);
    m_result->setHeaderWidget(resultHeader);
    m_resultView = new MarkdownView(m_result->card());
    m_resultView->setObjectName(QStringLiteral("resultView"));
    m_resultView->setFont(Theme::font(Theme::TextStyle::callout));
    m_result->addRow(m_resultView);
    m_moreResult = rowButton(QStringLiteral("Show more of the result"), QStringLiteral("chevron.down"),
                             Theme::tint(pal), "moreResultButton", m_result->card());
    connect(m_moreResult, &QPushButton::clicked, this, [this] {
        m_resultShown = portionEnd(m_resultText, m_resultShown);
        // Sets the text again from its start, not just the added portion, so Markdown that spans
        // the earlier cut, such as a list or a code block, is read as one piece.
        m_resultView->setText(m_resultText.left(m_resultShown));
        m_moreResult->setVisible(m_resultShown < m_resultText.size());
    });
    m_result->addRow(m_moreResult, false);
    sections()->addWidget(m_result);

    // 7. Delivery.
    m_delivery = new InsetSection(QStringLiteral("Delivery"), this);
    m_delivery->setObjectName(QStringLiteral("deliverySection"));
    PaintedRowList::Delegate receipts;
    // As with the activity list, these functions read m_receiptRows when called, and render()
    // reloads the list after replacing it.
    receipts.count = [this] { return int(m_receiptRows.size()); };
    receipts.key = [this](int row) {
        const SubagentReceipt &r = m_receiptRows.at(row);
        // Recipient and status are both in the key, so a receipt whose status changes gets a new
        // one. The row number keeps equal receipts apart.
        return QString::number(row) + QLatin1Char('|') + r.recipient.value_or(QString()) + QLatin1Char('|')
               + r.status.value_or(QString());
    };
    // Receipts take a single line and are shortened to fit, so the height depends on neither the
    // row nor its width.
    receipts.height = [](int, int) { return QFontMetrics(Theme::font(Theme::TextStyle::callout)).height() + 18; };
    receipts.paint = [this](QPainter &painter, int row, const QRect &rect, const PaintedRowList::RowState &) {
        const SubagentReceipt &r = m_receiptRows.at(row);
        const QPalette &p = palette();
        const QFont statusFont = Theme::font(Theme::TextStyle::caption);
        const QString statusText = MacSubagentDetailModel::receiptStatus(r);
        // The status may take at most half the row, so a long one cannot push the recipient out.
        // In a row 400 wide, a status of 56 gets 60, and the recipient has 372 - 60 - 10 = 302
        // left inside the margins.
        const int statusWidth = std::min(rect.width() / 2, QFontMetrics(statusFont).horizontalAdvance(statusText) + 4);
        const QRect inner = rect.adjusted(14, 0, -14, 0);
        painter.setFont(Theme::font(Theme::TextStyle::callout));
        painter.setPen(p.color(QPalette::WindowText));
        const QRect name = inner.adjusted(0, 0, -statusWidth - 10, 0);
        // Shortened in the middle, so that both the beginning and the end of a long recipient stay
        // readable.
        painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(MacSubagentDetailModel::receiptRecipient(r), Qt::ElideMiddle,
                                                          name.width()));
        painter.setFont(statusFont);
        painter.setPen(Theme::secondary(p));
        painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter,
                         QFontMetrics(statusFont).elidedText(statusText, Qt::ElideRight, statusWidth));
    };
    receipts.text = [this](int row) { return MacSubagentDetailModel::receiptRecipient(m_receiptRows.at(row)); };
    m_receipts = new PaintedRowList(receipts, false, m_delivery->card());
    m_receipts->setObjectName(QStringLiteral("receiptList"));
    m_delivery->addRow(m_receipts, false);
    sections()->addWidget(m_delivery);

    // 8. Completion e-mail.
    m_notification = new InsetSection(QStringLiteral("Notification"), this);
    m_notification->setObjectName(QStringLiteral("notificationSection"));
    // Starts with placeholder values; render() fills the row before it shows the section.
    m_notificationRow = new MacNotificationStatusRow(QString(), std::nullopt, m_notification->card());
    m_notification->addRow(m_notificationRow);
    sections()->addWidget(m_notification);

    // 9. Cancel.
    m_cancel = new InsetSection(QString(), this);
    m_cancel->setObjectName(QStringLiteral("cancelSection"));
    QPushButton *cancel = rowButton(QStringLiteral("Cancel task"), QStringLiteral("stop.circle"), red,
                                    "cancelTaskButton", m_cancel->card());
    connect(cancel, &QPushButton::clicked, this, [this] { m_model.cancelTask(); });
    m_cancel->addRow(cancel, false);
    sections()->addWidget(m_cancel);
    sections()->addStretch(1);

    // The alert is driven by the model's error message: the first function tells whether there is
    // one, the second clears it, and the third builds the content. sync is connected to
    // errorMessageChanged below.
    m_alert = new AlertBinding(
        this, [this] { return m_model.errorMessage().has_value(); }, [this] { m_model.setErrorMessage(std::nullopt); },
        [this] {
            return AlertBinding::Content{QStringLiteral("Something went wrong"),
                                         m_model.errorMessage().value_or(QString()),
                                         {{QStringLiteral("OK"), QMessageBox::RejectRole, {}}}};
        },
        this);

    connect(&m_model, &MacSubagentDetailModel::subChanged, this, &MacSubagentDetailView::render);
    // render() also depends on the loading flag, for the refresh button and the first progress
    // indicator, so it runs at the start and end of a load even if the task stays the same.
    connect(&m_model, &MacSubagentDetailModel::loadingChanged, this, &MacSubagentDetailView::render);
    connect(&m_model, &MacSubagentDetailModel::busyChanged, this, [this] { setOverlayBusy(m_model.busy()); });
    connect(&m_model, &MacSubagentDetailModel::errorMessageChanged, m_alert, &AlertBinding::sync);
    // A change of the answer touches only the question section, so typing does not go through the
    // whole page.
    connect(&m_model, &MacSubagentDetailModel::answerChoiceChanged, this, &MacSubagentDetailView::renderQuestion);
    connect(&m_model, &MacSubagentDetailModel::answerTextChanged, this, &MacSubagentDetailView::renderQuestion);

    m_load = new ViewTask(this, [this](CancelToken token) -> QCoro::Task<> { co_await m_model.load(token); });
    // Shows the seed, if there is one, without waiting for the first fetch.
    render();
}

// Brings the whole page in line with the model. It runs often, also when nothing but the loading
// flag changed, so the costly parts (both lists and the result) are compared with what is shown
// and left alone when equal.
void MacSubagentDetailView::render()
{
    const std::optional<Subagent> &sub = m_model.sub();
    navigationBar()->setTitle(m_model.title());
    setWindowTitle(m_model.title());
    // The page may sit inside another window; the title then has to be set on that window too, as
    // this widget's own is not the one displayed.
    if (window() != this)
        window()->setWindowTitle(m_model.title());
    m_refresh->setEnabled(!m_model.loading());
    m_loadingSection->setVisible(!sub && m_model.loading());
    // Everything starts hidden and is shown again below where it applies. That way a section whose
    // reason has gone, such as an approval just given, needs no branch of its own, and without a
    // task nothing stays.
    for (InsetSection *section : {m_status, m_approval, m_input, m_recheck, m_activity, m_error, m_result, m_delivery,
                                  m_notification, m_cancel})
        section->setVisible(false);
    if (!sub)
        return;

    m_status->setVisible(true);
    m_chip->setState(m_model.status());
    const std::optional<QString> time = relativeTimeText(sub->updatedAt, now());
    m_time->setText(time.value_or(QString()));
    m_time->setVisible(time.has_value());
    const std::optional<QString> task = m_model.taskText();
    m_task->setText(task.value_or(QString()));
    m_task->setVisible(task.has_value());
    const std::optional<QString> stage = m_model.stageText();
    m_stage->setText(stage.value_or(QString()));
    m_stageLine->setVisible(stage.has_value());

    m_approval->setVisible(m_model.showsApproval());
    renderQuestion();
    m_recheck->setVisible(m_model.showsRecheck());

    const QList<SubagentEvent> events = m_model.events();
    // An unchanged list is not reloaded. m_eventRows is replaced before reload(), because the
    // delegate reads it from there.
    if (events != m_eventRows) {
        m_eventRows = events;
        m_events->reload();
    }
    m_activity->setVisible(!m_eventRows.isEmpty());

    switch (m_model.outcome()) {
    case MacSubagentDetailModel::Outcome::error:
        m_lastError->setText(sub->lastError.value_or(QString()));
        m_error->setVisible(true);
        break;
    case MacSubagentDetailModel::Outcome::result: {
        const QString result = sub->result.value_or(QString());
        // The comparison keeps a reader's place: after "Show more", a refresh that brings the same
        // result leaves m_resultShown as it is. Only a different text starts again at its first
        // portion. outcome() picks this case just for a non-empty result.
        if (m_resultText != result) {
            m_resultText = result;
            m_resultShown = portionEnd(result, 0);
            m_resultView->setText(result.left(m_resultShown));
            m_moreResult->setVisible(m_resultShown < result.size());
        }
        const std::optional<QString> output = m_model.outputStatusText();
        m_outputStatus->setText(output.value_or(QString()));
        m_outputStatus->setVisible(output.has_value());
        m_result->setVisible(true);
        break;
    }
    case MacSubagentDetailModel::Outcome::none:
        break;
    }

    const QList<SubagentReceipt> receipts = m_model.receipts();
    if (receipts != m_receiptRows) {
        m_receiptRows = receipts;
        m_receipts->reload();
    }
    m_delivery->setVisible(!m_receiptRows.isEmpty());
    if (m_model.showsNotification()) {
        // Reading the status without a test is allowed here because showsNotification() is true
        // only when it is present and not empty.
        m_notificationRow->set(*sub->notificationStatus, sub->notificationError);
        m_notification->setVisible(true);
    }
    m_cancel->setVisible(m_model.showsCancel());
}

// Updates the question section and is called both from render() and on every change of the answer,
// so it may run in the middle of a click on one of its own radio buttons or of a keystroke in the
// field.
void MacSubagentDetailView::renderQuestion()
{
    const std::optional<SubagentInput> q = m_model.question();
    m_input->setVisible(q.has_value() && m_model.sub().has_value());
    if (!q)
        return;
    const QString text = q->question.value_or(QString());
    m_question->setText(text);
    m_question->setVisible(!text.isEmpty());
    const bool choice = q->kind == QStringLiteral("choice");
    // Other kinds count as having no options, so the buttons of an earlier choice question are
    // removed when a text question follows it.
    const QStringList options = choice ? q->options.value_or(QStringList()) : QStringList();
    // Rebuilds the buttons only for a different set of options or another kind. A click changes
    // the model's choice, which brings control back here before the click handler has ended;
    // rebuilding then would delete the very button that the handler still uses.
    if (options != m_shownOptions || q->kind.value_or(QString()) != m_shownKind) {
        m_shownOptions = options;
        m_shownKind = q->kind.value_or(QString());
        QLayout *layout = m_choices->layout();
        // takeAt() hands over the layout item but not its widget, so both are deleted. They go at
        // once and not later, because the loop below finds buttons by name and the new ones reuse
        // "choice-0", "choice-1" and so on.
        while (QLayoutItem *item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        // One choice of a set: radio buttons of one group, as a screen reader should
        // announce them; the arrow keys move between them.
        qDeleteAll(m_choices->findChildren<QButtonGroup *>(Qt::FindDirectChildrenOnly));
        auto *group = new QButtonGroup(m_choices);
        group->setExclusive(true);
        for (int i = 0; i < options.size(); ++i) {
            // A button would read "&" as a shortcut mark: the option shows as written.
            auto *row = new QRadioButton(QString(options.at(i)).replace(QLatin1Char('&'), QStringLiteral("&&")),
                                         m_choices);
            row->setObjectName(QStringLiteral("choice-%1").arg(i));
            row->setCursor(Qt::PointingHandCursor);
            // The row's own symbol shows the choice, in place of the style's indicator.
            row->setStyleSheet(QStringLiteral("QRadioButton { padding: 5px 2px; spacing: 0px; }"
                                              "QRadioButton::indicator { width: 0px; height: 0px; }"));
            group->addButton(row, i);
            // The option is captured by value, since the list it comes from is local to this call.
            connect(row, &QRadioButton::clicked, this, [this, row, option = options.at(i)] {
                m_model.setAnswerChoice(option);
                // The button's state is taken from the model after the change and not from the
                // click alone, so the two agree.
                row->setChecked(m_model.answerChoice() == option);
            });
            layout->addWidget(row);
        }
    }
    const QColor tint = Theme::tint(palette());
    // Runs on every call, not just after a rebuild, as the chosen option can change while the
    // buttons stay. The names lead back from an index to its button.
    for (int i = 0; i < m_shownOptions.size(); ++i) {
        auto *row = m_choices->findChild<QRadioButton *>(QStringLiteral("choice-%1").arg(i));
        if (!row)
            continue;
        const bool chosen = m_model.answerChoice() == m_shownOptions.at(i);
        row->setIcon(Theme::symbolIcon(chosen ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"),
                                       chosen ? tint : Theme::secondary(palette())));
        row->setProperty("chosen", chosen);
        row->setChecked(chosen);
    }
    m_choices->setVisible(choice);
    m_answer->setVisible(!choice);
    m_answer->setPlaceholderText(q->kind == QStringLiteral("url") ? QStringLiteral("https://\u2026")
                                                                  : QStringLiteral("Your answer"));
    // Writes only when the model's text differs, as after a sent answer, when the model clears it.
    // Writing on each keystroke would move the cursor.
    m_answer->setTextIfDifferent(m_model.answerText());
    // This is the gate for sending: the model's sendAnswer() does not validate, so the button must
    // follow each change of the question or answer.
    m_send->setEnabled(m_model.validateAnswer(*q));
}
