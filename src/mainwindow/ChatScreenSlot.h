#pragma once

#include <memory>

class AppState;
class ChatViewModel;
class QWidget;

// The chat screen of one Tovrin's chat model, as the detail pane places it.
QWidget *makeChatScreen(std::shared_ptr<ChatViewModel> vm, AppState &app, QWidget *parent);
