#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QListWidget;
class QPushButton;

// One stored passkey as the chooser lists it.
struct PasskeyChoice {
    QString userName;
    QByteArray credentialId;
    // Highlighted when the window opens (at most one is).
    bool preselected = false;
};

// The small window in which the user picks the passkey to sign in with. Picking one
// is the user's consent; Cancel, Escape or closing the window cancels.
//
// Object names: "passkeyChooser" (the dialog), "passkeyList", "passkeyContinue",
// "passkeyCancel".
class PasskeyChooserDialog : public QDialog {
    Q_OBJECT
public:
    PasskeyChooserDialog(const QString &rpId, const QList<PasskeyChoice> &choices, QWidget *parent = nullptr);

    // The highlighted row; -1 when none.
    int selectedIndex() const;

    // Opens a chooser over the key window (else the first open window, else on its
    // own), without a nested event loop, and waits for the user. Gives the chosen
    // index, or none when the user cancelled. `opened` sees the dialog once it shows.
    static QCoro::Task<std::optional<int>> choose(QString rpId, QList<PasskeyChoice> choices,
                                                  std::function<void(PasskeyChooserDialog *)> opened = {});

protected:
    // Drops the second click of a double-click that began before the window opened,
    // follows the window it belongs to, and comes back when minimised on its own.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void centreOverOwner();

    QListWidget *m_list;
    QPushButton *m_continue;
    bool m_pressedHere = false;
    bool m_swallowRelease = false;
};
