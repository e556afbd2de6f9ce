// The storage window and its sheets against an in-process fake console, for looking
// at them while the signed-in window is not there yet: one page per subject, chosen
// on the command line.
//
//   storage-gallery [window|tab-shared|tab-legacy|empty|error|picker|picker-search|sharing|
//                    preview-image|preview-text|preview-pdf|failure|toast|quota-odd]
//   storage-gallery --help

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "session/AppState.h"
#include "chat/ChatStore.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "files/StackmerePicker.h"
#include "storageui/StackmereView.h"
#include "fake/FakeConsole.h"
#include "fake/MemorySecretStore.h"
#include "fake/SamplePdf.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QUrlQuery>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// UTF-8 JSON on one line, ready to be the body of a fake answer.
QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// One file entry as the fake server lists it, with the rights worked out from visibility and
// permission. A "shared" file with "viewer" gets can_share, can_delete and can_external_link all
// false; a "legacy" one with "viewer" still gets can_external_link. With exact false the entry
// lacks its bucket and s3_key.
QJsonObject stored(const QString &name, const QString &visibility, const QString &permission, qint64 size, int ageHours,
                   bool exact = true)
{
    // The upload time is counted back from now, so the ages look the same on whatever day the
    // gallery runs: 26 hours is 93600 seconds ago. The file_id is "fid-" plus the name, which the
    // sharing answer in main repeats by hand.
    QJsonObject f{{"filename", name},
                  {"size", size},
                  {"uploaded_at", QDateTime::currentDateTimeUtc().addSecs(-ageHours * 3600).toString(Qt::ISODate)},
                  {"customer_id", "cust-1"},
                  {"role_id", "role-1"},
                  {"visibility", visibility},
                  {"permission", permission},
                  {"file_id", "fid-" + name},
                  {"etag", "e1"},
                  {"revision", 1},
                  {"can_share", visibility == QLatin1String("private")},
                  {"can_delete", permission == QLatin1String("owner")},
                  {"can_external_link", visibility != QLatin1String("shared")}};
    if (exact) {
        f.insert("bucket", "bkt");
        f.insert("s3_key", "role-1/" + name);
    }
    if (visibility == QLatin1String("legacy"))
        f.insert("shared_from_role", "Harbor");
    return f;
}

// Newest first, with awkward cases among the plain ones: slashes in a name, a size of 0, a name of
// 276 characters (7 times 39, plus ".md"), Hebrew letters with direction marks, and one entry
// without its exact location. main looks up "Q1 report.pdf", "meeting notes.txt" and the PNG by
// name, so renaming one of them here has to be matched there.
QJsonArray sampleFiles()
{
    return {stored("meeting notes.txt", "private", "owner", 1840, 1),
            stored("Q1 report.pdf", "private", "owner", 482133, 3),
            stored("receipts/March/Receipt 0042.png", "private", "owner", 91200, 5),
            stored("empty.log", "private", "owner", 0, 26),
            stored(QString(QStringLiteral("A very long file name that keeps going ")).repeated(7) + ".md", "private",
                   "owner", 3400, 50),
            stored(QStringLiteral("\u05D3\u05D5\u05D7 \u200Fsummary\u200E.txt"), "private", "owner", 420, 72),
            stored("Handbook.docx", "shared", "viewer", 310000, 96),
            stored("Team budget.xlsx", "shared", "editor", 58000, 140),
            stored("Old export.csv", "private", "owner", 5120, 210, false),
            stored("Board deck.pptx", "private", "owner", 2400000, 300),
            stored("Vendor contracts.zip", "legacy", "viewer", 180000, 960)};
}

QByteArray samplePdf()
{
    // Td moves relative to the start of the current line, so the title sits at (40, 230) and the
    // second line at (40, 200). The text relies on onePagePdf to provide the font /F1.
    return onePagePdf("BT /F1 22 Tf 40 230 Td (Q1 report) Tj /F1 12 Tf 0 -30 Td (Revenue 1.2M, margin 25%.) Tj ET");
}

