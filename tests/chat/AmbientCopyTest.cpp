/*
 * Checks the changing labels shown during a wait: how a label set is decoded, loaded and turned
 * into a sequence over time. The elapsed time is divided into ticks of the set's interval; tick 0
 * shows the first label, and later ticks draw on an order that depends on the start moment.
 * Nothing reads the clock, as each test passes both start and now, so results are repeatable. Some
 * tests pin exact labels, others check rules that must hold for many seeds.
 */
#include "ChatFixture.h"

#include "chat/AmbientCopy.h"

#include <QFile>

namespace {

const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1740821400123, Qt::UTC);  // 2025-03-01T09:30:00.123Z

QDateTime afterTicks(int ticks, const AmbientCopy::Labels &labels)
{
    // The extra 10 ms lands just inside the tick, not on its edge: with an interval of 1000, tick
    // 3 is 3010 ms after the start.
    return kStart.addMSecs(qint64(ticks * labels.intervalMs) + 10);
}

QByteArray labelsJson(const QString &members)
{
    // Adds the outer braces, so a case lists only its members and more can be appended to kValid
    // after a comma.
    return ("{" + members + "}").toUtf8();
}

const QString kValid = QStringLiteral(
    R"("initial":"Hold on","intervalMs":1000,"rotation":{"playfulEvery":3},"calm":["a","b"],"playful":["p"])");

}  // namespace

TEST(AmbientCopyTest, TheDefaultsShowTheirFirstLabelThenTheirOneCalmLabel)
{
    const AmbientCopy::Labels defaults = AmbientCopy::defaults();
    EXPECT_EQ(AmbientCopy::label(kStart, kStart, std::nullopt, defaults), QStringLiteral("Working\u2026"));
    // One millisecond short of 7000 is still tick 0, so the default interval can't be shorter than
    // that.
    EXPECT_EQ(AmbientCopy::label(kStart, kStart.addMSecs(6999), std::nullopt, defaults),
              QStringLiteral("Working\u2026"));
    for (int tick : {1, 2, 3, 4, 5, 8, 100})
        EXPECT_EQ(AmbientCopy::label(kStart, afterTicks(tick, defaults), std::nullopt, defaults),
                  QStringLiteral("Working on it\u2026"))
            << tick;
    // A given first label replaces the set's; a clock going backwards or a start at
    // or before 1970 shows the first label.
    EXPECT_EQ(AmbientCopy::label(kStart, kStart, QStringLiteral("Starting"), defaults), QStringLiteral("Starting"));
    EXPECT_EQ(AmbientCopy::label(kStart, kStart.addSecs(-60), std::nullopt, defaults), QStringLiteral("Working\u2026"));
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    // A full minute has passed here, so it is the start at 0 and not the elapsed time that keeps
    // the first label.
    EXPECT_EQ(AmbientCopy::label(epoch, epoch.addSecs(60), std::nullopt, defaults), QStringLiteral("Working\u2026"));
}

TEST(AmbientCopyTest, AResourceIsUsedOnlyWhenItIsWhole)
{
    // An unknown key is ignored; only missing or wrong known ones spoil a set.
    const std::optional<AmbientCopy::Labels> valid = AmbientCopy::decode(labelsJson(kValid + R"(,"extra":true)"));
    ASSERT_TRUE(valid);
    EXPECT_EQ(valid->initial, QStringLiteral("Hold on"));
    EXPECT_EQ(valid->intervalMs, 1000);
    EXPECT_EQ(valid->rotation.playfulEvery, 3);
    EXPECT_EQ(valid->calm, QStringList({"a", "b"}));
    EXPECT_EQ(valid->playful, QStringList{"p"});
    // The smallest set accepted: an empty first label, an interval of 1, a period of 2 and no
    // playful labels. One step lower, interval 0 or period 1, is refused below.
    EXPECT_TRUE(AmbientCopy::decode(
        labelsJson(R"("initial":"","intervalMs":1,"rotation":{"playfulEvery":2},"calm":["a"],"playful":[])")));

    struct Case {
        const char *name;
        QString members;
    };
    // Each row departs from a usable set in one way, so a refusal can be put down to that alone.
    // Values are not converted: 2.5 is not rounded and "1000" is not read as a number.
    const Case rejected[] = {
        {"playful every 1",
         R"("initial":"i","intervalMs":1000,"rotation":{"playfulEvery":1},"calm":["a"],"playful":[])"},
        {"interval 0", R"("initial":"i","intervalMs":0,"rotation":{"playfulEvery":4},"calm":["a"],"playful":[])"},
        {"negative interval",
         R"("initial":"i","intervalMs":-5,"rotation":{"playfulEvery":4},"calm":["a"],"playful":[])"},
        {"no calm labels", R"("initial":"i","intervalMs":1000,"rotation":{"playfulEvery":4},"calm":[],"playful":[])"},
        {"no playful key", R"("initial":"i","intervalMs":1000,"rotation":{"playfulEvery":4},"calm":["a"])"},
        {"a number among labels",
         R"("initial":"i","intervalMs":1000,"rotation":{"playfulEvery":4},"calm":["a",2],"playful":[])"},
        {"fractional period",
         R"("initial":"i","intervalMs":1000,"rotation":{"playfulEvery":2.5},"calm":["a"],"playful":[])"},
        {"interval as text",
         R"("initial":"i","intervalMs":"1000","rotation":{"playfulEvery":4},"calm":["a"],"playful":[])"},
        {"no initial", R"("intervalMs":1000,"rotation":{"playfulEvery":4},"calm":["a"],"playful":[])"},
    };
    for (const Case &c : rejected)
        EXPECT_FALSE(AmbientCopy::decode(labelsJson(c.members))) << c.name;
    EXPECT_FALSE(AmbientCopy::decode("not json"));
    // Valid JSON, but an array where an object is needed.
    EXPECT_FALSE(AmbientCopy::decode("[]"));
}

