#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <variant>

// One block of an answer's text as the markdown view draws it: a heading, a
// paragraph, a list item, a divider, a code block or a table. Blocks never nest.
struct MDBlock {
    struct Heading {
        int level = 1;  // 1 to 6
        bool operator==(const Heading &) const = default;
    };
    struct Numbered {
        qint64 number = 0;  // as written, never renumbered
        bool operator==(const Numbered &) const = default;
    };
    struct Code {
        QString code;  // the lines between the fences, joined with line feeds
        bool operator==(const Code &) const = default;
    };
    struct Table {
        QStringList headers;
        QList<QStringList> rows;  // a row may hold fewer or more cells than the header
        bool operator==(const Table &) const = default;
    };
    struct Paragraph {
        bool operator==(const Paragraph &) const = default;
    };
    struct Bullet {
        bool operator==(const Bullet &) const = default;
    };
    struct Divider {
        bool operator==(const Divider &) const = default;
    };
    using Kind = std::variant<Heading, Numbered, Code, Table, Paragraph, Bullet, Divider>;

    QUuid id = QUuid::createUuid();  // fresh for every parse; views go by position
    Kind kind = Paragraph{};
    QString text;  // the inline text; empty for code, table and divider blocks

    // Same kind and text, whatever the identifiers.
    bool sameContent(const MDBlock &other) const { return kind == other.kind && text == other.text; }
};
