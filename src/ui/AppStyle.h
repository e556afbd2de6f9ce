#pragma once

#include <QProxyStyle>

// The client's application style: the one the application has, except that a few
// standard icons the style reads from image files are read when first drawn. The menu bar
// asks for its overflow button's icon when it is made, and a search field for its
// clear button's; reading either file loads and asks every image format plugin
// installed while the window starts, and the buttons show only later if at all
// (a window too narrow for its menus, text in the field).
class AppStyle : public QProxyStyle {
public:
    AppStyle();

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};
