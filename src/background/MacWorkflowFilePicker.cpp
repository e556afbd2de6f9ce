/*
 * Shows files in a sheet with a search field, lets the user tick rows and leaves the outcome to a
 * model. Typing, row clicks and the Done button are passed to m_model, and its changed signal
 * leads back to render(), which sets the widgets from the model's state. The list draws from
 * m_rows, the copy of the visible files that render() took last, while the tick marks are asked
 * from the model at paint time. Loading starts from a view task rather than from the constructor.
 */
#include "background/MacWorkflowFilePicker.h"

#include "background/BGEmpty.h"
#include "ui/InsetSection.h"
#include "background/MacWorkflowFormModel.h"
#include "ui/NavigationBar.h"
#include "ui/PaintedRowList.h"
#include "ui/BusyIndicator.h"
#include "ui/Theme.h"
#include "ui/ViewTask.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

// The model is built in the initialiser list because the body already asks it for the Done title.
MacWorkflowFilePicker::MacWorkflowFilePicker(APIClient &api, QString roleId, QList<WorkflowFile> already,
                                             std::function<void(QList<WorkflowFile>)> onDone, QWidget *parent)
    : SheetPage(QStringLiteral("Select files"), parent)
    , m_model(api, std::move(roleId), std::move(already), std::move(onDone))
{
    setObjectName(QStringLiteral("workflowFilePicker"));
    setMinimumSize(420, 480);
    QPushButton *cancel = navigationBar()->addCancelButton(QStringLiteral("Cancel"), "cancelButton");
    connect(cancel, &QPushButton::clicked, this, &SheetPage::dismiss);
    m_done = navigationBar()->addPrimaryButton(m_model.doneTitle(), "doneButton");
    // Done does not close the sheet itself: the model decides and answers with dismissRequested.
    // Cancel goes straight to dismiss, so done() is not called on that path.
    connect(m_done, &QPushButton::clicked, this, [this] { m_model.done(); });
    connect(&m_model, &MacWorkflowFilePickerModel::dismissRequested, this, &SheetPage::dismiss);

    m_search = searchField(QStringLiteral("Search exact paths\u2026"));
    // textEdited fires for the user's typing but not for setText(), so filling the field from code
    // would leave the query unchanged.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setQuery(text); });

    m_loading = new QWidget(this);
    auto *loadingLayout = new QHBoxLayout(m_loading);
    auto *spinner = new BusyIndicator(BusyIndicator::ControlSize::regular, QColor(), m_loading);
    spinner->setObjectName(QStringLiteral("pickerLoading"));
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(spinner);
    loadingLayout->addStretch(1);
    sections()->addWidget(m_loading);
    m_empty = new BGEmpty(QString(), QString(), this);
    m_empty->setObjectName(QStringLiteral("pickerEmpty"));
    sections()->addWidget(m_empty);

    m_section = new InsetSection(QString(), this);
    PaintedRowList::Delegate rows;
    // The callbacks read m_rows when they are called, so a row number is valid only until render()
    // replaces that list.
    rows.count = [this] { return int(m_rows.size()); };
    rows.key = [this](int row) { return m_rows.at(row).id(); };
    rows.height = [](int, int) {
        // One body line and one caption2 line, plus 9 pixels above and 9 below. With line heights
        // of 16 and 13 a row is 47 high. The fonts and the top margin must match those in paint,
        // or the text is clipped or off centre.
        return QFontMetrics(Theme::font(Theme::TextStyle::body)).height()
               + QFontMetrics(Theme::font(Theme::TextStyle::caption2)).height() + 18;
    };
    rows.paint = [this](QPainter &painter, int row, const QRect &rect, const PaintedRowList::RowState &) {
        const WorkflowFile &file = m_rows.at(row);
        const QPalette &pal = palette();
        const bool chosen = m_model.isChosen(file);
        const int symbol = 20;
        painter.drawPixmap(QPointF(rect.left() + 14, rect.center().y() - symbol / 2.0),
                           Theme::symbol(chosen ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                                         symbol, chosen ? Theme::tint(pal) : Theme::secondary(pal),
                                         devicePixelRatioF()));
        // Text starts 44 pixels in: margin 14, symbol 20, gap 10. For a row spanning x 0 to 399,
        // the width left is 399 - 14 - 44 = 341.
        const int left = rect.left() + 14 + symbol + 10;
        const int width = rect.right() - 14 - left;
        const QFont nameFont = Theme::font(Theme::TextStyle::body);
        const QFont keyFont = Theme::font(Theme::TextStyle::caption2);
        const QFontMetrics name(nameFont);
        const QFontMetrics key(keyFont);
        int y = rect.top() + 9;
        // A file without a stored version to match cannot go to a workflow: said here already.
        QString note;
        int noteWidth = 0;
        const QFont noteFont = Theme::font(Theme::TextStyle::caption);
        if (!MacWorkflowFormModel::isSendable(file)) {
            note = QStringLiteral("Can't be sent");
            // The extra 10 keeps the name clear of the note, which is right-aligned. A note 80
            // wide takes 90, cutting a name width of 341 to 251; for a sendable file it stays 0.
            noteWidth = QFontMetrics(noteFont).horizontalAdvance(note) + 10;
            painter.setFont(noteFont);
            painter.setPen(Theme::systemColor(Theme::SystemColor::orange, pal));
            painter.drawText(QRect(rect.right() - 14 - noteWidth, y, noteWidth, name.height()),
                             Qt::AlignRight | Qt::AlignVCenter, note);
        }
        painter.setFont(nameFont);
        painter.setPen(pal.color(QPalette::WindowText));
        painter.drawText(QRect(left, y, width - noteWidth, name.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         name.elidedText(file.filename, Qt::ElideMiddle, width - noteWidth));
        y += name.height();
        painter.setFont(keyFont);
        painter.setPen(Theme::tertiary(pal));
        // The key gets the full width, since the note stands beside the first line only.
        painter.drawText(QRect(left, y, width, key.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         key.elidedText(file.s3Key, Qt::ElideMiddle, width));
    };
    rows.text = [this](int row) { return m_rows.at(row).filename; };
    m_list = new PaintedRowList(rows, true, m_section->card());
    m_list->setObjectName(QStringLiteral("fileList"));
    connect(m_list, &PaintedRowList::activated, this, [this](int row) {
        // The range check keeps at() from being called with an index outside the current rows.
        if (row >= 0 && row < m_rows.size())
            m_model.toggle(m_rows.at(row).s3Key);
    });
    m_section->addRow(m_list, false);
    sections()->addWidget(m_section);
    sections()->addStretch(1);

    // Connected once the widgets exist, because render() uses them without null checks.
    connect(&m_model, &MacWorkflowFilePickerModel::changed, this, &MacWorkflowFilePicker::render);
    // Once, when the sheet is shown; no retry but opening it again.
    m_load = new ViewTask(this, [this](CancelToken token) -> QCoro::Task<> {
        // The body reads m_load, so it must not run before the assignment has finished. A later
        // start ends here without loading.
        if (m_load->starts() > 1)
            co_return;
        co_await m_model.load(token);
    });
    // Sets the first visibility and button state before any changed signal arrives.
    render();
}

MacWorkflowFilePicker::~MacWorkflowFilePicker() = default;

void MacWorkflowFilePicker::render()
{
    m_done->setText(m_model.doneTitle());
    m_done->setEnabled(m_model.doneEnabled());
    const MacWorkflowFilePickerModel::State state = m_model.state();
    m_loading->setVisible(state == MacWorkflowFilePickerModel::State::loading);
    switch (state) {
    case MacWorkflowFilePickerModel::State::failed:
        m_empty->setTexts(QStringLiteral("Couldn't load files"),
                          QStringLiteral("Check your connection and try again."));
        break;
    case MacWorkflowFilePickerModel::State::empty:
        m_empty->setTexts(m_model.emptyTitle(),
                          QStringLiteral("Upload files to this Tovrin in Stackmere, then refresh."));
        break;
    // The old texts stay in place, but the widget is hidden below in these states.
    default:
        break;
    }
    m_empty->setVisible(state == MacWorkflowFilePickerModel::State::failed
                        || state == MacWorkflowFilePickerModel::State::empty);
    const QList<WorkflowFile> visible = state == MacWorkflowFilePickerModel::State::files ? m_model.visibleFiles()
                                                                                          : QList<WorkflowFile>();
    // The rows must be replaced before reload(), as the count and key callbacks read them.
    m_rows = visible;
    m_list->reload();
    // A toggle can change a tick while the rows stay the same, so a repaint is requested
    // explicitly.
    m_list->update();
    m_section->setVisible(!m_rows.isEmpty());
}
