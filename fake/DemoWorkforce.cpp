// The workforce, stored conversations and streamed chat answers with their steering.
#include "fake/DemoService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

namespace demo {

namespace {

// The body of one answer, by its shape: each shows another part of the chat's rendering.
QString answerText(int shape, const QString &question, const QString &name)
{
    // Long questions are cut to 80 characters, so the quoted topic can't swamp the sentence around
    // it.
    const QString topic = question.left(80);
    switch (shape) {
    case 1:
        return QStringLiteral("Here is a small script that totals the invoices for \u201c%1\u201d:\n\n"
                              "```python\nimport csv\n\n"
                              "def total(path):\n    with open(path) as f:\n"
                              "        return sum(float(row[\"amount\"]) for row in csv.DictReader(f))\n\n"
                              "print(f\"{total('march.csv'):.2f}\")\n```\n\n"
                              "Run it next to the export; it prints the total with two decimals.")
            .arg(topic);
    // The closing percentage follows from the table: 12,400 - 9,800 is 2,600, and 2,600 / 12,400
    // is about 0.21. Change the costs and the 21% together.
    case 2:
        return QStringLiteral("I compared the three options for \u201c%1\u201d:\n\n"
                              "| Option | Cost | Time | Risk |\n|---|---:|---|---|\n"
                              "| Keep the current vendor | $12,400 | now | low |\n"
                              "| Switch to Northbeam | $9,800 | 6 weeks | medium |\n"
                              "| Build it in-house | $21,000 | 4 months | high |\n\n"
                              "Switching saves about **21%** a year once the migration is done.")
            .arg(topic);
    case 3: {
        // The long answer is put together from pieces, and each piece has its placeholders filled
        // before it is appended. A percent sign and digit in the question therefore can't be taken
        // for a placeholder by a later arg call.
        QString text = QStringLiteral("## A closer look at \u201c%1\u201d\n\n").arg(topic);
        const QStringList sections{QStringLiteral("What happened"), QStringLiteral("Why it matters"),
                                   QStringLiteral("What I checked"), QStringLiteral("What I suggest"),
                                   QStringLiteral("Open questions")};
        for (int i = 0; i < sections.size(); ++i) {
            text += QStringLiteral("### %1. %2\n\n").arg(i + 1).arg(sections[i]);
            text += QStringLiteral("The figures for this part come from the March export and last quarter's "
                                   "report. They agree within a rounding error, except for the two invoices "
                                   "from Hartwell Supply, which were booked twice and then credited once. ");
            text += QStringLiteral("That leaves a difference of $1,240 that nobody has explained yet, and it "
                                   "shows up again in the cash-flow forecast for April and May.\n\n");
            text += QStringLiteral("- the first point of this part, in a sentence or two\n"
                                   "- a second point, with *emphasis* where it helps\n"
                                   "- a third point that links to the source\n\n");
        }
        text += QStringLiteral("That is everything I found; %1 can keep an eye on it next week.").arg(name);
        return text;
    }
    case 4:
        return QStringLiteral("The best summary of \u201c%1\u201d is in the shared report: "
                              "[Q1 review](https://example.com/reports/q1-review). The raw numbers are at "
                              "https://example.com/data/q1.csv if you want to check them yourself.")
            .arg(topic);
    // Shape 0 ends up here, which is what an account's first turn gets when no keyword in the
    // message picks another shape.
    default:
        // Both values go into a single arg call, which replaces them in one pass. With chained
        // calls, a question containing "%2" would have the name put into it.
        return QStringLiteral("Here is what I found about \u201c%1\u201d.\n\n"
                              "- **Three sources** agree on the main point.\n"
                              "- The most recent one is from last week.\n"
                              "- One of them adds figures for the last quarter.\n\n"
                              "%2 can turn this into a short brief if you like.")
            .arg(topic, name);
    }
}

}  // namespace

// Fills the account's history in three steps: the fixed seeds, a replacement exchange for the
// first of them, then generated follow-ups. It expects an empty conversation list, since the
// second step takes the first entry to be the March close. The final sort puts the newest on top,
// the order that the list route and touch() rely on.
void DemoService::seedConversations(Account &a)
{
    struct Seed {
        int tovrin;  // position in the workforce; -1 for a Tovrin that was removed
        const char *name;
        const char *preview;
        qint64 hoursAgo;
    };
    // Today, yesterday, earlier this week and last month; one untitled.
    const Seed seeds[] = {
        {0, "March close", "March invoices are reconciled except two\u2026", 3},
        {1, "Competitor pricing", "Here is this week's summary of competitor pricing.", 5},
        {2, "", "Three tickets are waiting for a reply from you.", 28},
        {3, "Spring newsletter", "", 30},
        {8, "Northbeam MSA review",
         "Clause 7.2 limits liability to fees paid in the last twelve months, which is lower than our standard.",
         24 * 3},
        {6, "April payroll", "Payroll for April is ready for review.", 24 * 5},
        {7, "Lead scoring", "Nine new leads came in overnight.", 24 * 12},
        {-1, "Old onboarding plan", "From a Tovrin that was removed.", 24 * 40},
    };
    // The ids carry the last six characters of the customer id, so accounts that differ there get
    // different ids. A customer id ending in abcdef gives conv-abcdef-0001, then conv-abcdef-0002.
    const QString prefix = QStringLiteral("conv-") + a.customerId.right(6) + QLatin1Char('-');
    // Shared by the seeds and the follow-ups through the lambda's reference capture. The eight
    // seeds take 0001 to 0008, so the first follow-up gets 0009.
    int number = 1;
    const auto add = [&](const QString &role, const QString &name, const QString &preview, qint64 secondsAgo) {
        StoredConversation c;
        c.id = prefix + QStringLiteral("%1").arg(number++, 4, 10, QLatin1Char('0'));
        c.roleId = role;
        // The last eight characters of the id are the tail of the customer part, a dash and the
        // number, for example def-0001.
        c.sessionId = QStringLiteral("macos-%1-%2").arg(role, c.id.right(8));
        c.name = name;
        c.preview = preview;
        // Created ten minutes before its last update. The question below is stamped one minute
        // before that update and the reply exactly at it, so the times run in order.
        c.createdAt = now(-secondsAgo - 600);
        c.updatedAt = now(-secondsAgo);
        const QString question = name.isEmpty() ? QStringLiteral("What needs my attention?")
                                                : QStringLiteral("Where are we with %1?").arg(name.toLower());
        // Each conversation gets one question and one reply. The reply repeats the preview so that
        // list and transcript agree; an empty preview stays empty in the list, while the
        // transcript gets a stock sentence.
        c.messages = QJsonArray{
            QJsonObject{{"id", c.id + "-m1"}, {"role", "user"}, {"content", question}, {"ts", now(-secondsAgo - 60)}},
            QJsonObject{{"id", c.id + "-m2"},
                        {"role", "assistant"},
                        {"content", preview.isEmpty() ? QStringLiteral("Nothing new since last time.") : preview},
                        {"ts", now(-secondsAgo)}}};
        a.conversations.append(c);
    };
    for (const Seed &s : seeds) {
        // The removed Tovrin's role id, tov-gone, is fixed text and not looked up in the
        // workforce, so its conversation points at a role that the workforce needn't list.
        const QString role = s.tovrin < 0 ? QStringLiteral("tov-gone") : tovrinAt(a, s.tovrin).id;
        add(role, QString::fromUtf8(s.name), QString::fromUtf8(s.preview), s.hoursAgo * 3600);
    }
    // The first one has the demo's longer exchange.
    StoredConversation &first = a.conversations.first();
    // This replaces the generated messages of the first seed but keeps its id, name and times. It
    // has to happen before the loop below, because appending may move the list's elements and
    // leave the reference dangling.
    first.messages
        = QJsonArray{QJsonObject{{"id", first.id + "-m1"},
                                 {"role", "user"},
                                 {"content", "Where are we with the March close?"},
                                 {"ts", now(-3 * 3600)}},
                     QJsonObject{{"id", first.id + "-m2"},
                                 {"role", "assistant"},
                                 {"content",
                                  "March invoices are reconciled except two from **Hartwell Supply**. Both are "
                                  "due Friday; shall I schedule the payments?"},
                                 {"ts", now(-3 * 3600 + 40)}}};
    // More of them, spread over the past year, for long histories.
    for (int i = 0; i < m_options.conversations; ++i) {
        // The follow-ups start seven hours back and are spaced evenly over a year. With 100 of
        // them the step is 31,536,000 / 100 = 315,360 seconds, about 3.65 days. The seven hours
        // keep the seeds from three and five hours ago on top after the sort.
        const qint64 secondsAgo = 3600 * 7 + qint64(i) * (365LL * 86400 / std::max(1, m_options.conversations));
        // The follow-ups go round the workforce in turn, so the account needs at least one Tovrin
        // as soon as follow-ups are asked for.
        add(tovrinAt(a, i % int(a.tovrins.size())).id, QStringLiteral("Follow-up %1").arg(i + 1),
            QStringLiteral("Notes from follow-up %1.").arg(i + 1), secondsAgo);
    }
    // The follow-ups were appended after the seeds although many are newer than the oldest seeds,
    // so the list has to be sorted as a whole. The times are compared as text, which needs now()
    // to give a format that sorts in time order. Conversations with equal times keep the order
    // they were added in.
    std::stable_sort(a.conversations.begin(), a.conversations.end(),
                     [](const StoredConversation &x, const StoredConversation &y) { return x.updatedAt > y.updatedAt; });
}

// Sets up the routes whose paths are fixed. Paths that contain a role, conversation or run id are
// handled by scriptWorkforceRoute, which registers them one at a time.
void DemoService::scriptWorkforceRoutes()
{
    // --- workforce
    route("GET", "/api/workforce", authed([](Account &a, const FakeRequest &) {
              QJsonArray roles;
              // Each Tovrin was last active seven times longer ago than the one before: 12
              // minutes, 84, 588 and so on. The sixth is at 201,684 minutes, and from the seventh
              // on the cap of 576,000 minutes, 400 days, applies.
              qint64 minutesAgo = 12;
              for (const Tovrin &t : a.tovrins) {
                  roles.append(QJsonObject{{"role_id", t.id},
                                           {"name", t.name},
                                           {"display_name", t.name},
                                           {"industry", t.kind->industry},
                                           {"function", t.kind->function},
                                           {"company_name", a.company},
                                           {"packs", QJsonArray::fromStringList(t.kind->packs)},
                                           {"disabled_packs", QJsonArray()},
                                           {"last_active", now(-minutesAgo * 60)},
                                           {"last_message", t.kind->lastMessage}});
                  minutesAgo = std::min<qint64>(minutesAgo * 7, 60 * 24 * 400);
              }
              return ok({{"roles", roles}, {"role_prefs", a.prefs}});
          }));

    // --- conversations
    route("GET", "/api/console/chat/conversations", authed([](Account &a, const FakeRequest &r) {
              bool given = false;
              const int limit = r.queryItems().queryItemValue("limit").toInt(&given);
              QJsonArray list;
              for (const StoredConversation &c : a.conversations) {
                  // A limit that is missing, not a number, zero or negative means the whole list.
                  // As the list is kept newest first, a limit of 20 gives the 20 most recent
                  // conversations.
                  if (given && limit > 0 && list.size() >= limit)
                      break;
                  QJsonObject o{{"id", c.id},
                                {"session_id", c.sessionId},
                                {"role_id", c.roleId},
                                {"preview", c.preview},
                                {"message_count", c.messages.size()},
                                {"created_at", c.createdAt},
                                {"updated_at", c.updatedAt}};
                  // An untitled conversation has no name key at all, instead of one with an empty
                  // string.
                  if (!c.name.isEmpty())
                      o.insert("name", c.name);
                  list.append(o);
              }
              return ok({{"conversations", list}});
          }));

    // --- chat
    m_console.on("POST", "/api/chat").stream([this](FakeStream &stream) { answer(stream); });
    // The chat streams its reply, so it is registered on the console itself and not through
    // route(), and its key is entered here by hand. It isn't wrapped in authed() either, which is
    // why answer() looks up the account and sends the 401 itself.
    m_scripted.insert("POST /api/chat");
    route("POST", "/api/chat/approve", authed([](Account &, const FakeRequest &r) {
              // Nothing is looked up or sent here. The reply is worded from the tool input in the
              // request: with a "to" it names that address, without one it is the general
              // sentence.
              const QJsonObject input = r.json().value("tool_input").toObject();
              const QString to = input.value("to").toString();
              return ok({{"success", true},
                         {"message", to.isEmpty() ? QStringLiteral("Action completed.")
                                                  : QStringLiteral("E-mail sent to ") + to + "."}});
          }));
}

// Matches a path that contains ids and registers a handler for exactly that method and path. The
// handlers outlive this call, so they capture the decoded ids by value. The return value is true
// when the path belongs to this family and false when somebody else may try it.
bool DemoService::scriptWorkforceRoute(const QByteArray &method, const QByteArray &path)
{
    // Group 1 is the conversation id, group 2 the whole tail, group 3 the run id and group 4 the
    // action on that run. For /runs/r1/stop the tail is the full text, group 3 is r1 and group 4
    // is /stop; for /messages groups 3 and 4 are empty.
    static const QRegularExpression conversation(
        QStringLiteral("^/api/console/chat/conversations/([^/]+)(/messages|/run|/runs/([^/]+)(/steer|/stop)?)?$"));
    static const QRegularExpression rolePref(QStringLiteral("^/api/workforce/role-prefs/([^/]+)$"));
    const QString text = QString::fromUtf8(path);

    if (const auto m = rolePref.match(text); m.hasMatch() && method == "PUT") {
        // The id is decoded after the match, so an encoded slash can't split the path: a%2Fb is
        // matched as one segment and becomes a/b here.
        const QString id = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
        // The preference is kept per account; what was given replaces what was there.
        route(method, path, authed([id](Account &a, const FakeRequest &r) {
                  QJsonObject pref = a.prefs.value(id).toObject();
                  const QJsonObject given = r.json();
                  // Just these three keys are taken over and others in the request are ignored. A
                  // key that is absent keeps its old value, so sending nothing but "starred"
                  // leaves the nickname alone.
                  for (const char *key : {"nickname", "starred", "icon"}) {
                      if (given.contains(key))
                          pref.insert(key, given.value(key));
                  }
                  a.prefs.insert(id, pref);
                  return ok({{"ok", true}, {"role_id", id}, {"pref", pref}});
              }));
        return true;
    }
    if (const auto m = conversation.match(text); m.hasMatch()) {
        const QString id = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
        const QString tail = m.captured(2);
        if (tail == "/messages" && method == "GET") {
            route(method, path, authed([id](Account &a, const FakeRequest &) {
                      // An unknown id gets an empty message list and not an error, so a client can
                      // open a conversation before its first turn is stored.
                      for (const StoredConversation &c : a.conversations)
                          if (c.id == id)
                              return ok({{"messages", c.messages}});
                      return ok({{"messages", QJsonArray()}});
                  }));
        } else if (tail == "/messages") {
            // A turn the client saves itself.
            route(method, path, authed([this, id](Account &a, const FakeRequest &r) {
                      // Saving to an unknown id creates the conversation, with empty session and
                      // role ids because this request names neither.
                      StoredConversation &c = conversationFor(a, id, {}, {});
                      for (const QJsonValue &message : r.json().value("messages").toArray()) {
                          const QJsonObject given = message.toObject();
                          // Missing or non-string fields get defaults: the role becomes user, the
                          // content empty and the time now.
                          QJsonObject stored{{"role", given.value("role").toString(QStringLiteral("user"))},
                                             {"content", given.value("content").toString()},
                                             {"ts", given.value("ts").toString(now())}};
                          // The fallback id counts on from what is stored, in the same form as the
                          // seeded ids. A conversation that holds two messages gives its next one
                          // the ending -m3.
                          stored.insert("id", given.value("id").toString(c.id + "-m"
                                                                         + QString::number(c.messages.size() + 1)));
                          // Metadata is kept as the client's JSON text, unparsed; a value of
                          // another type is dropped. finishAnswer stores its own metadata as a
                          // string for the same readers.
                          if (given.value("metadata").isString())
                              stored.insert("metadata", given.value("metadata"));
                          c.messages.append(stored);
                      }
                      // This has to come last, because touch() may move the conversation within
                      // the list and c would then refer to a different one.
                      touch(a, c);
                      return ok({{"ok", true}});
                  }));
        } else if (tail.isEmpty() && (method == "PUT" || method == "PATCH" || method == "POST")) {
            route(method, path, authed([](Account &, const FakeRequest &) { return ok({{"ok", true}}); }));
        } else if (tail.isEmpty() && method == "DELETE") {
            route(method, path, authed([id](Account &a, const FakeRequest &) {
                      // Deleting an id that isn't there also answers 204, so a repeated delete
                      // does no harm.
                      a.conversations.removeIf([&](const StoredConversation &c) { return c.id == id; });
                      return FakeAnswer(204);
                  }));
        } else if (m.captured(4) == "/steer") {
            route(method, path, authed([this, id, run = m.captured(3)](Account &, const FakeRequest &r) {
                      return ok({{"run",
                                  steer(run, id, r.json().value("id").toString(), r.json().value("text").toString())}});
                  }));
        } else if (m.captured(4) == "/stop") {
            route(method, path, authed([this, id, run = m.captured(3)](Account &, const FakeRequest &) {
                      return ok({{"run", stop(run, id)}});
                  }));
        } else if (method == "GET") {
            // For the plain /run path group 3 is empty. No run has an empty id, so snapshot() then
            // answers with a complete run called run-latest and no messages.
            route(method, path, authed([this, id, run = m.captured(3)](Account &, const FakeRequest &) {
                      return ok(snapshot(run, id));
                  }));
        }
        return true;
    }
    return false;
}

// Finds a conversation or creates it at the front, where the newest belongs. The session and role
// ids matter just for a new one; an existing conversation keeps its own. The reference points into
// the account's list, so it holds only until that list is changed or reordered.
StoredConversation &DemoService::conversationFor(Account &a, const QString &id, const QString &sessionId,
                                                 const QString &roleId)
{
    for (StoredConversation &c : a.conversations)
        if (c.id == id)
            return c;
    StoredConversation c;
    c.id = id;
    c.sessionId = sessionId;
    c.roleId = roleId;
    c.createdAt = now();
    c.updatedAt = c.createdAt;
    a.conversations.prepend(c);
    return a.conversations.first();
}

// Brings a conversation up to date after messages were appended: time, preview, a title if it has
// none, and its place at the top. Call it after the append, since preview and title are read from
// the messages, and don't use c afterwards: the move leaves the reference on whichever
// conversation now has that position.
void DemoService::touch(Account &a, StoredConversation &c)
{
    c.updatedAt = now();
    // The preview comes from the latest message that isn't the user's, searched from the end.
    // simplified() folds line breaks and runs of spaces into single spaces, so it fits on one
    // line. When the user alone has written, the old preview stays.
    for (qsizetype i = c.messages.size() - 1; i >= 0; --i) {
        const QJsonObject m = c.messages.at(i).toObject();
        if (m.value("role").toString() != QLatin1String("user")) {
            c.preview = m.value("content").toString().simplified().left(140);
            break;
        }
    }
    // An untitled conversation is named after its first message, cut to 48 characters. Once set, a
    // name is not replaced here.
    if (c.name.isEmpty() && !c.messages.isEmpty())
        c.name = c.messages.first().toObject().value("content").toString().simplified().left(48);
    const QString id = c.id;
    const auto at = std::find_if(a.conversations.begin(), a.conversations.end(),
                                 [&](const StoredConversation &each) { return each.id == id; });
    // Rotating moves this one entry to the front and shifts those before it down by one, keeping
    // their order: A B C D with C touched becomes C A B D.
    if (at != a.conversations.end() && at != a.conversations.begin())
        std::rotate(a.conversations.begin(), at, at + 1);
}

// True while the run can still take output. The null check has to stand before the calls on the
// stream. steer, finishAnswer and the step timers ask this before they write.
bool DemoService::writable(const ChatRun &run)
{
    return !run.ended && run.stream && !run.stream->isFinished() && !run.stream->clientClosed();
}

// The state of a run as clients see it, with one update for each steer in the order they arrived.
QJsonObject DemoService::runJson(const QString &id, const ChatRun &run)
{
    QJsonArray updates;
    for (const auto &[steer, status] : run.steers)
        updates.append(QJsonObject{{"id", steer}, {"status", status}});
    QJsonObject o{{"id", id},
                  {"conversation_id", run.conversation},
                  {"status", run.stopped ? "stopped"
                             : run.ended ? "complete"
                                         : "running"},
                  {"updates", updates}};
    if (run.stopped)
        o.insert("stop_requested", true);
    return o;
}

// Ends an answer in one go: stores the turn, sends the closing events and marks the run as ended.
// Both the last step timer and stop() come here. Whichever is first does the work and the other
// returns at the check, so a turn is stored once. After a stop, said holds the text up to that
// point, and that is what gets saved.
void DemoService::finishAnswer(const QString &runId, ChatRun &run)
{
    if (!writable(run))
        return;
    const QString userId = "m-u-" + shortId(), assistantId = "m-a-" + shortId();
    // Without a conversation id there is nowhere to store the turn; the stream is still closed
    // properly below.
    if (auto it = m_accounts.find(run.customerId); it != m_accounts.end() && !run.conversation.isEmpty()) {
        Account &a = it->second;
        StoredConversation &c = conversationFor(a, run.conversation, run.sessionId, run.roleId);
        // The question is stamped one second before the reply, so that sorting by time keeps the
        // pair in order.
        QJsonObject user{{"id", userId}, {"role", "user"}, {"content", run.question}, {"ts", now(-1)}};
        // The files the message named go with it, as the client's own save keeps them.
        if (const QJsonArray attached = attachmentsNamed(run.sent, run.customerId, run.roleId); !attached.isEmpty())
            user.insert("metadata", QString::fromUtf8(compact(QJsonObject{{"attachments", attached}})));
        c.messages.append(user);
        c.messages.append(QJsonObject{{"id", assistantId}, {"role", "assistant"}, {"content", run.said}, {"ts", now()}});
        touch(a, c);
    }
    // Tells the client the ids under which the turn is stored, ahead of the done event and the
    // [DONE] line that ends the stream.
    run.stream->write(data({{"history", QJsonObject{{"conversation_id", run.conversation},
                                                    {"user_id", userId},
                                                    {"assistant_id", assistantId},
                                                    {"ts", now()}}}}));
    run.stream->write(data({{"history_saved", true}}));
    // The response repeats the whole text, including notes added by steer(), so it matches the
    // chunks sent before it.
    run.stream->write(data({{"done", true}, {"response", run.said}}));
    run.stream->write("data: [DONE]\n\n");
    run.stream->finish();
    run.ended = true;
    Q_UNUSED(runId);
}

// Turns the note about attached files within the sent text back into structured attachments. It
// needs the text as sent, not the display version. A message without the note gives an empty
// array.
QJsonArray DemoService::attachmentsNamed(const QString &sent, const QString &customerId, const QString &roleId) const
{
    static const QRegularExpression
        note(QStringLiteral(
                 "\\[The user just attached the following file\\(s\\) to Stackmere: (.*)\\. Read them with "),
             QRegularExpression::DotMatchesEverythingOption);
    // Each entry reads "name (key: ...)" and entries are separated by a comma and a space. "a.pdf
    // (key: k1), b.png (key: k2)" gives a.pdf with k1 and b.png with k2. The name runs up to the
    // key part, so a name like "Smith, Q1 (2).pdf" stays whole.
    static const QRegularExpression entry(QStringLiteral("(?:^|, )(.+?) \\(key: ([^)]*)\\)"));
    const QRegularExpressionMatch found = note.match(sent);
    if (!found.hasMatch())
        return {};
    const QList<QJsonObject> stored = m_storage.files(customerId, roleId);
    QJsonArray attachments;
    for (auto it = entry.globalMatch(found.captured(1)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1), key = m.captured(2);
        static const QRegularExpression image(QStringLiteral("\\.(png|jpe?g|gif|heic|webp)$"),
                                              QRegularExpression::CaseInsensitiveOption);
        // The picture flag goes by the file extension alone, in upper or lower case.
        QJsonObject attachment{{"name", name}, {"isImage", image.match(name).hasMatch()}};
        for (const QJsonObject &f : stored) {
            // The key ties the note to a stored file of this customer and role. If none matches,
            // the attachment keeps its name and picture flag but has no ref.
            if (f.value("s3_key").toString() != key)
                continue;
            QJsonObject ref{{"customer_id", customerId},
                            {"role_id", roleId},
                            {"bucket", f.value("bucket")},
                            {"key", key},
                            {"filename", name}};
            if (f.contains("file_id"))
                ref.insert("file_id", f.value("file_id"));
            if (f.contains("etag"))
                ref.insert("etag", f.value("etag"));
            attachment.insert("ref", ref);
            break;
        }
        attachments.append(attachment);
    }
    return attachments;
}

// Adds a remark from the user to an answer that is still being written, and reports whether it got
// in. A run that can't take output any more records the steer as not_applied, and an unknown run
// is reported as complete.
QJsonObject DemoService::steer(const QString &runId, const QString &conversation, const QString &steerId,
                               const QString &text)
{
    auto it = m_runs.find(runId);
    if (it == m_runs.end())
        return QJsonObject{{"id", runId}, {"conversation_id", conversation}, {"status", "complete"}};
    ChatRun &run = it.value();
    if (writable(run)) {
        const QString noted = QStringLiteral("\n\n*Noted \u2014 %1.*\n\n").arg(text);
        // The note goes into said as well as to the stream; otherwise the final response and the
        // stored message would lack text the client has already shown. It lands between two steps,
        // so no chunk is broken up.
        run.said += noted;
        run.stream->write(data({{"chunk", noted}}));
        run.steers.append({steerId, QStringLiteral("applied")});
    } else {
        run.steers.append({steerId, QStringLiteral("not_applied")});
    }
    return runJson(runId, run);
}

// Marks the run as stopped and finishes it with the text written so far. The pending timer needs
// no cancelling: when it fires it finds the run no longer writable and schedules nothing more.
QJsonObject DemoService::stop(const QString &runId, const QString &conversation)
{
    auto it = m_runs.find(runId);
    if (it == m_runs.end())
        return QJsonObject{{"id", runId}, {"conversation_id", conversation}, {"status", "complete"}};
    ChatRun &run = it.value();
    run.stopped = true;
    finishAnswer(runId, run);
    return runJson(runId, run);
}

// Gives a client the run and its text so far, for example to pick up an answer again after
// reconnecting. An unknown run counts as complete and has no messages.
QJsonObject DemoService::snapshot(const QString &runId, const QString &conversation)
{
    auto it = m_runs.find(runId);
    if (it == m_runs.end()) {
        return {{"run", QJsonObject{{"id", runId.isEmpty() ? "run-latest" : runId},
                                    {"conversation_id", conversation},
                                    {"status", "complete"}}},
                {"messages", QJsonArray()}};
    }
    const ChatRun &run = it.value();
    // The message ids are built from the run id, so repeated snapshots of a run carry the same
    // ones. The content is what has been said up to now and grows while the run goes on.
    return {
        {"run", runJson(runId, run)},
        {"messages",
         QJsonArray{QJsonObject{{"id", "m-u-" + runId}, {"role", "user"}, {"content", run.question}, {"ts", now(-5)}},
                    QJsonObject{{"id", "m-a-" + runId}, {"role", "assistant"}, {"content", run.said}, {"ts", now()}}}}};
}

// Handles one chat request: it picks the shape of the answer from the message, registers the run
// under a new id, lists the whole reply as steps and hands them to writeSteps. It returns before
// the text is written, so what later steps, steers and stops need is kept in the run.
void DemoService::answer(FakeStream &stream)
{
    Account *a = accountOf(stream.request());
    if (!a) {
        stream.begin(401, {{"Content-Type", "application/json"}});
        stream.write(R"({"error":"unauthorized"})");
        stream.finish();
        return;
    }
    const QJsonObject body = stream.request().json();
    // The display text is what the user typed and is stored as the question. The full message may
    // also carry the note about attached files, so it is kept separately in run.sent for
    // attachmentsNamed. Without a display text the message serves as both.
    const QString message = body.value("display_message").toString(body.value("message").toString());
    const QString conversation = body.value("conversation_id").toString();
    const QString roleId = body.value("role_id").toString();
    const QString name = tovrinName(*a, roleId);
    const bool wantsMail = message.contains(QStringLiteral("mail"), Qt::CaseInsensitive)
                           || message.contains(QStringLiteral("send"), Qt::CaseInsensitive);
    // Successive turns of an account cycle through the five shapes. The count goes up even when a
    // keyword below decides the shape.
    int shape = a->turns++ % 5;
    const QString lower = message.toLower();
    // Keywords are found anywhere in the text and the first group that matches wins: "compare the
    // two scripts" contains "script", so it gets the code answer and not the table.
    if (lower.contains(QStringLiteral("code")) || lower.contains(QStringLiteral("script")))
        shape = 1;
    else if (lower.contains(QStringLiteral("table")) || lower.contains(QStringLiteral("compare")))
        shape = 2;
    else if (lower.contains(QStringLiteral("long")) || lower.contains(QStringLiteral("detail")))
        shape = 3;
    else if (lower.contains(QStringLiteral("link")) || lower.contains(QStringLiteral("source")))
        shape = 4;
    const QString runId = "run-" + shortId();
    ChatRun &run = m_runs[runId];
    run.customerId = a->customerId;
    run.stream = &stream;
    run.conversation = conversation;
    run.sessionId = body.value("session_id").toString();
    run.roleId = roleId;
    run.question = message;
    run.sent = body.value("message").toString();

    // Each step is written when its time comes, unless the answer ended meanwhile.
    QList<QJsonObject> steps;
    // The run id goes out first, since a client needs it to steer, stop or look up this run. This
    // and the next five steps make up the slower opening that writeSteps counts on; adding or
    // removing one means changing the number there.
    steps.append({{"run", QJsonObject{{"id", runId}, {"conversation_id", conversation}, {"status", "running"}}}});
    steps.append({{"status", QStringLiteral("Thinking\u2026")}});
    steps.append(
        {{"tool_event",
          QJsonObject{{"tool", "web_search"}, {"seq", 1}, {"status", "running"}, {"label", "Searching the web"}}}});
    steps.append({{"tool_event", QJsonObject{{"tool", "web_search"},
                                             {"seq", 1},
                                             {"status", "done"},
                                             {"activity_code", "results"},
                                             {"result_count", 3}}}});
    steps.append({{"tool_event", QJsonObject{{"tool", "read_file"}, {"seq", 2}, {"status", "running"}}}});
    steps.append({{"tool_event",
                   QJsonObject{{"tool", "read_file"}, {"seq", 2}, {"status", "done"}, {"summary", "Read 2 pages"}}}});
    QString text = answerText(shape, message, name);
    if (wantsMail)
        text += QStringLiteral("\n\nI drafted the e-mail; it goes out as soon as you approve it.");
    // Sent a few words at a time, as a model writes.
    const qsizetype chunkWords = shape == 3 ? 6 : 2;
    // Splitting by line and putting the line break back on the last piece keeps the Markdown
    // intact. With two words to a chunk, "a b c d e" goes out as "a b ", "c d " and "e" with the
    // break. An empty line is sent as a lone break.
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QStringList words = line.split(QLatin1Char(' '));
        QString piece;
        for (qsizetype i = 0; i < words.size(); ++i) {
            piece += words.at(i) + (i + 1 < words.size() ? QStringLiteral(" ") : QString());
            // The second condition leaves the last words of a line for the append after the loop,
            // so that they travel with the line break and no empty piece precedes it.
            if ((i + 1) % chunkWords == 0 && i + 1 < words.size()) {
                steps.append({{"chunk", piece}});
                piece.clear();
            }
        }
        steps.append({{"chunk", piece + QLatin1Char('\n')}});
    }
    // The request for approval comes after the text. The answer doesn't wait for it: the stream
    // finishes after this step, and approving is a separate request to /api/chat/approve.
    if (wantsMail) {
        steps.append({{"tool_event", QJsonObject{{"tool", "send_email"},
                                                 {"seq", 3},
                                                 {"status", "waiting"},
                                                 {"activity_code", "approval_required"}}}});
        steps.append({{"approval_required",
                       QJsonObject{{"tool_name", "send_email"},
                                   {"tool_input", QJsonObject{{"to", "jordan@hartwell.example"},
                                                              {"subject", "March invoices"},
                                                              {"body", "Hi Jordan, both March invoices are "
                                                                       "scheduled for payment on Friday. Best, "
                                                                           + a->displayName.section(' ', 0, 0)}}},
                                   {"_signal_context", QJsonObject{{"run_id", runId}, {"step", 3}}},
                                   {"_signal_context_sig", "demo-signature"}}}});
    }

