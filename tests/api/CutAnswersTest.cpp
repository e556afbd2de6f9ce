// Streams and downloads whose connection ends before the answer's last chunk: each
// must fail with the lost connection, never end as if the answer were complete,
// however the close and the last bytes fall together. Repeated many times, because
// a reader that gets this wrong gets it wrong only now and then.

#include "api/ChatClient.h"
#include "api/EventsClient.h"
#include "api/StorageClient.h"
#include "ConsoleFixture.h"
#include "StorageFixture.h"

#include "records/LocalFiles.h"
#include "support/StreamDrain.h"

namespace {

constexpr int kRepetitions = 200;

std::optional<URLError::Code> urlErrorCode(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const URLError &e) {
        return e.code();
    } catch (...) {
    }
    return std::nullopt;
}

// How a repetition ends the stream: together with the head and the last bytes,
// right after the last bytes, or once the client has read them; closed or reset.
struct Cut {
    enum class When { withTheHead, afterTheBytes, afterTheyAreRead };
    When when;
    bool reset;

    static Cut of(int repetition) { return Cut{When(repetition % 3), repetition % 6 >= 3}; }
    void apply(FakeStream &stream) const { reset ? stream.reset() : stream.drop(); }
};

class CutStreamTest : public ConsoleFixture {
protected:
    // Scripts a stream route, then, each repetition: `start` opens the stream, the
    // fake sends `bytes` and cuts the connection as Cut::of says (after `readAll`
    // holds, when the cut waits for the client), and the test waits for `ended`.
    // Returns how many repetitions `lostConnection` accepts.
    int repeatCut(const QByteArray &method, const QByteArray &path, const QByteArray &bytes,
                  const std::function<void()> &start, const std::function<bool()> &readAll,
                  const std::function<bool()> &ended, const std::function<bool()> &lostConnection)
    {
        auto cut = std::make_shared<Cut>(Cut::of(0));
        fake.on(method, path).stream([cut, bytes](FakeStream &s) {
            if (cut->when == Cut::When::withTheHead) {
                s.write(bytes);
                cut->apply(s);
            }
        });
        int lost = 0;
        for (int i = 0; i < kRepetitions; ++i) {
            SCOPED_TRACE(i);
            *cut = Cut::of(i);
            start();
            FakeStream *stream = fake.waitForStream(i);
            if (!stream) {
                ADD_FAILURE() << "no request";
                break;
            }
            if (cut->when != Cut::When::withTheHead) {
                stream->write(bytes);
                if (cut->when == Cut::When::afterTheyAreRead) {
                    EXPECT_TRUE(waitUntil(readAll));
                }
                cut->apply(*stream);
            }
            EXPECT_TRUE(waitUntil(ended));
            lost += lostConnection();
        }
        return lost;
    }
};

TEST_F(CutStreamTest, ChatAnswerCutOffFailsWithTheLostConnectionEveryTime)
{
    std::shared_ptr<Drained<ChatEvent>> seen;
    const int lost = repeatCut(
        "POST", "/api/chat", "data: {\"chunk\":\"a\"}\n",
        [&] {
            seen = std::make_shared<Drained<ChatEvent>>();
            drain(client->chat().streamChat("m", "m", "r", {}, {}, "s", "c", "t"), seen);
        },
        [&] { return seen->values.size() == 1; }, [&] { return seen->ended; },
        [&] {
            // The events that arrived, and no closing done.
            for (const ChatEvent &event : std::as_const(seen->values))
                EXPECT_EQ(int(event.kind), int(ChatEvent::Kind::chunk));
            return urlErrorCode(seen->error) == URLError::Code::networkConnectionLost;
        });
    EXPECT_EQ(lost, kRepetitions);
}

TEST_F(CutStreamTest, EventsStreamCutOffFailsWithTheLostConnectionEveryTime)
{
    std::shared_ptr<Drained<QString>> names;
    const int lost = repeatCut(
        "GET", "/api/events", "event: subagents\ndata: {}\n",
        [&] {
            names = std::make_shared<Drained<QString>>();
            drain(client->events().eventNames(), names);
        },
        [&] { return names->values.size() == 1; }, [&] { return names->ended; },
        [&] { return urlErrorCode(names->error) == URLError::Code::networkConnectionLost; });
    EXPECT_EQ(lost, kRepetitions);
}

class CutDownloadTest : public StorageTest {
protected:
    void TearDown() override { QDir(accountFolder()).removeRecursively(); }

    static QString accountFolder()
    {
        return QDir(Paths::temporaryFolder())
            .filePath(QStringLiteral("kvt-stackmere/") + sha256Hex(QStringLiteral("acct-1")));
    }
};

// A download of unannounced length that breaks off is never saved as the file.
TEST_F(CutDownloadTest, ChunkedDownloadCutOffIsNeverSaved)
{
    const StackmereError offline = StackmereError::transport(
        QStringLiteral("You're offline. Check your connection and try again."));
    int lost = 0;
    for (int i = 0; i < kRepetitions; ++i) {
        SCOPED_TRACE(i);
        const Cut cut = Cut::of(i);  // always together with the head and the bytes
        fake.on("GET", "/api/stackmere/download").stream([cut](FakeStream &s) {
            s.begin(200, {{"Content-Type", "application/octet-stream"}});
            s.write("part one, ");
            cut.apply(s);
        });
        lost += errorOf(client->storage().downloadFile(storedFile(), scope())) == offline;
        EXPECT_EQ(filesUnder(accountFolder()), QStringList());
    }
    EXPECT_EQ(lost, kRepetitions);
}

}  // namespace
