#pragma once

#include <memory>

class AppState;
class ChatViewModel;
class QWidget;

// The chat screen of one Tovrin's chat model, as the detail pane places it.
QWidget *makeChatScreen(std::shared_ptr<ChatViewModel> vm, AppState &app, QWidget *parent);

// The button that the chat screen puts in the window's toolbar (Clear Conversation),
// else none. It stays the screen's: the pane hands it back before the screen goes.
QWidget *chatToolbarButton(QWidget *screen);
