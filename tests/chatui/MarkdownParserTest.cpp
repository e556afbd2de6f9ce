// The block parser, its inline runs and the bare-address links.

#include "ChatUiTestSupport.h"

#include "ui/LinkDetector.h"
#include "ui/MarkdownView.h"

using chatui_test::describe;

namespace {

// Feeds text to MarkdownView::parseBlocks and turns each block into one short string with
// describe, in block order. The block cases compare these lists, so a missing, extra or misplaced
// block fails just as wrong content does. In the expected strings a line feed inside a block shows
// as ⏎, so "one\r\ntwo" gives the single entry "p one⏎two".
QStringList parsed(const QString &text)
{
    QStringList out;
    for (const MDBlock &block : MarkdownView::parseBlocks(text))
        out.append(describe(block));
    return out;
}

// One row of the block table: raw markdown in, described blocks out. An empty list means the text
// must yield no block at all, not one empty paragraph.
struct BlockCase {
    // Also becomes part of the registered test name, so two rows must still differ after
    // everything but letters and digits has turned into underscores.
    const char *name;
    const char *text;
    QStringList blocks;
};

class BlockParserTest : public ::testing::TestWithParam<BlockCase> {};

// Decodes a literal up to its terminating null, so a case cannot contain a null character.
// Decoding matters for rows with characters outside ASCII, such as the • bullet or the no-break
// space, which take several bytes each.
QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

}  // namespace

TEST_P(BlockParserTest, SplitsTheTextIntoItsBlocks)
{
    // List equality checks count, order and content together, and a failure prints both lists.
    EXPECT_EQ(parsed(utf8(GetParam().text)), GetParam().blocks);
}

