// Query of the database access layer: the SQL text, the link to its
// connection, waiting for rows sent in the background, and observers.
#include "db/db_internal.h"

#include <algorithm>

using namespace Firebird;
using namespace db::detail;

namespace db {

ConnectionImpl *Query::Impl::conn()
{
    if (!c)
        throw Error(QStringLiteral("A conexão da consulta não existe mais"));
    c->settle();
    return c;
}

// Waits for the rows in flight. Their failure stays recorded for the
// next execute() of this query and for the connection's commit.
void Query::Impl::settle()
{
    if (!worker.joinable() || inWorkerThread())
        return;
    worker.join();
    if (!workerError || !c)
        return;
    try {
        std::rethrow_exception(workerError);
    } catch (const Error &e) {
        if (isConnectionLost(e.gdsCode()) && c->att)
            c->lost();
    } catch (...) {
    }
}

// The failure of the background work, once.
void Query::Impl::rethrowWorkerError()
{
    settle();
    if (std::exception_ptr e = std::exchange(workerError, nullptr))
        std::rethrow_exception(e);
}

void Query::Impl::notify(QueryEvent e)
{
    if (observers.empty())
        return;
    auto copy = observers;
    for (auto &kv : copy)
        if (kv.second)
            kv.second(e);
}

QString Query::Impl::text() const { return lines.join(QLatin1Char('\n')); }

void Query::Impl::textChanged()
{
    if (active)
        self->close();
    dropPrepared();
    pvals.clear();
    parsed = ParsedSql();
}

// Hooks used by the connection.
void querySettle(QueryImpl *q) { q->settle(); }

std::exception_ptr queryTakeWorkerError(QueryImpl *q)
{
    q->settle();
    return std::exchange(q->workerError, nullptr);
}

void queryFetchRest(QueryImpl *q)
{
    if (q->rs && !q->ownTra)   // a cursor in a snapshot of its own outlives the connection's transaction
        q->fetchRest();
}

void queryDropStatements(QueryImpl *q)
{
    if (q->rs)
        q->fetchRest();
    q->dropPrepared(true);
}

void queryDetachConnection(QueryImpl *q)
{
    q->dropPrepared(false);
    q->allFetched = true;
}

void queryForgetConnection(QueryImpl *q)
{
    q->dropPrepared(false);
    q->allFetched = true;
    q->c = nullptr;
}

// ----------------------------------------------------------------------- Query

Query::Query(Connection &connection) : d(new Impl)
{
    d->self = this;
    d->connection = &connection;
    d->c = Access::impl(connection);
    d->c->queries.push_back(d.get());
}

Query::~Query()
{
    d->settle();
    try {
        d->dropPrepared(d->c && d->c->att);
    } catch (...) {
    }
    if (d->c) {
        auto &v = d->c->queries;
        v.erase(std::remove(v.begin(), v.end(), d.get()), v.end());
    }
}

Connection &Query::connection() const { return *d->connection; }

void Query::clearSql()
{
    if (d->lines.isEmpty())
        return;
    d->textChanged();
    d->lines.clear();
}

void Query::addSql(const QString &line)
{
    d->textChanged();
    d->lines << line;
}

void Query::setSql(const QStringList &lines)
{
    if (lines == d->lines && !d->active)
        return;
    d->textChanged();
    d->lines = lines;
}

QString Query::sqlLine(int i) const { return i >= 0 && i < d->lines.size() ? d->lines.at(i) : QString(); }
int Query::sqlCount() const { return int(d->lines.size()); }
QStringList Query::sql() const { return d->lines; }
QString Query::sqlText() const { return d->text(); }

int Query::addObserver(std::function<void(QueryEvent)> observer) const
{
    const int id = d->nextObserver++;
    d->observers.emplace(id, std::move(observer));
    return id;
}

void Query::removeObserver(int id) const { d->observers.erase(id); }

} // namespace db
