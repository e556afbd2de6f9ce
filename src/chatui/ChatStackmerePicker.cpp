#include "chatui/ChatStackmerePicker.h"

#include "app/AppState.h"
#include "storage/StackmereStore.h"
#include "storageui/StackmereFileHelpers.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A plain list of the Tovrin's stored files with a check box each.
class SimpleStackmerePicker : public QDialog {
public:
    SimpleStackmerePicker(QWidget *parent, StackmereStore &store, const Role &role,
                          std::function<void(const QList<StackmereFile> &)> onPick)
        : QDialog(parent), m_store(&store), m_onPick(std::move(onPick))
    {
        setObjectName(QStringLiteral("stackmerePicker"));
        setWindowTitle(QStringLiteral("Attach from Stackmere"));
        setMinimumSize(520, 560);
        setAttribute(Qt::WA_DeleteOnClose);
        auto *layout = new QVBoxLayout(this);
        m_note = new QLabel(this);
        m_note->setTextFormat(Qt::PlainText);
        layout->addWidget(m_note);
        m_list = new QListWidget(this);
        m_list->setObjectName(QStringLiteral("stackmerePickerList"));
        layout->addWidget(m_list, 1);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
        m_attach = buttons->addButton(QStringLiteral("Attach"), QDialogButtonBox::AcceptRole);
        m_attach->setObjectName(QStringLiteral("stackmerePickerAttach"));
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &SimpleStackmerePicker::confirm);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(m_list, &QListWidget::itemChanged, this, &SimpleStackmerePicker::refreshButton);

        m_scope = store.scope(role.roleId);
        connect(&store, &StackmereStore::statesChanged, this, &SimpleStackmerePicker::fill);
        fill();
        if (m_scope) {
            // Fresh names when the picker opens; the list follows the store.
            auto refresh = store.refresh(*m_scope, QStringLiteral("picker"));
            Q_UNUSED(refresh);
        }
    }

private:
    void fill()
    {
        if (!m_scope) {
            m_note->setText(QStringLiteral("Sign in to attach stored files."));
            return;
        }
        const StackmereStore::ScopeState state = m_store->state(*m_scope);
        QSet<QString> checked;
        for (int i = 0; i < m_list->count(); ++i) {
            if (m_list->item(i)->checkState() == Qt::Checked)
                checked.insert(m_list->item(i)->data(Qt::UserRole).toString());
        }
        m_files = state.files;
        m_list->blockSignals(true);
        m_list->clear();
        for (const StackmereFile &file : m_files) {
            auto *item = new QListWidgetItem(oneLine(file.filename), m_list);
            item->setData(Qt::UserRole, file.id());
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(checked.contains(file.id()) ? Qt::Checked : Qt::Unchecked);
        }
        m_list->blockSignals(false);
        m_note->setText(state.isLoading && m_files.isEmpty() ? QStringLiteral("Loading files\u2026")
                        : m_files.isEmpty()                  ? QStringLiteral("No stored files yet.")
                                                             : QStringLiteral("Choose files to attach."));
        refreshButton();
    }

    void refreshButton()
    {
        bool any = false;
        for (int i = 0; i < m_list->count() && !any; ++i)
            any = m_list->item(i)->checkState() == Qt::Checked;
        m_attach->setEnabled(any);
    }

    void confirm()
    {
        QList<StackmereFile> chosen;
        for (int i = 0; i < m_list->count() && i < m_files.size(); ++i) {
            if (m_list->item(i)->checkState() == Qt::Checked)
                chosen.append(m_files.at(i));
        }
        auto onPick = m_onPick;
        accept();
        if (onPick && !chosen.isEmpty())
            onPick(chosen);
    }

    QPointer<StackmereStore> m_store;
    std::optional<StackmereScope> m_scope;
    std::function<void(const QList<StackmereFile> &)> m_onPick;
    QList<StackmereFile> m_files;
    QLabel *m_note;
    QListWidget *m_list;
    QPushButton *m_attach;
};

} // namespace

void presentStackmerePicker(QWidget *parent, AppState &app, const Role &role,
                            std::function<void(const QList<StackmereFile> &)> onPick)
{
    auto *picker = new SimpleStackmerePicker(parent, app.stackmere(), role, std::move(onPick));
    picker->setWindowModality(Qt::WindowModal);
    picker->open();
}