// Rows are grouped by block kind, and many come in pairs that pin both sides of a rule. A number
// may fill the signed 64-bit range: 9223372036854775807 makes an item, one more makes a paragraph.
// After a heading or number marker exactly one space is consumed, so "#  Spaced" keeps its second
// space. A blank last line inside a fence survives as a trailing ⏎, because code lines are joined
// untouched. In a table separator each piece needs a dash or colon: "| - | : |" passes, while a
// piece of spaces turns both lines into a paragraph.
INSTANTIATE_TEST_SUITE_P(
    Rules, BlockParserTest,
    ::testing::Values(
        BlockCase{"empty", "", {}}, BlockCase{"blank lines and spaces only", "\n   \n\t\n \u00a0 \n", {}},
        BlockCase{"line feeds and crlf alike", "one\r\ntwo", {"p one⏎two"}},
        BlockCase{"blank line ends a paragraph", "one\ntwo\n\nthree\n", {"p one⏎two", "p three"}},
        BlockCase{"indented first line keeps its indent", "   first\nsecond", {"p    first⏎second"}},
        BlockCase{"trailing spaces stay in the raw line", "keep  \nthis", {"p keep  ⏎this"}},
        BlockCase{"plain line then bullet", "text\n- item", {"p text", "b item"}},
        // Code fences.
        BlockCase{"fence drops the language", "```swift\nlet a = 1\n```", {"code <let a = 1>"}},
        BlockCase{"bare fence gives the same", "```\nlet a = 1\n```", {"code <let a = 1>"}},
        BlockCase{"code lines stay raw",
                  "```\n  # not a heading\n| a |\n|---|\n\n```",
                  {"code <  # not a heading⏎| a |⏎|---|⏎>"}},
        BlockCase{"unclosed fence takes the rest",
                  "before\n```\n# h\n\n- b\n| x |\n|---|",
                  {"p before", "code <# h⏎⏎- b⏎| x |⏎|---|>"}},
        BlockCase{"fence on the last line", "text\n```", {"p text", "code <>"}},
        BlockCase{"closing line with text after the marker", "```\nx\n``` trailing\nafter", {"code <x>", "p after"}},
        BlockCase{"indented closing line", "```\nx\n    ```\nafter", {"code <x>", "p after"}},
        BlockCase{"fence ends a paragraph", "para\n```\nx\n```", {"p para", "code <x>"}},
        BlockCase{"markdown characters in code", "```\n**a** _b_ `c`\n```", {"code <**a** _b_ `c`>"}},
        // Tables.
        BlockCase{"table with a longer row, then text",
                  "| a | b |\n|---|---|\n| 1 | 2 | 3 |\nplain",
                  {"table a|b / 1|2|3", "p plain"}},
        BlockCase{"table without body rows", "| a |\n| --- |", {"table a"}},
        BlockCase{"alignment markers and indentation", "  |a|b|\n|:--|--:|\n  | c | d |", {"table a|b / c|d"}},
        BlockCase{"adjacent bars make empty cells", "| a || c |\n|-|-|-|\n|||x|", {"table a||c / ||x"}},
        BlockCase{"single dash and single colon separate", "| a | b |\n| - | : |", {"table a|b"}},
        BlockCase{"bar line without separator is text", "| a | b |\nnext", {"p | a | b |⏎next"}},
        BlockCase{"separator piece of spaces only", "| a | b |\n|---|   |", {"p | a | b |⏎|---|   |"}},
        BlockCase{"separator piece with another character", "| a |\n| -x- |", {"p | a |⏎| -x- |"}},
        BlockCase{"table ends a paragraph", "text\n| a |\n|---|", {"p text", "table a"}},
        // Dividers.
        BlockCase{"three of each", "---\n***\n___", {"hr", "hr", "hr"}},
        BlockCase{"four hyphens are text", "----", {"p ----"}}, BlockCase{"two asterisks are text", "**", {"p **"}},
        BlockCase{"spaced hyphens are a bullet", "- - -", {"b - -"}}, BlockCase{"indented divider", "   ---  ", {"hr"}},
        // Headings.
        BlockCase{"level 3", "### Three", {"h3 Three"}},
        BlockCase{"level 6 and closing hashes", "###### Six ##", {"h6 Six ##"}},
        BlockCase{"seven hashes are text", "####### Seven", {"p ####### Seven"}},
        BlockCase{"hash then a letter is text", "#tag", {"p #tag"}}, BlockCase{"hashes only are text", "###", {"p ###"}},
        BlockCase{"hash and two spaces keep one", "#  Spaced", {"h1  Spaced"}},
        BlockCase{"heading ends a paragraph", "para\n## Next", {"p para", "h2 Next"}},
        // Bullets.
        BlockCase{"every marker", "- a\n* b\n• c\n+ d", {"b a", "b b", "b c", "b d"}},
        BlockCase{"indented bullet is top level", "    - nested", {"b nested"}},
        BlockCase{"emphasis is not a bullet", "*word*", {"p *word*"}}, BlockCase{"marker alone is text", "-", {"p -"}},
        // Numbered items.
        BlockCase{"number, dot, space", "1. one\n12. twelve\n+3. plus", {"n1 one", "n12 twelve", "n3 plus"}},
        BlockCase{"numbers as written", "1. a\n1. b\n1. c", {"n1 a", "n1 b", "n1 c"}},
        BlockCase{"negative number", "-4. minus", {"n-4 minus"}},
        BlockCase{"two spaces keep one", "2.  two", {"n2  two"}}, BlockCase{"number and dot alone", "7.", {"p 7."}},
        BlockCase{"no space after the dot", "7.seven", {"p 7.seven"}},
        BlockCase{"parenthesis", "7) seven", {"p 7) seven"}}, BlockCase{"letter and dot", "a. alpha", {"p a. alpha"}},
        BlockCase{"sign alone", "+. x", {"p +. x"}}, BlockCase{"tab does not split", "3.\tx", {"p 3.\tx"}},
        BlockCase{"largest 64-bit number", "9223372036854775807. max", {"n9223372036854775807 max"}},
        BlockCase{"smallest 64-bit number", "-9223372036854775808. min", {"n-9223372036854775808 min"}},
        BlockCase{"one past the largest is text", "9223372036854775808. over", {"p 9223372036854775808. over"}},
        BlockCase{"one past the smallest is text", "-9223372036854775809. under", {"p -9223372036854775809. under"}},
        BlockCase{"huge number is text", "123456789012345678901234567890. x", {"p 123456789012345678901234567890. x"}},
        BlockCase{"decimal number is text", "1.5. x", {"p 1.5. x"}},
        // Trimming is strict: spaces and tabs (and other space separators), nothing else.
        BlockCase{"no-break space is trimmed", "\u00a0# Title", {"h1 Title"}},
        BlockCase{"ideographic space is trimmed", "\u3000- item", {"b item"}},
        BlockCase{"vertical tab is not trimmed", "\v# Title", {"p \v# Title"}},
        BlockCase{"form feed is not trimmed", "\f---", {"p \f---"}},
        BlockCase{"carriage return alone is not a line break", "a\rb", {"p a\rb"}}),
    [](const ::testing::TestParamInfo<BlockCase> &row) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name and demands
        // that names be unique. "number, dot, space" becomes "number__dot__space", with one
        // underscore for each replaced character.
        std::string name;
        // The cast to unsigned char is needed because isalnum is undefined for negative values,
        // which a plain char can hold for bytes above 127.
        for (const char c : std::string(row.param.name))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// The parameterized rows register under the prefix Rules, so this plain test forms a suite of its
// own and has no GetParam. It parses the same two paragraphs twice to separate a block's identity
// from its content.
TEST(BlockParserTest, BlockIdentifiersAreFreshEachParse)
{
    const QList<MDBlock> first = MarkdownView::parseBlocks(QStringLiteral("a\n\nb"));
    const QList<MDBlock> second = MarkdownView::parseBlocks(QStringLiteral("a\n\nb"));
    // Stops the test here on a wrong count, since at(1) below would be out of range.
    ASSERT_EQ(first.size(), 2);
    EXPECT_NE(first.at(0).id, first.at(1).id);
    // The same text parsed again gets another id, so an id cannot serve to recognise a block
    // across parses.
    EXPECT_NE(first.at(0).id, second.at(0).id);
    // sameContent must hold although the ids were just shown to differ, so it has to leave the id
    // out of its comparison.
    EXPECT_TRUE(first.at(0).sameContent(second.at(0)));
}

namespace {

// Markdown source and the described runs expected from it. Both are plain literals that go through
// utf8 before use.
struct InlineCase {
    const char *text;
    const char *runs;
};

}  // namespace

TEST(InlineTextTest, StylesAndLinksOfTheMarkdownSyntax)
{
    // Delimiters without a partner stay as text. In "**unbalanced*" the one closing asterisk pairs
    // with the inner opening one, leaving the outer one literal. Tildes strike text in ones and
    // twos but not in threes, and in "~5 min and ~10 min" both tildes stand before a word, so
    // neither can close. Numeric entities work in decimal and hex: &#65; is A and &#x42; is B,
    // while an unknown name such as &bogus; is kept as typed.
    const InlineCase cases[] = {
        {"plain", "plain"},
        {"*em* and _em_", "<em>em</em> and <em>em</em>"},
        {"**strong** and __strong__", "<strong>strong</strong> and <strong>strong</strong>"},
        {"***both***", "<strong><em>both</em></strong>"},
        {"~~gone~~ and ~gone~", "<s>gone</s> and <s>gone</s>"},
        {"`code *not em*`", "<code>code *not em*</code>"},
        {"`` a ` b ``", "<code>a ` b</code>"},
        {"[label](https://example.com/x)", "<a href=https://example.com/x>label</a>"},
        {"[**bold** link](https://a.io)",
         "<a href=https://a.io><strong>bold</strong></a><a href=https://a.io> link</a>"},
        {"[x](/api/stackmere/download?key=a%20b)", "<a href=/api/stackmere/download?key=a%20b>x</a>"},
        {"[x](<with space.pdf>)", "<a href=with%20space.pdf>x</a>"},
        {"[x](https://a.io \"title\")", "<a href=https://a.io>x</a>"},
        {"[not a link]", "[not a link]"},
        {"[no](destination", "[no](destination"},
        {"<https://a.io/p>", "<a href=https://a.io/p>https://a.io/p</a>"},
        {"<ada@example.com>", "<a href=mailto:ada@example.com>ada@example.com</a>"},
        {"<b>html stays text</b>", "<b>html stays text</b>"},
        {"\\*escaped\\* \\[x\\]", "*escaped* [x]"},
        {"a\\b", "a\\b"},
        {"&amp; &lt;tag&gt; &#65;&#x42; &bogus;", "& <tag> AB &bogus;"},
        {"snake_case_name stays", "snake_case_name stays"},
        {"2 * 3 * 4", "2 * 3 * 4"},
        {"*unclosed", "*unclosed"},
        {"**unbalanced*", "*<em>unbalanced</em>"},
        {"line one\nline two", "line one\nline two"},
        {"keeps  two  spaces", "keeps  two  spaces"},
        {"*em\nacross lines*", "<em>em\nacross lines</em>"},
        {"~~~three tildes~~~", "~~~three tildes~~~"},
        {"about ~5 min and ~10 min", "about ~5 min and ~10 min"},
    };
    for (const InlineCase &c : cases) {
        // All rows share one expectation, so the trace adds the source text that tells which row
        // failed. The loop carries on after a failure.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(MarkdownView::inlineText(utf8(c.text))), utf8(c.runs));
    }
}

// Text that once took time growing with the square of its length reads as before:
// what a long run of it would show, in a few characters.
TEST(InlineTextTest, ShapesThatOnceTookLongReadTheSame)
{
    // These rows fix which opener wins when several compete. Links do not nest, so in
    // "[[a](b)](c)" the inner one is made and the outer brackets stay text. In "_a _b *c d* e_"
    // the last underscore pairs with the nearest opener, before b, and the first stays literal. In
    // "*a _b* c_" the asterisks close first, which discards the underscore opened between them. A
    // backtick run closes only on a run of equal length, so the double ones inside "`a ``b`` c`"
    // are code text.
    const InlineCase cases[] = {
        {"[a]([a]([a](", "[a]([a]([a]("},
        {"[a](b ([a](b (", "[a](b ([a](b ("},
        {"[a](b (t)x [c](d (u))", "[a](b (t)x <a href=d>c</a>"},
        {"[a](b \"t\" [c](d \"u\")", "[a](b \"t\" <a href=d>c</a>"},
        {"[a](b 'x\\'y' [c](d)", "[a](b 'x'y' <a href=d>c</a>"},
        {"[[[a]]]", "[[[a]]]"},
        {"[x [a](b)] [y](z)", "[x <a href=b>a</a>] <a href=z>y</a>"},
        {"[[a](b)](c)", "[<a href=b>a</a>](c)"},
        {"_a _b *c d* e_", "_a <em>b c d e</em>"},
        {"*a _b* c_", "<em>a _b</em> c_"},
        {"*a *b c* d*", "<em>a b c d</em>"},
        {"**a *b* c**", "<strong>a </strong><strong><em>b</em></strong><strong> c</strong>"},
        {"``a`b``c`d`", "<code>a`b</code>c<code>d</code>"},
        {"`a ``b`` c` ```x", "<code>a ``b`` c</code> ```x"},
        {"<a<b<https://a.io>", "<a<b<a href=https://a.io>https://a.io</a>"},
        {"&a&b&amp;", "&a&b&"},
    };
    for (const InlineCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(MarkdownView::inlineText(utf8(c.text))), utf8(c.runs));
    }

    // A destination may nest 32 parentheses; deeper is no link.
    const auto nested = [](int depth) {
        // nested(2) gives "((x))". The pair that encloses the destination is added by the callers
        // and does not count towards the depth.
        return QString(depth, QLatin1Char('(')) + QLatin1Char('x') + QString(depth, QLatin1Char(')'));
    };
    EXPECT_EQ(describe(MarkdownView::inlineText(QStringLiteral("[a](") + nested(32) + QLatin1Char(')'))),
              QStringLiteral("<a href=") + nested(32) + QStringLiteral(">a</a>"));
    const QString tooDeep = QStringLiteral("[a](") + nested(33) + QLatin1Char(')');
    // The whole source must come back as plain text, so the description equals the input.
    EXPECT_EQ(describe(MarkdownView::inlineText(tooDeep)), tooDeep);
}

