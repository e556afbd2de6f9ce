// The stored files every account starts with.
#include "fake/DemoService.h"
#include "fake/SamplePdf.h"

#include <QBuffer>
#include <QImage>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>

namespace demo {

namespace {

// The buffer writes straight into bytes, so the finished file is in memory once save returns.
// Quality 85 trades size against loss for the JPEG; a PNG stays lossless whatever the number is.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 85);
    return bytes;
}

// A receipt-like picture: a paper slip on a soft gradient. Valid PNG, any viewer reads it.
QByteArray receiptPng()
{
    // A new QImage has undefined pixels, so the gradient has to cover the whole rectangle before
    // the slip is painted over it.
    QImage image(480, 320, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 480, 320);
    sky.setColorAt(0, QColor(0x3a, 0x7b, 0xd5));
    sky.setColorAt(1, QColor(0x00, 0xd2, 0xff));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(0xfa, 0xfa, 0xf7));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(150, 30, 180, 260), 8, 8);
    p.setBrush(QColor(0xd0, 0xd4, 0xdc));
    // Eight grey bars stand for printed text, 24 pixels apart from y 60 to y 228. Bars 2 and 5 are
    // 90 wide instead of 140, like the short last line of a paragraph. The last bar ends at 236,
    // clear of the green one at 260.
    for (int line = 0; line < 8; ++line)
        p.drawRect(QRectF(170, 60 + line * 24, line % 3 == 2 ? 90 : 140, 8));
    p.setBrush(QColor(0x2e, 0x7d, 0x32));
    p.drawRect(QRectF(170, 260, 70, 12));
    // The painter has to finish with the image before it is encoded.
    p.end();
    return encoded(image, "PNG");
}

// A landscape photo stand-in: hills under a sunset, as JPEG.
QByteArray landscapeJpeg()
{
    QImage image(800, 533, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 533);
    sky.setColorAt(0, QColor(0xff, 0x9a, 0x5a));
    sky.setColorAt(0.6, QColor(0xff, 0xd2, 0x94));
    sky.setColorAt(1, QColor(0xf6, 0xe7, 0xc1));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xf1, 0xd0));
    p.drawEllipse(QPointF(560, 260), 60, 60);
    p.setBrush(QColor(0x5b, 0x7a, 0x4a));
    // Both hill ellipses reach past the image and are clipped, so just their upper arcs show. The
    // darker one is painted second and therefore lies in front.
    p.drawEllipse(QRectF(-200, 330, 800, 500));
    p.setBrush(QColor(0x3e, 0x5c, 0x36));
    p.drawEllipse(QRectF(300, 380, 900, 500));
    p.end();
    return encoded(image, "JPEG");
}

// The title ends up inside a PDF literal string, where parentheses and the backslash have a
// meaning of their own. Those and whatever lies outside printable ASCII become a question mark, so
// "Q1 (draft)" is shown as "Q1 ?draft?".
QByteArray reportPdf(const QString &title)
{
    QByteArray t;
    for (const QChar c : title)
        t += (c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'(' && c != u')' && c != u'\\') ? char(c.unicode())
                                                                                                 : '?';
    // The title is set in 22 point at 40, 230, and Td then moves 30 units down for the 12 point
    // line. F1 must be a font name that onePagePdf declares. The margin fits the other figures:
    // (1.2 - 0.9) / 1.2 is 25%.
    return onePagePdf("BT /F1 22 Tf 40 230 Td (" + t
                      + ") Tj /F1 12 Tf 0 -30 Td "
                        "(Revenue 1.2M, costs 0.9M, margin 25%.) Tj ET");
}

}  // namespace

FakeStackmere::Options DemoService::storageOptions()
{
    FakeStackmere::Options o;
    // The storage learns through this callback whose files a request may see; a request without an
    // account yields nullopt. It captures this, so the service has to outlive the storage that
    // holds the callback.
    o.customerOf = [this](const FakeRequest &r) -> std::optional<QString> {
        const Account *account = accountOf(r);
        return account ? std::optional<QString>(account->customerId) : std::nullopt;
    };
    return o;
}

