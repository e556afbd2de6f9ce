// The preview's PDF pages, built as a module of their own (kestrova-pdf.so) that the
// program loads with the first PDF it shows (files/PdfModule).

#include "files/PdfModule.h"

#include <QPdfDocument>
#include <QPdfView>
#include <QResizeEvent>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

// Pages as wide as the view. Qt's own fit-to-width mode works the zoom out from the
// viewport, which loses or gains the scroll bar as the zoom changes; the pages are
// then drawn again and again and never show. Here the zoom is taken from the width
// left beside a scroll bar, whether one shows or not, so it settles at once.
class WidthFittedPdfView final : public QPdfView {
public:
    explicit WidthFittedPdfView(QWidget *parent)
        : QPdfView(parent)
    {
        setPageMode(QPdfView::PageMode::MultiPage);
        setPageSpacing(12);
        setDocumentMargins(QMargins(12, 12, 12, 12));
        setDocument(new QPdfDocument(this));
    }

    void fit()
    {
        QPdfDocument *doc = document();
        if (!doc || doc->pageCount() < 1)
            return;
        qreal widest = 0;
        for (int page = 0; page < doc->pageCount(); ++page)
            widest = std::max(widest, doc->pagePointSize(page).width());
        if (widest <= 0)
            return;
        const QMargins margins = documentMargins();
        const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        const qreal available = contentsRect().width() - scrollBar - margins.left() - margins.right();
        if (available <= 0)
            return;
        const qreal zoom = std::max<qreal>(0.1, available / (widest * logicalDpiX() / 72.0));
        if (std::abs(zoom - zoomFactor()) > 0.001)
            setZoomFactor(zoom);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QPdfView::resizeEvent(event);
        fit();
    }
};

WidthFittedPdfView *pageView(QWidget *view)
{
    return dynamic_cast<WidthFittedPdfView *>(view);
}

QWidget *createView(QWidget *parent)
{
    return new WidthFittedPdfView(parent);
}

bool open(QWidget *view, const QString &path)
{
    WidthFittedPdfView *pages = pageView(view);
    if (!pages)
        return false;
    QPdfDocument *doc = pages->document();
    doc->load(path);
    if (doc->status() != QPdfDocument::Status::Ready || doc->pageCount() < 1) {
        doc->close();
        return false;
    }
    return true;
}

void close(QWidget *view)
{
    if (WidthFittedPdfView *pages = pageView(view))
        pages->document()->close();
}

void fitWidth(QWidget *view)
{
    if (WidthFittedPdfView *pages = pageView(view))
        pages->fit();
}

const PdfModule::Api moduleApi{PdfModule::abiVersion, &createView, &open, &close, &fitWidth};

}  // namespace

extern "C" Q_DECL_EXPORT const PdfModule::Api *kestrova_pdf_module()
{
    return &moduleApi;
}
