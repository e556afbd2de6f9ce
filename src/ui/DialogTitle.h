#pragma once

class QDialog;
class QMessageBox;
class QWidget;

// Dialogs wide enough for their whole title: the window manager writes the title
// with the application's name after it (" — Kestrova") beside its buttons, and cuts
// it short in a dialog sized only for its text. A dialog is widened as far as its
// owner's window and the screen have room, never further.
namespace DialogTitle {

// The width the dialog's title bar needs, bounded by the room there is.
int wholeTitleWidth(const QWidget *dialog);

// Makes the dialog at least that wide; again after each change of its title.
void keepWhole(QMessageBox *box);
void keepWhole(QDialog *dialog);

}  // namespace DialogTitle