void DemoService::seedStorage(Account &a)
{
    const QString role = tovrinAt(a, 0).id;
    // The listed size is separate from the bytes, so a listing can state a size that the content
    // doesn't have. Left out, it stays nullopt.
    const auto add = [&](const QString &name, const QString &visibility, const QString &permission, QByteArray bytes,
                         qint64 age, std::optional<qint64> size = std::nullopt, bool exact = true,
                         bool versioned = true) {
        FakeStackmere::FileOptions o;
        o.visibility = visibility;
        o.permission = permission;
        o.ageSeconds = age;
        o.listedSize = size;
        o.exact = exact;
        o.versioned = versioned;
        // A legacy file also names the Tovrin it was shared from, here the third one.
        if (visibility == QLatin1String("legacy"))
            o.sharedFromRole = tovrinAt(a, 2).name;
        return m_storage.addFile(a.customerId, role, name, std::move(bytes), o);
    };
    add("Vendor contracts.zip", "legacy", "viewer", QByteArray(180'000, 'z'), 86400 * 40);
    add("Board deck.pptx", "private", "owner", QByteArray(2'400'000, 'p'), 86400 * 12);
    // No content, but a listed size of 5120 that is marked as not exact; compare empty.log below,
    // which is simply empty.
    add("Old export.csv", "private", "owner", {}, 86400 * 9, 5120, false);
    add("contracts/Old vendor terms.pdf", "private", "owner", reportPdf("Old vendor terms"), 86400 * 8, {}, true, false);
    add("Team budget.xlsx", "shared", "editor", QByteArray(58'000, 'x'), 86400 * 6);
    add("Handbook.docx", "shared", "viewer", QByteArray(310'000, 'd'), 86400 * 4);
    // Hebrew and Latin text with explicit direction marks, for names that mix right-to-left and
    // left-to-right.
    add(QStringLiteral("\u05D3\u05D5\u05D7 \u05E8\u05D1\u05E2\u05D5\u05E0\u05D9 \u200Fsummary\u200E.txt"), "private",
        "owner", "Quarterly summary in two languages.\n", 86400 * 3);
    // Four times 39 characters plus the extension makes a name of 159 characters.
    add(QString(QStringLiteral("A very long file name that keeps going ")).repeated(4) + ".md", "private", "owner",
        "# Notes\n\nA file whose name is too long for any row.\n", 86400 * 2);
    add("empty.log", "private", "owner", {}, 86400 + 3600);
    add("photos/Offsite view.jpg", "private", "owner", landscapeJpeg(), 5400);
    add("receipts/March/Receipt 0042.png", "private", "owner", receiptPng(), 7200);
    // The result is kept because setGrants below needs the file_id that addFile gave the report.
    const QJsonObject report = add("reports/Q1 report.pdf", "private", "owner", reportPdf("Q1 report"), 1800);
    add("meeting notes.txt", "private", "owner",
        "Close checklist\n\n1. Reconcile bank lines\n2. Chase the two open invoices\n3. Send the summary\n", 600);
    m_storage.setGrants(report.value("file_id").toString(), {QJsonObject{{"user_id", "u-maya"},
                                                                         {"name", "Maya Chen"},
                                                                         {"email", "maya@northwind.example"},
                                                                         {"permission", "editor"},
                                                                         {"revision", 3}},
                                                             QJsonObject{{"user_id", "u-omar"},
                                                                         {"name", "Omar Haddad"},
                                                                         {"email", "omar@northwind.example"},
                                                                         {"permission", "viewer"},
                                                                         {"revision", 5}},
                                                             QJsonObject{{"user_id", "u-gone"},
                                                                         {"permission", "viewer"},
                                                                         {"revision", 2},
                                                                         {"available", false}}});
    // Many more, for long lists.
    QList<FakeStackmere::NewFile> more;
    more.reserve(m_options.files);
    // The year drops by one after each 500 files and the extension cycles through seven kinds.
    // Index 0 gives archive/2024/Document 1.pdf and index 500 gives archive/2023/Document 501.txt.
    // Each file is ten minutes older than the one before, starting at three days.
    for (int i = 0; i < m_options.files; ++i) {
        static const QStringList kinds{"pdf", "docx", "xlsx", "txt", "png", "csv", "md"};
        const QString ext = kinds.at(i % kinds.size());
        FakeStackmere::NewFile f;
        f.path = QStringLiteral("archive/%1/Document %2.%3").arg(2024 - (i / 500)).arg(i + 1).arg(ext);
        f.bytes = QByteArray("Document ") + QByteArray::number(i + 1) + '\n';
        f.options.ageSeconds = 86400 * 3 + qint64(i) * 600;
        more.append(std::move(f));
    }
    m_storage.addFiles(a.customerId, role, std::move(more));
    // These belong to the second Tovrin's role, so its listing differs from the first one's.
    if (a.tovrins.size() > 1) {
        const QString second = tovrinAt(a, 1).id;
        FakeStackmere::FileOptions o;
        o.ageSeconds = 86400 * 2;
        m_storage.addFile(a.customerId, second, QStringLiteral("Competitor prices.csv"),
                          "company,plan,price\nNorthwind Labs,Team,39\nHartwell,Team,45\n", o);
        o.ageSeconds = 86400 * 5;
        m_storage.addFile(a.customerId, second, QStringLiteral("research/Market map.png"), receiptPng(), o);
    }
    // Listing the third Tovrin's files fails with a 503, which gives clients an error to show.
    if (a.tovrins.size() > 2)
        m_storage.failListing(a.customerId, tovrinAt(a, 2).id, 503, R"({"error":"storage is unavailable"})");
}

}  // namespace demo
