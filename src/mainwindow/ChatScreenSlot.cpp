#include "mainwindow/ChatScreenSlot.h"

#include "chat/ChatViewModel.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

QWidget *makeChatScreen(std::shared_ptr<ChatViewModel> vm, AppState &app, QWidget *parent)
{
    Q_UNUSED(app);
    // A stand-in until the chat screen is placed here: the chat's Tovrin by name.
    auto *screen = new QWidget(parent);
    screen->setObjectName(QStringLiteral("chatScreen"));
    auto *layout = new QVBoxLayout(screen);
    auto *label = new QLabel(vm ? vm->role().name : QString(), screen);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Theme::font(Theme::TextStyle::title3));
    Theme::setTextColor(label, Theme::secondary(label->palette()));
    layout->addWidget(label);
    return screen;
}
