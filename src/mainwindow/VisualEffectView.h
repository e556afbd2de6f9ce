#pragma once

#include <QWidget>

// The background of the detail pane and of the recent-files strip. There is no
// behind-window blur on this desktop, so each material becomes an opaque shade of
// the palette: the window never turns transparent or black.
class VisualEffectView : public QWidget {
    Q_OBJECT
public:
    enum class Material { underWindowBackground, titlebar };

    explicit VisualEffectView(Material material, QWidget *parent = nullptr);

    Material material() const { return m_material; }
    // The colour a material fills with under a palette.
    static QColor shade(Material material, const QPalette &palette);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Material m_material;
};
