#pragma once

#include <QList>
#include <QPalette>
#include <QString>
#include <QUrl>

#include <optional>

// One run of styled inline text: characters that share the same emphasis, code
// and link attributes.
struct InlineRun {
    QString text;
    bool emphasis = false;
    bool strong = false;
    bool strikethrough = false;
    bool code = false;
    std::optional<QUrl> link;

    bool sameStyle(const InlineRun &other) const
    {
        return emphasis == other.emphasis && strong == other.strong && strikethrough == other.strikethrough
               && code == other.code && link == other.link;
    }
    bool operator==(const InlineRun &) const = default;
};

// Styled text of one block: its runs in order, neighbours of the same style merged.
using InlineText = QList<InlineRun>;

namespace Inline {

// The characters of the runs, without any style.
QString plainText(const InlineText &text);
// Appends a run, merging it into the last one when their styles match.
void append(InlineText &text, InlineRun run);
// Rich text for a label: every character escaped, line breaks and runs of spaces
// kept, styles as tags, links as anchors whose href is the URL in encoded form.
// Inline code gets a faint background from `palette`.
QString toHtml(const InlineText &text, const QPalette &palette);

}  // namespace Inline
