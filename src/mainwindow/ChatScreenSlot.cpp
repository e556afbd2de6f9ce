/*
 * Builds the chat view and later finds its clear button by casting back, so both signatures can
 * name plain QWidget pointers.
 */
#include "mainwindow/ChatScreenSlot.h"

#include "chatui/ChatView.h"

#include <QToolButton>

QWidget *makeChatScreen(std::shared_ptr<ChatViewModel> vm, AppState &app, QWidget *parent)
{
    auto *screen = new ChatView(std::move(vm), app, parent);
    screen->setObjectName(QStringLiteral("chatScreen"));
    return screen;
}

QWidget *chatToolbarButton(QWidget *screen)
{
    auto *chat = qobject_cast<ChatView *>(screen);
    return chat ? chat->clearButton() : nullptr;
}
