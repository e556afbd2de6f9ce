#include "ui/AppStyle.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>

#include <functional>
#include <optional>
#include <utility>

namespace {

// An icon made on its first use, then answered by it.
class DeferredIconEngine : public QIconEngine {
public:
    explicit DeferredIconEngine(std::function<QIcon()> make)
        : m_make(std::move(make))
    {}

    QIconEngine *clone() const override { return new DeferredIconEngine(*this); }
    QString key() const override { return QStringLiteral("KestrovaDeferred"); }
    // Not asked of the icon: answering would make it.
    bool isNull() override { return false; }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        if (scale <= 0)
            scale = 1.0;
        return icon().pixmap((QSizeF(size) / scale).toSize(), scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }

private:
    const QIcon &icon()
    {
        if (!m_icon)
            m_icon = m_make ? m_make() : QIcon();
        return *m_icon;
    }

    std::function<QIcon()> m_make;
    std::optional<QIcon> m_icon;
};

}  // namespace

// On the style the application has (chosen by the platform theme, -style or
// QT_STYLE_OVERRIDE), a fresh instance of it: the application's own goes when this
// one takes its place.
AppStyle::AppStyle()
    : QProxyStyle(QApplication::style()->name())
{}

QIcon AppStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option, const QWidget *widget) const
{
    // Ones the window asks for while it is made but shows only later, if ever.
    switch (standardIcon) {
    case SP_ToolBarHorizontalExtensionButton:
    case SP_ToolBarVerticalExtensionButton:
    case SP_LineEditClearButton:
        break;
    default:
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    }
    QPointer<QStyle> base = baseStyle();
    return QIcon(
        new DeferredIconEngine([base, standardIcon] { return base ? base->standardIcon(standardIcon) : QIcon(); }));
}