    // Paced like a real answer; the stream object belongs to the console. One step
    // at a time, each timed from the one before: timers of their own, due close
    // together, could fire out of order and scramble the text.
    writeSteps(runId, std::move(steps), 0);
}

void DemoService::writeSteps(const QString &runId, QList<QJsonObject> steps, qsizetype next)
{
    // The first six steps, the run, the status and the four tool events, wait four times as long
    // as the text. With a pace of 10 ms that is 40 ms each, then 10 ms for each step after them.
    const int pace = (next < 6 ? 4 : 1) * m_options.answerPaceMs;
    // The list is moved from timer to timer instead of being copied for each step; the lambda is
    // mutable so that it can give its copy away. The run is looked up again by id each time,
    // because a reference kept across the wait could have gone stale.
    QTimer::singleShot(pace, this, [this, runId, steps = std::move(steps), next]() mutable {
        auto it = m_runs.find(runId);
        if (it == m_runs.end())
            return;
        // One more timer fires after the last step, and that one closes the answer.
        if (next == steps.size()) {
            finishAnswer(runId, it.value());
            return;
        }
        // Once the answer has ended or the client has gone, the chain stops here because no
        // further timer is set.
        if (!writable(it.value()))
            return;
        const QJsonObject &step = steps.at(next);
        // Text is added to said as it is sent, so a stop or snapshot in the middle sees just what
        // the client has received. Other steps leave it unchanged.
        if (step.contains("chunk"))
            it->said += step.value("chunk").toString();
        it->stream->write(data(step));
        writeSteps(runId, std::move(steps), next + 1);
    });
}

}  // namespace demo
