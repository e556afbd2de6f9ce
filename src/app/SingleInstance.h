#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>

// One running client per user and settings: a second start asks the running one
// to show its main window and then ends (what clicking a launcher icon does
// elsewhere). The socket lives in the user's private runtime folder and accepts
// only that one request.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString name = defaultName(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // A socket path private to this user and this client's settings folder.
    static QString defaultName();

    const QString &name() const { return m_name; }

    // True when a running client took the request to show its window.
    bool forwardToRunning(std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
    // Becomes the running client. False when the socket cannot be made.
    bool listen();
    // Gives the place up (before a moved copy starts).
    void stop();
    bool isListening() const { return m_server.isListening(); }

signals:
    // Another start asked for the main window.
    void activationRequested();

private:
    void onConnection();

    QString m_name;
    QLocalServer m_server;
};
