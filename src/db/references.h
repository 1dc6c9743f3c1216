// The foreign keys of a database, read from its system tables: which tables
// reference which, by which columns, with which delete rule. The program
// never deletes a row that another row references (a PDV's sales reference
// its customers and products, whatever their ON DELETE rule says); these are
// the facts that decision is made from, and the SQL that asks the question.
#pragma once

#include "db/db.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace db {

struct ForeignKey {
    QString constraint;        // its name (RDB$CONSTRAINT_NAME)
    QString table;             // the referencing table
    QStringList columns;       // its columns, in the key's order
    QString refTable;          // the referenced table
    QStringList refColumns;    // the referenced (primary or unique) key's columns, same order
    QString deleteRule;        // "RESTRICT", "NO ACTION", "CASCADE", "SET NULL" or "SET DEFAULT"
};

class References {
public:
    // Every foreign key of the database the connection points at (one query;
    // read again with read() after the connection points elsewhere).
    References() = default;
    explicit References(Connection &connection) { read(connection); }
    void read(Connection &connection);

    const std::vector<ForeignKey> &keys() const { return m_keys; }
    // The keys that reference `table` (case-insensitive), in a fixed order.
    std::vector<ForeignKey> referencing(const QString &table) const;
    bool isReferenced(const QString &table) const { return !referencing(table).empty(); }

    // An SQL condition, true for a row of `table` (under `alias`) that some
    // row of another (or the same) table references through a foreign key:
    //     EXISTS (SELECT 1 FROM "VENDAS" R WHERE R."CLIENTE" = T."CODIGO") OR ...
    // Empty when nothing references the table. A self-reference does not
    // count the row itself.
    QString referencedCondition(const QString &table, const QString &alias) const;
    // The same for one foreign key alone.
    static QString referencedCondition(const ForeignKey &key, const QString &alias);

    // The referencing tables that hold a row referencing the rows of `table`
    // that `where` selects (a condition on `alias`, with the parameters of
    // `bind`), in the order of referencing(); empty when none does. One query
    // per referencing key, on the connection's current transaction.
    QStringList tablesReferencingRow(Connection &connection, const QString &table, const QString &alias,
                                     const QString &where, const std::function<void(Query &)> &bind) const;

private:
    std::vector<ForeignKey> m_keys;
};

// "NAME" as an SQL identifier in double quotes (quotes inside doubled).
QString quoteIdentifier(const QString &name);

} // namespace db
