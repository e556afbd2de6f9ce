#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// One section of an inset list or grouped form: an optional header, a rounded card
// that holds the rows (hairlines between them), and an optional footer.
class InsetSection : public QWidget {
    Q_OBJECT
public:
    explicit InsetSection(const QString &header = {}, QWidget *parent = nullptr);

    void setHeader(const QString &text);
    // A header of its own (a row of widgets) in place of the text.
    void setHeaderWidget(QWidget *widget);
    void setFooter(const QString &text);
    QLabel *headerLabel() const { return m_header; }
    QLabel *footerLabel() const { return m_footer; }

    // Adds a row to the card; `inset` pads it like a list row.
    void addRow(QWidget *row, bool inset = true);
    void insertRow(int index, QWidget *row, bool inset = true);
    // The card's own layout, for rows kept in step elsewhere.
    QVBoxLayout *rows() const { return m_rows; }
    QWidget *card() const { return m_card; }
    // Without a card: the rows stand on the window background (an empty state).
    void setPlain(bool plain);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct RowParts {
        QPointer<QWidget> item;
        QPointer<QWidget> divider;
    };
    void syncRow(QWidget *row);

    QHash<QWidget *, RowParts> m_rowParts;
    QVBoxLayout *m_layout;
    QLabel *m_header;
    QWidget *m_headerWidget = nullptr;
    QWidget *m_card;
    QVBoxLayout *m_rows;
    QLabel *m_footer;
};

// A hairline between rows of a card.
class RowDivider : public QWidget {
    Q_OBJECT
public:
    explicit RowDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
