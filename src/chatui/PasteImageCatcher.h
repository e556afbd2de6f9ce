#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// Catches Ctrl+V (Command-V on a Mac keyboard) while an image is on the clipboard,
// anywhere in the chat's window, so that an image pasted with the focus in another
// field still goes to the chat. It acts only while the chat's window is the active
// window and no dialog or popup is open: a paste into another window, or into a
// dialog over the chat, stays where it was typed. Ctrl+Shift+V, Ctrl+Alt+V and
// other combinations are never caught.
class PasteImageCatcher : public QObject {
    Q_OBJECT
public:
    // `onPaste` returns whether it handled the paste; only then is the key swallowed.
    PasteImageCatcher(QWidget *host, std::function<bool()> onPaste);
    ~PasteImageCatcher() override;

    void setOnPaste(std::function<bool()> onPaste) { m_onPaste = std::move(onPaste); }
    bool isInstalled() const { return m_installed; }
    void installMonitor();
    void removeMonitor();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handleKeyDown(QObject *watched, QEvent *event);

    QPointer<QWidget> m_host;
    std::function<bool()> m_onPaste;
    bool m_installed = false;
};
