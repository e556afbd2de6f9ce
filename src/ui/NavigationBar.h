#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

// The bar over a sheet's content: the cancellation place at the leading end, the
// title in the middle, the primary-action place at the trailing end.
class NavigationBar : public QWidget {
    Q_OBJECT
public:
    explicit NavigationBar(const QString &title, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;

    // A text button in the cancellation place ("Done", "Cancel").
    QPushButton *addCancelButton(const QString &text, const char *objectName);
    // A text button in the primary-action place ("Create", "Start"), drawn bold.
    QPushButton *addPrimaryButton(const QString &text, const char *objectName);
    // A symbol button in the primary-action place, with a tooltip.
    QToolButton *addSymbolButton(const QString &symbol, const QString &toolTip, const char *objectName);
    // Any widget at the leading end (a host's own "Done").
    void addLeading(QWidget *widget);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void placeTitle();
    void restyle();

    QHBoxLayout *m_leading;
    QHBoxLayout *m_trailing;
    QLabel *m_title;
    QString m_fullTitle;
    QList<QToolButton *> m_symbols;
};