// Runs the full inline path, where the linking step sees text whose styles, code and labelled
// links are already settled. Code stays unlinked, a labelled link keeps its own destination, and a
// bold address keeps its bold inside the link.
TEST(InlineTextTest, BareWebAddressesBecomeLinksOutsideCodeAndLinks)
{
    const InlineCase cases[] = {
        {"see https://example.com/a?b=1.", "see <a href=https://example.com/a?b=1>https://example.com/a?b=1</a>."},
        {"(https://example.com/wiki/A_(b))",
         "(<a href=https://example.com/wiki/A_(b)>https://example.com/wiki/A_(b)</a>)"},
        {"HTTPS://EXAMPLE.COM/X", "<a href=https://example.com/X>HTTPS://EXAMPLE.COM/X</a>"},
        {"`https://example.com`", "<code>https://example.com</code>"},
        {"[https://shown.com](https://target.com)", "<a href=https://target.com>https://shown.com</a>"},
        {"ftp://files.example.com/x", "ftp://files.example.com/x"},
        {"mail ada@example.com or https://a.io", "mail ada@example.com or <a href=https://a.io>https://a.io</a>"},
        {"example.com alone", "example.com alone"},
        {"example.com and https://a.io",
         "<a href=http://example.com>example.com</a> and <a href=https://a.io>https://a.io</a>"},
        {"www.example.org/x plus x://y", "<a href=http://www.example.org/x>www.example.org/x</a> plus x://y"},
        {"notes.txt and main.cpp with https://a.io",
         "notes.txt and main.cpp with <a href=https://a.io>https://a.io</a>"},
        {"two: https://a.io and http://b.io/c",
         "two: <a href=https://a.io>https://a.io</a> and <a href=http://b.io/c>http://b.io/c</a>"},
        {"**https://bold.io**", "<a href=https://bold.io><strong>https://bold.io</strong></a>"},
        {"https://a.io https://b.io `https://c.io` [x](https://d.io) https://e.io",
         "<a href=https://a.io>https://a.io</a> <a href=https://b.io>https://b.io</a> <code>https://c.io</code> "
         "<a href=https://d.io>x</a> <a href=https://e.io>https://e.io</a>"},
        {"*https://a.io/x* and https://b.io",
         "<a href=https://a.io/x><em>https://a.io/x</em></a> and <a href=https://b.io>https://b.io</a>"},
    };
    for (const InlineCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(MarkdownView::inlineText(utf8(c.text))), utf8(c.runs));
    }
}

