// The answer text as the markdown view reads it: blocks, the inline text of each
// block, and bare addresses linked.

#include "FuzzSupport.h"

#include "ui/LinkDetector.h"
#include "ui/MarkdownView.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const QList<MDBlock> blocks = MarkdownView::parseBlocks(text);
    // Pure: the same text gives the same blocks.
    const QList<MDBlock> again = MarkdownView::parseBlocks(text);
    FUZZ_CHECK(blocks.size() == again.size());
    for (qsizetype i = 0; i < blocks.size(); ++i)
        FUZZ_CHECK(blocks.at(i).sameContent(again.at(i)));

    for (const MDBlock &block : blocks) {
        if (const auto *heading = std::get_if<MDBlock::Heading>(&block.kind))
            FUZZ_CHECK(heading->level >= 1 && heading->level <= 6);
        const bool hasText = std::holds_alternative<MDBlock::Paragraph>(block.kind)
                             || std::holds_alternative<MDBlock::Heading>(block.kind)
                             || std::holds_alternative<MDBlock::Bullet>(block.kind)
                             || std::holds_alternative<MDBlock::Numbered>(block.kind);
        if (!hasText) {
            FUZZ_CHECK(block.text.isEmpty());
            continue;
        }
        FUZZ_CHECK(block.text.size() <= text.size());
        const InlineText runs = MarkdownView::inlineText(block.text);
        // Markdown only takes characters away (a character reference gives at most
        // as many as it is written with).
        FUZZ_CHECK(Inline::plainText(runs).size() <= block.text.size());
        for (qsizetype i = 0; i < runs.size(); ++i)
            FUZZ_CHECK(!runs.at(i).text.isEmpty());
    }

    // Linking bare addresses keeps the characters and only adds web links.
    if (text.isEmpty())
        return 0;
    InlineRun run;
    run.text = text;
    InlineText linked{run};
    MarkdownView::autolinkURLs(linked);
    FUZZ_CHECK(Inline::plainText(linked) == text);
    for (const InlineRun &piece : std::as_const(linked)) {
        FUZZ_CHECK(!piece.text.isEmpty());
        if (piece.link) {
            const QString scheme = piece.link->scheme().toLower();
            FUZZ_CHECK(scheme == QLatin1String("http") || scheme == QLatin1String("https"));
        }
    }
    return 0;
}
