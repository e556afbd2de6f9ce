#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

class QDialog;
class QKeyEvent;
class QPainter;
class QPalette;

// Small helpers that several views share.

// Sheets: dialogs that belong to a window and sit over its middle.
namespace Sheet {
// The width of the hairline edge that sets a sheet off from the dimmed window
// behind it; the sheet's layout keeps this much margin free for it.
constexpr int edge = 1;
// Draws that edge just inside `rect`.
void paintEdge(QPainter &painter, const QRect &rect, const QPalette &palette);
// Centres the sheet (a top-level widget) over its parent's window, keeping its top
// inside that window and below its menu bar; does nothing for a sheet without a parent.
void centreOverOwner(QWidget *sheet);
// Makes a dialog (before it is shown) a sheet of its parent's window: transient for
// it, modal to it alone, without a frame of the window manager's (so no minimise or
// maximise of its own, which window managers apply to the window too), and kept over
// the window's middle as the window moves. A sheet minimised on its own all the same
// comes back, since hidden it would still block its window.
void setUp(QDialog *sheet);
// What a window opened from the main window (the storage window, a preview, the
// background work, their pickers and forms) takes to be a sheet: setUp, then
// optionally a hairline edge drawn over its content's border (for content that
// draws none), a size grip to make it larger than its minimum, and a scrim, so
// that it steps back behind a sheet opened over it, one level at a time.
struct WindowOptions {
    bool drawEdge = true;
    bool growable = true;
};
void setUpWindow(QDialog *sheet, WindowOptions options);
inline void setUpWindow(QDialog *sheet)
{
    setUpWindow(sheet, WindowOptions());
}
}  // namespace Sheet

// Return and Enter press the focused button inside `scope`, as Space does; the
// client's buttons are never default buttons, so Qt alone would ignore them there.
// A text field keeps them: Return never submits a page. True when a button took them.
bool pressFocusedButton(QWidget *scope, QKeyEvent *event);

// The image as compact JPEG data at `compressionFactor` (0 to 1, the encoder's
// quality scale); PNG data when JPEG encoding yields nothing; none when the image
// is empty or neither encoding works.
std::optional<QByteArray> jpegData(const QImage &image, double compressionFactor);

// `text` (as UTF-8 bytes) drawn as a QR code with error correction level M and a
// one-module quiet zone, enlarged (never shrunk) towards `size` logical pixels
// without smoothing, so that modules stay sharp. The image's logical size (pixel
// size over its device pixel ratio) is `size` × `size`. None when the text cannot
// be encoded.
std::optional<QImage> qrCodeImage(const QString &text, double size);
