#pragma once

#include "ui/Glass.h"

#include <functional>

class ElidedLabel;
class QToolButton;

// The floating capsule shown while a stored file downloads for preview: a spinner,
// "Opening <name>…" cut in the middle when long, and a button that cancels. Never
// wider than 320 points.
//
// Object names: "openingFilePill", "openingFileText", "openingFileCancel".
class OpeningFilePill : public GlassPanel {
    Q_OBJECT
public:
    static constexpr int maxWidth = 320;

    OpeningFilePill(QString name, std::function<void()> onCancel, QWidget *parent = nullptr);

    void setName(const QString &name);
    const QString &name() const { return m_name; }
    QString shownText() const;
    QToolButton *cancelButton() const { return m_cancel; }

private:
    QString m_name;
    std::function<void()> m_onCancel;
    ElidedLabel *m_text;
    QToolButton *m_cancel;
};