// Calls the linking step directly on a hand-built run, so the parser plays no part in the result.
TEST(InlineTextTest, AutolinkingLeavesTextWithoutSchemeSeparatorAlone)
{
    InlineRun run;
    run.text = QStringLiteral("visit example.com today");
    InlineText text{run};
    // autolinkURLs changes its argument in place, so a copy is needed to compare against.
    const InlineText before = text;
    MarkdownView::autolinkURLs(text);
    EXPECT_EQ(text, before);
}

// Tests the detector by itself, without the "://" condition or the limit to web addresses that
// inline text applies. Here host.io:8080/path is found with no scheme in sight.
TEST(LinkDetectorTest, FindsAddressesWithTheirSchemes)
{
    // Expected addresses stand in text order, and an empty list means nothing may be found. In the
    // row with many brackets, the first address has no opening one and loses all three closing
    // ones, while the second keeps just the one that balances "(c". A literal percent sign in a
    // mail address comes back as %25.
    const struct {
        const char *text;
        QStringList urls;
    } cases[] = {
        {"https://a.io/x, then", {"https://a.io/x"}},
        {"ftp://f.io mailto:x@y.com", {"ftp://f.io", "mailto:x@y.com"}},
        {"www.a.com?q=1!", {"http://www.a.com?q=1"}},
        {"host.io:8080/path", {"http://host.io:8080/path"}},
        {"readme.md v1.2.3 a.b", {}},
        {"x@y", {}},
        {"https://a.io/))) (https://b.io/(c)))", {"https://a.io/", "https://b.io/(c)"}},
        {"a+b+c://host.io/x", {"a+b+c://host.io/x"}},
        {"a%b%c@host.io d%e@f.zz x@host.com", {"mailto:a%25b%25c@host.io", "mailto:x@host.com"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Starts empty for every row, so matches from an earlier text cannot leak into the
        // comparison.
        QStringList urls;
        for (const LinkDetector::Match &match : LinkDetector::shared().matches(utf8(c.text)))
            urls.append(match.url.toString());
        EXPECT_EQ(urls, c.urls);
    }
}
