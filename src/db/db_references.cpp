// Foreign keys read from the system tables.
#include "db/references.h"

#include <algorithm>

namespace db {

// Wraps a name in double quotes and doubles the quotes inside it: A"B becomes "A""B". A quoted
// name is case-sensitive in SQL, so it must be spelled exactly as the system tables store it.
QString quoteIdentifier(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Replaces the whole list of keys with what the connection reports now. The other methods work on
// this list, so until a read has filled it they find no references.
void References::read(Connection &connection)
{
    m_keys.clear();
    Query q(connection);
    // One row per column of a foreign key, joined to the column of the
    // primary or unique key it references at the same position.
    q.setSql({QStringLiteral("select trim(rc.rdb$constraint_name), trim(rc.rdb$relation_name),"),
              QStringLiteral(" trim(coalesce(refc.rdb$delete_rule, 'RESTRICT')), trim(uq.rdb$relation_name),"),
              QStringLiteral(" trim(fs.rdb$field_name), trim(us.rdb$field_name)"),
              QStringLiteral("from rdb$relation_constraints rc"),
              QStringLiteral("join rdb$ref_constraints refc on refc.rdb$constraint_name = rc.rdb$constraint_name"),
              QStringLiteral("join rdb$relation_constraints uq on uq.rdb$constraint_name = refc.rdb$const_name_uq"),
              QStringLiteral("join rdb$index_segments fs on fs.rdb$index_name = rc.rdb$index_name"),
              QStringLiteral("join rdb$index_segments us on us.rdb$index_name = uq.rdb$index_name"),
              QStringLiteral(" and us.rdb$field_position = fs.rdb$field_position"),
              QStringLiteral("where rc.rdb$constraint_type = 'FOREIGN KEY'"),
              QStringLiteral("order by 1, fs.rdb$field_position")});
    q.open();
    while (!q.eof()) {
        const QString nome = q.field(0).asString();
        // The result is ordered by constraint name, so the rows of one key are adjacent and
        // comparing with the last key is enough. A key of two columns gives two rows: the first
        // creates the entry, the second only adds its columns.
        if (m_keys.empty() || m_keys.back().constraint != nome) {
            ForeignKey k;
            k.constraint = nome;
            k.table = q.field(1).asString();
            k.deleteRule = q.field(2).asString().toUpper();
            k.refTable = q.field(3).asString();
            m_keys.push_back(k);
        }
        // Both lists grow together, so columns[i] always pairs with refColumns[i];
        // existsCondition() relies on equal lengths.
        m_keys.back().columns << q.field(4).asString();
        m_keys.back().refColumns << q.field(5).asString();
        q.next();
    }
    q.close();
}

// Returns copies of the keys that point at the table, ignoring case, or an empty vector when there
// are none.
std::vector<ForeignKey> References::referencing(const QString &table) const
{
    std::vector<ForeignKey> r;
    for (const ForeignKey &k : m_keys)
        if (k.refTable.compare(table, Qt::CaseInsensitive) == 0)
            r.push_back(k);
    return r;
}

namespace {

// EXISTS (a row of k.table whose columns hold the values of the row under alias).
QString existsCondition(const ForeignKey &k, const QString &alias)
{
    // An alias of our own for the referencing table, never the caller's.
    const QString r = alias.compare(QStringLiteral("R_"), Qt::CaseInsensitive) == 0 ? QStringLiteral("R__")
                                                                                     : QStringLiteral("R_");
    // One equality per column pair. A key (A, B) that references (X, Y) gives R_."A" = T."X" AND
    // R_."B" = T."Y" for the alias T.
    QStringList iguais;
    for (int i = 0; i < k.columns.size(); ++i)
        iguais << QStringLiteral("%1.%2 = %3.%4")
                      .arg(r, quoteIdentifier(k.columns[i]), alias, quoteIdentifier(k.refColumns[i]));
    // In a table that references itself, a row may point to itself. Comparing RDB$DB_KEY leaves
    // that row out, so it does not count as its own reference.
    if (k.table.compare(k.refTable, Qt::CaseInsensitive) == 0)
        iguais << QStringLiteral("%1.RDB$DB_KEY <> %2.RDB$DB_KEY").arg(r, alias);
    return QStringLiteral("EXISTS (SELECT 1 FROM %1 %2 WHERE %3)")
        .arg(quoteIdentifier(k.table), r, iguais.join(QStringLiteral(" AND ")));
}

} // namespace

QString References::referencedCondition(const ForeignKey &key, const QString &alias)
{
    return existsCondition(key, alias);
}

// Joins the conditions with OR and no outer parentheses, so a caller that adds AND has to wrap the
// result. When no key references the table the result is an empty string, which is not a valid
// condition.
QString References::referencedCondition(const QString &table, const QString &alias) const
{
    QStringList partes;
    for (const ForeignKey &k : referencing(table))
        partes << existsCondition(k, alias);
    return partes.join(QStringLiteral(" OR "));
}

// Runs one query per foreign key, with the caller's `where` written against `alias`; `bind` sets
// the parameters of each query before it is opened.
QStringList References::tablesReferencingRow(Connection &connection, const QString &table, const QString &alias,
                                             const QString &where,
                                             const std::function<void(Query &)> &bind) const
{
    QStringList tabelas;
    for (const ForeignKey &k : referencing(table)) {
        // A table already found is not asked again through its other keys. One without a hit so
        // far is still tested with each further key.
        if (tabelas.contains(k.table, Qt::CaseInsensitive))
            continue;
        Query q(connection);
        // One row is enough to prove a reference. The parentheses keep an OR inside `where` from
        // escaping the AND, and this form of arg() fills all places in one pass, so a % sequence
        // in `where` is left alone.
        q.setSql({QStringLiteral("select first 1 1 from %1 %2 where (%3) and %4")
                      .arg(quoteIdentifier(table), alias, where, existsCondition(k, alias))});
        if (bind)
            bind(q);
        q.open();
        if (!q.eof())
            tabelas << k.table;
        q.close();
    }
    return tabelas;
}

} // namespace db
