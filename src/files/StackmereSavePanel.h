#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QIODevice;
class QWidget;

// The save-to-disk panel: the user picks a place for a downloaded file, which is then
// copied there (the downloaded copy stays where it was).
class StackmereSavePanel {
public:
    struct Outcome {
        enum class Kind { saved, cancelled, failed };
        Kind kind = Kind::cancelled;
        QString url;  // where it was written, for `saved`

        static Outcome saved(QString url) { return {Kind::saved, std::move(url)}; }
        static Outcome cancelled() { return {Kind::cancelled, {}}; }
        static Outcome failed() { return {Kind::failed, {}}; }
        bool operator==(const Outcome &other) const
        {
            return kind == other.kind && (kind != Kind::saved || url == other.url);
        }
    };

    // Shows the file dialog (opened, never a nested loop) with the safe form of
    // `suggestedName`, then copies `localFile` to the chosen place.
    static QCoro::Task<Outcome> save(QString localFile, QString suggestedName, QWidget *parent = nullptr);

    // Writes a copy of `localFile` at `destination` without ever losing what is
    // there: the bytes go to a new file beside it, which then takes its place in one
    // step. A folder at `destination` is never removed (that is `failed`), and a copy
    // that fails part of the way leaves the old file as it was.
    static Outcome copyReplacing(const QString &localFile, const QString &destination);
    static Outcome copyReplacing(QIODevice &source, const QString &destination);

    // What asks the user for a place: the file dialog unless replaced. Gives the
    // chosen path, or none when the user did not confirm.
    using Chooser = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName, QWidget *parent)>;
    // Replaces the chooser for the lifetime of the object (tests, the gallery).
    class ScopedChooser {
    public:
        explicit ScopedChooser(Chooser chooser);
        ~ScopedChooser();
        ScopedChooser(const ScopedChooser &) = delete;
        ScopedChooser &operator=(const ScopedChooser &) = delete;

    private:
        Chooser m_previous;
    };
};
