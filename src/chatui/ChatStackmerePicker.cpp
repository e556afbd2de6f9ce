#include "chatui/ChatStackmerePicker.h"

#include "session/AppState.h"
#include "ui/ViewHelpers.h"
#include "files/StackmerePicker.h"

void presentStackmerePicker(QWidget *parent, AppState &app, const Role &role,
                            std::function<void(const QList<StackmereFile> &)> onPick)
{
    // The store's bound account is the one the picker lists; the chat's Tovrin
    // chooses the folder.
    auto *picker = new StackmerePicker(
        std::nullopt, role.roleId,
        [onPick = std::move(onPick)](QList<StackmereFile> files) {
            if (onPick)
                onPick(files);
        },
        app.stackmere(), parent);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // The chat's sheet is at least 520 wide and 560 high and may grow beyond.
    picker->setMinimumSize(minimumPickerSize);
    picker->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    picker->resize(picker->size().expandedTo(minimumPickerSize));
    if (parent)
        Sheet::setUpWindow(picker);
    picker->open();
}