QByteArray samplePng()
{
    // A new QImage holds undefined pixels; the gradient fill below covers the whole image, so none
    // of them show.
    QImage image(480, 320, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 480, 320);
    g.setColorAt(0, QColor(40, 110, 200));
    g.setColorAt(1, QColor(240, 160, 60));
    p.fillRect(image.rect(), g);
    p.setBrush(Qt::white);
    p.drawEllipse(QPoint(240, 160), 70, 70);
    // The painter has to let go of the image before it is saved.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

Role tovrin(const QString &id, const QString &name)
{
    Role r;
    r.roleId = id;
    r.name = name;
    return r;
}

// Page names are matched by plain comparison in main, so a new page needs a line here and a branch
// there. A name that matches nothing shows the same as "window".
const char usage[] = R"(Usage: storage-gallery [PAGE]
The storage window and its sheets against an in-process fake console, one page at a time.

Pages:
  window          the storage window with sample files (the default)
  tab-shared      its "Shared with me" tab
  tab-legacy      its "Legacy shared" tab
  empty           no files
  error           the storage cannot be read
  quota-odd       a quota the server reports wrongly
  sharing         the sharing sheet of a file
  preview-image   the preview of an image
  preview-text    the preview of a text file
  preview-pdf     the preview of a PDF
  failure         a failed delete's alert
  toast           a saved file's toast
  picker          the stored-file picker
  picker-search   the picker with a search and a file picked

Options:
  -h, --help      this text
)";

}  // namespace

