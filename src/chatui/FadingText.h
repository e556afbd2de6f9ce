#pragma once

#include "base/TaskHandle.h"
#include "chatui/StreamingFade.h"

#include <QList>
#include <QString>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>

class ViewClock;
class ViewTask;

// The live text of a streaming answer: plain text whose newly arrived characters
// fade in one after another. The layout never moves: glyphs that are not visible
// yet keep their place. A frame timer runs only while pieces are fading; every
// piece is merged into the settled text 0.7 s after the text last changed.
class FadingText : public QWidget {
    Q_OBJECT
public:
    // Characters that arrived together, and when.
    struct Piece {
        QString text;
        StreamingFade::Arrival fade;
        bool operator==(const Piece &) const = default;
    };

    // The fade's state: `settled` followed by the pieces' texts is `shown`.
    struct State {
        QString settled;
        QList<Piece> pieces;
        QString shown;

        // A new live period: the whole text as one piece arriving now.
        static State initial(const QString &text, double now);
        // Takes in a new value of the text at `now`.
        void ingest(const QString &text, double now);
        // Merges every piece into the settled text.
        void settleAll();
        bool operator==(const State &) const = default;
    };

    explicit FadingText(const QString &text, ViewClock *clock = nullptr, QWidget *parent = nullptr);
    ~FadingText() override;

    // Takes in a new value of the text at the clock's now (State::ingest), when it
    // differs from `shown`.
    void ingest(const QString &text);
    void setText(const QString &text) { ingest(text); }
    // The delayed merge: waits 0.7 s after the last change of the text, then settles
    // every piece. Runs as a task keyed on `shown`.
    QCoro::Task<> settleAll(CancelToken token);
    const State &state() const { return m_state; }
    // True while the frame timer runs.
    bool isAnimating() const { return m_frames.isActive(); }

    // The opacity of each user-perceived character of `shown` at the clock's now.
    QList<double> characterOpacities() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void changed();
    // Redraws only from the line of the first fading character down: the settled
    // text above does not change from frame to frame.
    void updateFading();
    // The text laid out at `width`. Layouts ask for heights at other widths than the
    // one painted; each width asked last keeps a document of its own, so that no
    // question makes the whole answer be laid out again.
    const QTextDocument &layoutFor(qreal width) const;
    QList<std::optional<StreamingFade::Arrival>> arrivalsPerCharacter() const;

    ViewClock *m_clock;
    State m_state;
    QTimer m_frames;
    ViewTask *m_settle;
    struct Laid {
        std::unique_ptr<QTextDocument> document;
        QString text;
        quint64 used = 0;
    };
    mutable std::array<Laid, 2> m_laid;
    mutable quint64 m_uses = 0;
    mutable qreal m_idealWidth = -1;
    // The ideal width before the text last grew; -1 when it did not grow.
    qreal m_grownFromWidth = -1;
    // Where the last paragraph of the text before it grew starts.
    int m_grownFrom = 0;
};
