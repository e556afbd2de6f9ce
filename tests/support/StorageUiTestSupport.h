#pragma once

// Shared helpers of the storage view tests: readable printing, sample stored files
// and a fake console with a client that trusts it.

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "base/Notices.h"
#include "records/StackmereError.h"
#include "records/StackmereFile.h"
#include "records/StackmereScope.h"
#include "support/Async.h"
#include "fake/FakeConsole.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

using namespace std::chrono_literals;

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

inline void PrintTo(const StackmereError &error, std::ostream *os)
{
    *os << "StackmereError(" << int(error.kind()) << ", "
        << (error.message() ? error.message()->toStdString() : std::string("none")) << ")";
}

namespace storageui_test {

// One error of each kind, for the tables of error cases.
inline StackmereError errorOf(StackmereError::Kind kind)
{
    switch (kind) {
    case StackmereError::Kind::forbidden:
        return StackmereError::forbidden();
    case StackmereError::Kind::notFound:
        return StackmereError::notFound();
    case StackmereError::Kind::conflict:
        return StackmereError::conflict();
    case StackmereError::Kind::gone:
        return StackmereError::gone();
    case StackmereError::Kind::tooLarge:
        return StackmereError::tooLarge();
    case StackmereError::Kind::quotaExceeded:
        return StackmereError::quotaExceeded(900, 1000, 200);
    case StackmereError::Kind::unavailable:
        return StackmereError::unavailable();
    case StackmereError::Kind::invalid:
        return StackmereError::invalid();
    case StackmereError::Kind::uploadRejected:
        return StackmereError::uploadRejected();
    case StackmereError::Kind::decoding:
        return StackmereError::decoding(QStringLiteral("bad"));
    case StackmereError::Kind::transport:
        return StackmereError::transport(QStringLiteral("The network connection was lost."));
    case StackmereError::Kind::unauthorized:
        return StackmereError::unauthorized();
    case StackmereError::Kind::rateLimited:
        return StackmereError::rateLimited();
    case StackmereError::Kind::roleRequired:
        return StackmereError::roleRequired();
    case StackmereError::Kind::uploadCancelled:
        return StackmereError::uploadCancelled();
    case StackmereError::Kind::uploadInterrupted:
        return StackmereError::uploadInterrupted();
    case StackmereError::Kind::cancelled:
        return StackmereError::cancelled();
    }
    return StackmereError::cancelled();
}

inline const StackmereScope scope{QStringLiteral("acct-1"), QStringLiteral("cust-1"), QStringLiteral("role-1")};

// A private stored file of the scope with an exact reference and every capability.
inline StackmereFile storedFile(const QString &filename = QStringLiteral("report.pdf"),
                                const QString &visibility = QStringLiteral("private"))
{
    StackmereFile f;
    f.filename = filename;
    f.size = 2048;
    f.uploadedAt = QStringLiteral("2024-05-01T10:00:00Z");
    f.bucket = QStringLiteral("bkt");
    f.s3Key = QStringLiteral("role-1/") + filename;
    f.fileId = QStringLiteral("fid-") + filename;
    f.etag = QStringLiteral("etag-1");
    f.revision = 7;
    f.customerId = QStringLiteral("cust-1");
    f.roleId = QStringLiteral("role-1");
    f.visibilityRaw = visibility;
    f.permissionRaw = QStringLiteral("owner");
    f.canShare = true;
    f.canDelete = true;
    f.canExternalLink = true;
    return f;
}

inline QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The visible widget of type T with the object name, under `root`.
template<typename T = QWidget>
T *findVisible(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>(name)) {
        if (w->isVisibleTo(root))
            return w;
    }
    return nullptr;
}

// The texts of the visible buttons under `root`, in creation order.
inline QStringList visibleButtonTexts(QWidget *root)
{
    QStringList texts;
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
        if (b->isVisibleTo(root) && !b->text().isEmpty())
            texts.append(b->text());
    }
    return texts;
}

// The save dialog once it is on screen (the application's own, non-native dialog);
// null when none opened.
inline QFileDialog *shownSaveDialog()
{
    QFileDialog *found = nullptr;
    waitUntil([&] {
        for (QWidget *w : QApplication::allWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (dialog && dialog->objectName() == QStringLiteral("savePanel") && dialog->isVisible())
                found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

// Answers the save dialog as the user does: types the place and confirms, and says
// "Yes" when the dialog asks whether to replace a file already there.
inline void chooseInSaveDialog(QFileDialog *dialog, const QString &path)
{
    // Into the folder, then the name typed in the name field, as the user does.
    dialog->setDirectory(QFileInfo(path).absolutePath());
    if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        name->setText(QFileInfo(path).fileName());
    else
        dialog->selectFile(path);
    QTimer replace;
    QObject::connect(&replace, &QTimer::timeout, dialog, [dialog] {
        for (QMessageBox *box : dialog->findChildren<QMessageBox *>())
            if (box->isVisible() && box->button(QMessageBox::Yes))
                box->button(QMessageBox::Yes)->click();
    });
    replace.start(10);
    static_cast<QDialog *>(dialog)->accept();
}

// A fake console and a client that trusts it, with a count of "kvtUnauthorized".
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = std::make_unique<APIClient>(fake.url(),
                                             QSet<QString>{FakeConsole::localHost, FakeConsole::loopbackHost});
        client->transport().setToken(QStringLiteral("tok"));
        QObject::connect(&Notices::shared(), &Notices::kvtUnauthorized, &noticeContext,
                         [this] { ++unauthorizedNotices; });
    }

    FakeConsole fake;
    std::unique_ptr<APIClient> client;
    QObject noticeContext;
    int unauthorizedNotices = 0;
};

}  // namespace storageui_test
