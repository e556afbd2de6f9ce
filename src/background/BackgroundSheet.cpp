/*
 * Wraps a content widget in a modal dialog that deletes itself. present() constructs the sheet,
 * which lays out and sizes the content, and opens it without blocking. Showing it then fits the
 * window, and painting draws the edge over the dialog's own background. The returned pointer is
 * valid only until the sheet closes.
 */
#include "background/BackgroundSheet.h"

#include "ui/ViewHelpers.h"
#include "ui/KeyboardFocus.h"
#include "ui/WindowFit.h"

#include <QPainter>
#include <QVBoxLayout>

BackgroundSheet::BackgroundSheet(QWidget *owner, QWidget *content, const QSize &minimum, const char *objectName)
    : QDialog(owner ? owner->window() : nullptr)
    , m_content(content)
{
    setObjectName(QString::fromLatin1(objectName));
    setAttribute(Qt::WA_DeleteOnClose);
    // A sheet of its owner's window, which may be another sheet: one level at a time.
    if (owner)
        Sheet::setUpWindow(this, {.drawEdge = false, .growable = true});
    else
        setWindowModality(Qt::ApplicationModal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(Sheet::edge, Sheet::edge, Sheet::edge, Sheet::edge);
    layout->setSpacing(0);
    layout->addWidget(content);
    setMinimumSize(minimum);
    // The content's preferred size counts, up to 120 wider and 200 taller than the minimum: with a
    // minimum of 400×300 and a hint of 600×450 the sheet opens at 520×450.
    resize(minimum.expandedTo(content->sizeHint().boundedTo(QSize(minimum.width() + 120, minimum.height() + 200))));
    setWindowTitle(content->windowTitle());
    // Tab as the sheet reads (an answer's options before its "Send").
    KeyboardFocus::useReadingOrder(this);
}

BackgroundSheet *BackgroundSheet::present(QWidget *owner, QWidget *content, const QSize &minimum, const char *objectName)
{
    auto *sheet = new BackgroundSheet(owner, content, minimum, objectName);
    sheet->open();
    return sheet;
}

void BackgroundSheet::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    QPainter painter(this);
    Sheet::paintEdge(painter, rect(), palette());
}

void BackgroundSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    WindowFit::fitSheet(this);
}