TEST(AmbientCopyTest, TheShippedLabelsAreLoadedOnce)
{
    QFile resource(AmbientCopy::resourcePath());
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    const std::optional<AmbientCopy::Labels> shipped = AmbientCopy::decode(resource.readAll());
    ASSERT_TRUE(shipped);
    EXPECT_EQ(AmbientCopy::labels(), *shipped);
    // If the shipped set equalled the defaults, the check above could not tell a loaded resource
    // from a fallback.
    EXPECT_NE(AmbientCopy::labels(), AmbientCopy::defaults());
    // The same address twice means that one stored set is handed out, so callers may keep a
    // reference to it, as the next test does.
    EXPECT_EQ(&AmbientCopy::labels(), &AmbientCopy::labels());
}

TEST(AmbientCopyTest, LabelsFollowOneSeededOrderForEachStart)
{
    // These texts depend on the shipped labels, their order and kStart down to the millisecond;
    // changing any of them means working the table out again.
    const AmbientCopy::Labels &labels = AmbientCopy::labels();
    // Worked out independently of this code, for the shipped labels.
    const std::pair<int, const char *> expected[] = {
        {0, "Working\u2026"},
        {1, "Thinking it through\u2026"},
        {2, "Almost there\u2026"},
        {3, "Checking the facts\u2026"},
        {4, "Double-checking the double-checks\u2026"},
        {5, "Putting it together\u2026"},
        {8, "Brewing a fresh pot\u2026"},
        {9, "Working on it\u2026"},
        {12, "Tidying the desk\u2026"},
        {33, "Lining up the next step\u2026"},
        {40, "Tidying the desk\u2026"},
        {100, "Sharpening pencils\u2026"},
    };
    for (const auto &[tick, text] : expected) {
        EXPECT_EQ(AmbientCopy::label(kStart, afterTicks(tick, labels), std::nullopt, labels), QString::fromUtf8(text))
            << "tick " << tick;
    }
    // An index too big for 32 bits. Even its cycle number, 1'000'000'000'000 / 4 =
    // 250'000'000'000, does not fit, so cutting either short could change the label.
    EXPECT_EQ(AmbientCopy::sequenceEntry(1'000'000'000'000, {"a", "b", "c", "d"}, 0xDEADBEEF), QStringLiteral("c"));

    // Another start orders the labels differently.
    QStringList one;
    QStringList other;
    // Tick 0 is left out because both starts show the same first label there.
    for (int tick = 1; tick < 12; ++tick) {
        one.append(AmbientCopy::label(kStart, afterTicks(tick, labels), std::nullopt, labels));
        // Start and now both move by 1 ms, so the elapsed time is the same and only the start can
        // make the lists differ.
        other.append(AmbientCopy::label(kStart.addMSecs(1), afterTicks(tick, labels).addMSecs(1), std::nullopt, labels));
    }
    EXPECT_NE(one, other);
}

TEST(AmbientCopyTest, CyclesNeverRepeatALabelAcrossTheirBoundary)
{
    const QStringList three{"a", "b", "c"};
    // Pins one exact result; the rules below would also hold for a different shuffle.
    EXPECT_EQ(AmbientCopy::sequenceEntry(0, three, 12345), QStringLiteral("c"));
    for (std::uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu, 0x51ED270Bu}) {
        // With three labels a cycle ends at entries 2, 5, 8 and so on, so 300 steps cross 100
        // boundaries for each seed. That is where two separately shuffled cycles could put the
        // same label side by side.
        for (quint64 n = 0; n < 300; ++n) {
            EXPECT_NE(AmbientCopy::sequenceEntry(n, three, seed), AmbientCopy::sequenceEntry(n + 1, three, seed))
                << "seed " << seed << " entry " << n;
        }
        // Each cycle shows every label once.
        for (quint64 cycle = 0; cycle < 20; ++cycle) {
            // Cycle 2, for example, covers entries 6, 7 and 8. Sorting removes their order, so the
            // comparison fails if a label is missing or doubled.
            QStringList seen;
            for (quint64 i = 0; i < 3; ++i)
                seen.append(AmbientCopy::sequenceEntry(cycle * 3 + i, three, seed));
            seen.sort();
            EXPECT_EQ(seen, three);
        }
    }
    // A list of one label shows it every time.
    for (quint64 n = 0; n < 5; ++n)
        EXPECT_EQ(AmbientCopy::sequenceEntry(n, {"only"}, 7), QStringLiteral("only"));
}
