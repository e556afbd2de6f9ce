#pragma once

#include "records/StackmereFile.h"

#include <QWidget>

#include <optional>

// The small "Shared" (accent colour) or "Legacy" (secondary colour) capsule beside a
// stored file's name; nothing for a private file or any other visibility.
//
// Object name: "visibilityBadge".
class StackmereVisibilityBadge : public QWidget {
    Q_OBJECT
public:
    enum class Tone { accent, secondary };
    struct Look {
        QString text;
        Tone tone;
    };
    // What the badge shows for a file; none when nothing is drawn.
    static std::optional<Look> lookFor(const StackmereFile &file);

    explicit StackmereVisibilityBadge(const StackmereFile &file, QWidget *parent = nullptr);

    void setFile(const StackmereFile &file);
    QString text() const { return m_look ? m_look->text : QString(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<Look> m_look;
};
