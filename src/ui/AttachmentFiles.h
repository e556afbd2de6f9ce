#pragma once

#include <QString>

#include <memory>

// Local copies of downloaded stored files (message attachments, previews). A view
// that shows a downloaded file holds a lease on it; the file is made readable and
// writable by its owner only, and it is removed as soon as no lease on it is left.
// Only copies inside the private temporary folder are worth keeping (`isPrivate`);
// a view lets any other go at once.
class AttachmentFiles {
public:
    class Lease {
    public:
        Lease() = default;
        const QString &path() const;
        bool isValid() const { return bool(m_state); }
        void release() { m_state.reset(); }

    private:
        friend class AttachmentFiles;
        struct State;
        std::shared_ptr<State> m_state;
    };

    // Takes a lease on the downloaded file at `path`.
    static Lease keep(const QString &path);
    // How many leases are held on `path`.
    static int holders(const QString &path);
    // Whether `path` lies inside the private temporary folder.
    static bool isPrivate(const QString &path);
};
