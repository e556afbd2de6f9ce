#pragma once

#include "records/Role.h"
#include "records/StackmereFile.h"

#include <QList>
#include <QSize>

#include <functional>

class AppState;
class QWidget;

// The smallest the chat's stored-file sheet may be.
inline constexpr QSize minimumPickerSize(520, 560);

// Presents the picker of the Tovrin's stored files to attach to the chat; `onPick`
// gets the chosen files in the picker's order when the user confirms, and nothing
// when the user cancels. The picker opens over `parent` and returns at once.
void presentStackmerePicker(QWidget *parent, AppState &app, const Role &role,
                            std::function<void(const QList<StackmereFile> &)> onPick);
