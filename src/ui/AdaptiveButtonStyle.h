#pragma once

#include <QProxyStyle>

class QAbstractButton;

// The bezel look of the client's main buttons. The prominent variant fills the
// bezel with the accent colour and draws its label in white (the main action of a
// screen or card); the plain variant is a bordered bezel in the button colour (stop,
// reject). Everything else about the button (label, size, padding, tint, enabled
// state, shortcut, tooltip, action) stays as the caller set it: only the bezel and
// the label colour are drawn differently. A focus ring shows for keyboard focus only.
class AdaptiveButtonStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit AdaptiveButtonStyle(bool prominent);

    bool isProminent() const { return m_prominent; }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

    // The bezel's fill for a button in `state` (prominent: the tint deepened for white
    // text, lighter under the pointer while white still reads on it, darker pressed,
    // faded when disabled).
    QColor fillColor(const QPalette &palette, QStyle::State state) const;

private:
    bool m_prominent;
};

// Gives `button` the adaptive button style in its prominent or plain variant.
void adaptiveButtonStyle(QAbstractButton *button, bool prominent);
// The variant a button was given; none when it has not been styled.
bool hasAdaptiveButtonStyle(const QAbstractButton *button);
bool isProminentButton(const QAbstractButton *button);