int main(int argc, char **argv)
{
    // Answered before the application object, so that no display is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    QApplication app(argc, argv);
    // A fixed style keeps the pages looking alike across desktops.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // QApplication has already taken out the options it knows, such as -platform, so what remains
    // after the program name starts with the page.
    const QStringList args = QApplication::arguments().mid(1);
    const QString page = args.isEmpty() || args.first().startsWith(QLatin1String("--")) ? QStringLiteral("window")
                                                                                        : args.first();

    // Declared first and so destroyed last: the client below talks to this server until it is gone
    // itself.
    FakeConsole fake;
    // fileNamed searches this same array, so the files opened by name are the ones the server
    // lists. The "empty" page still gets a successful answer, only with no entries, unlike
    // "error", which gets a 503.
    const QJsonArray files = page == QLatin1String("empty") ? QJsonArray() : sampleFiles();
    if (page == QLatin1String("error"))
        fake.on("GET", "/api/stackmere/personal/config").json(503, R"({"error":"Storage is unavailable right now."})");
    else
        fake.on("GET", "/api/stackmere/personal/config")
            .json(200, compact({{"customer_id", "cust-1"}, {"files", files}}));
    // The usual answer is about 34% used (3412000 of 10000000); "quota-odd" sends a negative limit
    // instead.
    fake.on("GET", "/api/stackmere/quota")
        .json(200, page == QLatin1String("quota-odd") ? R"({"used_bytes":12000000,"limit_bytes":-5})"
                                                      : R"({"used_bytes":3412000,"limit_bytes":10000000})");
    // The content follows the ending of the key, and any key that is neither .png nor .pdf gets
    // the text. No key leads to an error, so a preview can fail only on the client's side.
    fake.on("GET", "/api/stackmere/download").handle([](const FakeRequest &r) {
        const QString key = r.queryItems().queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
        if (key.endsWith(QLatin1String(".png")))
            return FakeAnswer(200, samplePng());
        if (key.endsWith(QLatin1String(".pdf")))
            return FakeAnswer(200, samplePdf());
        return FakeAnswer(200, "Close checklist\n\n1. Reconcile bank lines\n2. Chase the two open invoices\n"
                               "3. Send the summary to the board\n");
    });
    // The same answer whichever file is asked about; its file_id fits only "Q1 report.pdf", the
    // file the "sharing" page opens. Of three teammates two have grants, one of them without an
    // e-mail address, and the third has none.
    fake.on("GET", "/api/stackmere/personal/sharing")
        .json(200, compact({{"file_id", "fid-Q1 report.pdf"},
                            {"teammates", QJsonArray{QJsonObject{{"user_id", "u1"}, {"name", "Maya Chen"}},
                                                     QJsonObject{{"user_id", "u2"}, {"name", "Omar Haddad"}},
                                                     QJsonObject{{"user_id", "u3"}, {"name", "Lena Fischer"}}}},
                            {"grants", QJsonArray{QJsonObject{{"user_id", "u1"},
                                                              {"name", "Maya Chen"},
                                                              {"email", "maya@northwind.example"},
                                                              {"permission", "editor"},
                                                              {"revision", 3}},
                                                  QJsonObject{{"user_id", "u2"},
                                                              {"name", "Omar Haddad"},
                                                              {"permission", "viewer"},
                                                              {"revision", 5}}}}}));
    // Every posted change meets a conflict, so the sheet's handling of a 409 can be tried by hand.
    fake.on("POST", "/api/stackmere/personal/sharing").json(409, R"({"error":"conflict"})");

    APIClient client(fake.url(), QSet<QString>{FakeConsole::localHost, FakeConsole::loopbackHost});
    client.transport().setToken(QStringLiteral("tok"));
    MemorySecretStore secrets;
    // The uploader's folder is a temporary one, removed when main returns, so a run stays out of
    // the user's own application data.
    QTemporaryDir records;
    StackmereUploader uploader(&client);
    uploader.setApplicationSupportFolder(records.path());
    StackmereStore store(&uploader, &client);
    // These are plain pointers to locals of main. They are declared before state, so they are
    // destroyed after it.
    AppState::Dependencies deps;
    deps.api = &client;
    deps.secrets = &secrets;
    deps.stackmere = &store;
    AppState state(std::move(deps));
    // "cust-1" is the customer id in the config answer and in each file, and "role-1", selected
    // below, is the files' role_id. Change them together.
    store.bind(QStringLiteral("acct-1"), QStringLiteral("cust-1"));
    state.setRoles({tovrin(QStringLiteral("role-1"), QStringLiteral("Ledger")),
                    tovrin(QStringLiteral("role-2"), QStringLiteral("Scout"))});
    state.chatStore().setSelectedRoleId(QStringLiteral("role-1"));

    // Returns the first match, or a default StackmereFile when the name is not listed.
    auto fileNamed = [&](const QString &name) {
        for (const QJsonValue &v : files)
            if (v.toObject().value("filename").toString() == name)
                return StackmereFile::fromJson(v.toObject());
        return StackmereFile();
    };

    if (page.startsWith(QLatin1String("picker"))) {
        // The picker deletes itself on closing, hence the heap. Its finished signal ends the event
        // loop, and main returns from this branch without making the storage window.
        auto *picker = new StackmerePicker(
            std::nullopt, QStringLiteral("role-1"), [](QList<StackmereFile>) {}, store);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(picker, &QDialog::finished, &app, &QApplication::quit);
        picker->show();
        if (page == QLatin1String("picker-search")) {
            // The delay gives the list time to load. The picker is the timer's context object, so
            // closing it sooner cancels the call instead of leaving a dangling pointer. The search
            // text goes in before the pick, and value(0) yields a default file where an empty list
            // would make at(0) fail.
            QTimer::singleShot(400, picker, [picker] {
                picker->findChild<QLineEdit *>(QStringLiteral("pickerSearch"))->setText(QStringLiteral("re"));
                picker->model().toggle(picker->model().filteredFiles().value(0));
            });
        }
        return app.exec();
    }

    StackmereWindow window(state);
    window.show();
    StackmereViewModel &model = window.view()->model();
    // Waits for the first answers, then brings the window to the page's state. Capturing by
    // reference works because main stays in exec() while the timer is pending. "window", "empty",
    // "error" and "quota-odd" match no branch: what sets them apart is in the server's answers
    // above.
    QTimer::singleShot(600, &window, [&] {
        if (page == QLatin1String("tab-shared"))
            model.setTab(StackmereViewModel::FileTab::shared);
        else if (page == QLatin1String("tab-legacy"))
            model.setTab(StackmereViewModel::FileTab::legacy);
        else if (page == QLatin1String("sharing"))
            model.setShareTarget(fileNamed(QStringLiteral("Q1 report.pdf")));
        else if (page == QLatin1String("preview-image"))
            model.openFile(fileNamed(QStringLiteral("receipts/March/Receipt 0042.png")));
        else if (page == QLatin1String("preview-text"))
            model.openFile(fileNamed(QStringLiteral("meeting notes.txt")));
        else if (page == QLatin1String("preview-pdf"))
            model.openFile(fileNamed(QStringLiteral("Q1 report.pdf")));
        else if (page == QLatin1String("failure"))
            model.setFailure(StackmereFailure{QStringLiteral("Couldn't delete \u201CQ1 report.pdf\u201D"),
                                              StackmereError::conflict()});
        else if (page == QLatin1String("toast"))
            model.setToast(QStringLiteral("Saved \u201CQ1 report.pdf\u201D"));
    });
    return app.exec();
}
