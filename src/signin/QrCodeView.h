#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

// A QR code on a white card: the code of a text in a 200 × 200 frame with 10
// pixels of padding and rounded corners, drawn without smoothing so that modules
// stay sharp. When the code cannot be made, the "qrcode" symbol stands in its place.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 200;
    static constexpr int kPadding = 10;

    explicit QrCodeView(QWidget *parent = nullptr);

    void setText(const QString &text);
    const QString &text() const { return m_text; }
    // True while the symbol stands in for a code that could not be made.
    bool showsFallback() const { return m_image.isNull(); }
    const QImage &image() const { return m_image; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QImage m_image;
    QImage m_modules;
};
