// Connection of the database access layer: one transaction at a time,
// automatic commit, units of work, the connection's cached statements.
#include "db/db_internal.h"

#include <algorithm>

using namespace Firebird;
using namespace db::detail;

namespace db {

// Keeps one attachment with at most one open transaction and runs the database calls through them.
// transaction() connects and starts the transaction on first need; outside a unit of work
// autoCommit() and autoFail() end it, while explicitTx, set by startTransaction(), holds it open
// until a commit or rollback. Before a commit, errors kept from worker threads are thrown and
// pending rows are fetched. Firebird failures go through raise(), which throws them as Error and,
// for a dead link, first calls lost() to let go of statements, transaction and attachment in that
// order. UnitOfWork ties a transaction to a scope.
QString Connection::Impl::attachString() const
{
    if (!server.isEmpty())
        return server + QLatin1Char(':') + database;
    return database;
}

// Does not return: callers rely on that and have no path after it in their catch blocks. The Error
// is built first, since lost() below takes the connection apart.
[[noreturn]] void Connection::Impl::raise(const FbException &e)
{
    Error err = toError(e);
    // exchange() reads and clears the flag in one step, so one stall is reported by one error and
    // does not colour the next failure. The message gives seconds: a stallMs of 2500 is shown as
    // 2.5.
    if (stalled.exchange(false)) {
        // The watchdog gave the call up: say so, naming the database.
        err = Error(QStringLiteral("Sem resposta de %1 por %2 s: a operação foi abandonada e a conexão, fechada.\n%3")
                        .arg(attachString(), locSys().toString(stallMs / 1000.0))
                        .arg(err.message()),
                    isConnectionLost(err.gdsCode()) ? err.gdsCode() : long(isc_network_error));
    }
    err.setBanco(attachString());
    // lost() releases handles that the whole connection shares, so a worker thread only throws and
    // leaves that work to a call made outside a worker.
    if (isConnectionLost(err.gdsCode()) && !inWorkerThread())
        lost();
    throw err;
}

// One flag per thread: setWorkerThread() marks the calling thread alone, and the other threads
// keep reading false.
static thread_local bool tWorker = false;
bool detail::inWorkerThread() { return tWorker; }
void detail::setWorkerThread(bool on) { tWorker = on; }

void Connection::Impl::settle()
{
    // A worker that comes here through transaction() must not settle the queries, its own among
    // them.
    if (inWorkerThread())
        return;
    // The loop runs over a copy of the list, so it stays valid even if the list changes while a
    // query is being settled.
    for (QueryImpl *q : std::vector<QueryImpl *>(queries))
        querySettle(q);
}

// Throws the first error found and stops there; errors of later queries stay with them until the
// next call here or dropWorkerErrors().
void Connection::Impl::takeWorkerError()
{
    for (QueryImpl *q : std::vector<QueryImpl *>(queries))
        if (std::exception_ptr e = queryTakeWorkerError(q))
            std::rethrow_exception(e);
}

void Connection::Impl::dropWorkerErrors()
{
    for (QueryImpl *q : std::vector<QueryImpl *>(queries))
        queryTakeWorkerError(q);
}

// Connects on demand, so a caller need not have called connect() itself; a connection that was
// lost is opened again the same way.
void Connection::Impl::ensureConnected()
{
    if (!att)
        self->connect();
}

// Returns the open transaction or starts one. The pointer stays owned by tra and is good only
// until the next commit, rollback or loss of the connection, so callers ask for it again for each
// piece of work.
ITransaction *Connection::Impl::transaction()
{
    settle();
    ensureConnected();
    if (!tra) {
        Status st;
        CallGuard guard(this);
        try {
            // Read committed with record versions: statements see what others have committed, and
            // a reader gets the last committed version instead of waiting for an uncommitted one.
            // Write conflicts wait because of the wait tag.
            Handle<IXpbBuilder> tpb(util()->getXpbBuilder(st(), IXpbBuilder::TPB, nullptr, 0));
            tpb->insertTag(st(), isc_tpb_write);
            tpb->insertTag(st(), isc_tpb_read_committed);
            tpb->insertTag(st(), isc_tpb_rec_version);
            tpb->insertTag(st(), isc_tpb_wait);
            const int lockSecs = lockSeconds();
            // Without this tag a waiting transaction waits for a lock with no time limit, so zero
            // means no limit and not an immediate failure.
            if (lockSecs > 0)
                tpb->insertInt(st(), isc_tpb_lock_timeout, lockSecs);
            tra.reset(att->startTransaction(st(), tpb->getBufferLength(st()), tpb->getBuffer(st())));
            // Remembers the limit this transaction was really started with; startTransaction()
            // compares it with the current setting before reusing the transaction.
            traLockMs = lockSecs * 1000;
        } catch (const FbException &e) {
            raise(e);
        }
    }
    return tra.get();
}

// Ending a transaction closes its cursors on the server, so the rows that open queries have not
// read yet are brought over first.
void Connection::Impl::beforeTransactionEnd()
{
    for (QueryImpl *q : std::vector<QueryImpl *>(queries))
        queryFetchRest(q);
}

// If the commit fails, tra and explicitTx stay as they were unless the connection was lost, so the
// caller can still roll the work back.
void Connection::Impl::commitNow()
{
    takeWorkerError();   // rows that failed in the background: nothing is committed
    if (!tra) {
        explicitTx = false;
        return;
    }
    beforeTransactionEnd();
    Status st;
    CallGuard guard(this);
    try {
        tra->commit(st());
        // A successful commit releases the transaction interface itself; the handle must let go of
        // the pointer without releasing it a second time.
        tra.forget();
    } catch (const FbException &e) {
        raise(e);
    }
    explicitTx = false;
}

// explicitTx is cleared before anything that can throw, so a failed rollback still leaves the unit
// of work ended.
void Connection::Impl::rollbackNow()
{
    dropWorkerErrors();   // their rows are undone with the rest
    explicitTx = false;
    if (!tra)
        return;
    beforeTransactionEnd();
    Status st;
    CallGuard guard(this);
    try {
        tra->rollback(st());
        tra.forget();
    } catch (const FbException &e) {
        // Unlike a failed commit, a failed rollback gives the transaction up: there is nothing
        // further to try with it. It goes before raise(), which may drop the attachment it belongs
        // to.
        tra.reset();
        raise(e);
    }
}

void Connection::Impl::autoCommit()
{
    if (!explicitTx)
        commitNow();
}

// Undoes the work of a failed statement outside a unit of work. A failure of the rollback is
// swallowed here and does not reach the caller; inside a unit of work the decision stays with its
// owner.
void Connection::Impl::autoFail()
{
    if (!explicitTx && att) {
        try {
            rollbackNow();
        } catch (...) {
        }
    }
}

// Needs a live attachment to free statements on the server. Settling comes first, so that no
// background work still uses a statement being dropped. The key cache goes too, since the tables
// may differ after the next connect.
void Connection::Impl::dropStatements()
{
    settle();
    for (QueryImpl *q : queries)
        queryDropStatements(q);
    freeDml();
    pkCache.clear();
}

void Connection::Impl::freeDml()
{
    CallGuard guard(this);
    for (auto &kv : dmlCache)
        kv.second.stmt.close();
    dmlCache.clear();
}

// The transaction is closed before the attachment it runs in. The inner scope ends its guard
// before dropAttachment() sets up one of its own.
void Connection::Impl::detachQuiet()
{
    settle();
    {
        CallGuard guard(this);
        tra.close();
    }
    dropAttachment(true);
}

// The attachment is closed through a second reference while att still holds the first, and outside
// attMx, because a detach can take long and whoever wants to abort it needs that lock. With detach
// false only the references are let go.
void Connection::Impl::dropAttachment(bool detach)
{
    Handle<IAttachment> alive;   // a reference of its own: the watchdog may still abort it
    {
        std::lock_guard<std::mutex> lock(attMx);
        if (!att)
            return;
        alive = att.share();
    }
    if (detach) {
        CallGuard guard(this);   // a detach over a dead link is given up too
        alive.close();
    }
    Handle<IAttachment> last;
    {
        std::lock_guard<std::mutex> lock(attMx);
        last = std::move(att);
    }
}   // the last references go outside the lock

void Connection::Impl::lost()
{
    settle();
    // The server may keep its end of a link to an attachment it shut down
    // (one deleted from MON$ATTACHMENTS): the client's side is closed first,
    // so that letting go of the handles below, which rolls back or frees
    // them over a live link, never waits for an answer that does not come.
    {
        std::lock_guard<std::mutex> lock(attMx);
        if (att) {
            Status st;
            try {
                att->cancelOperation(st(), fb_cancel_abort);
            } catch (...) {
            }
        }
    }
    // From here on order matters: cursors and statements, then the transaction, then the
    // attachment, each released before what it depends on.
    for (QueryImpl *q : queries)
        queryDetachConnection(q);
    // Handles of a dead attachment: released without server calls.
    dmlCache.clear();
    pkCache.clear();
    tra.reset();
    dropAttachment(false);
    // With this false, the destructor of a UnitOfWork still in scope sees that its transaction is
    // gone and does nothing.
    explicitTx = false;
}

// Column names in key order, asked of the system tables once per table and then kept until
// dropStatements() or lost(). A table without a primary key gives an empty list, which is cached
// as well. The name is compared as given, so it must be spelled as the system tables store it.
QStringList Connection::Impl::primaryKey(const QString &table)
{
    auto it = pkCache.find(table);
    if (it != pkCache.end())
        return it.value();
    QStringList cols;
    Status st;
    CallGuard guard(this);
    ITransaction *t = transaction();
    Handle<IStatement> stmt;
    Handle<IResultSet> rs;
    try {
        const char *sql =
            "SELECT TRIM(S.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS C "
            "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = C.RDB$INDEX_NAME "
            "WHERE C.RDB$RELATION_NAME = ? AND C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' "
            "ORDER BY S.RDB$FIELD_POSITION";
        stmt.reset(att->prepare(st(), t, 0, sql, SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA));
        const Handle<IMessageMetadata> in0(stmt->getInputMetadata(st()));
        const Handle<IMessageMetadata> in = coerceInput(in0.get(), rawText);
        const Handle<IMessageMetadata> out0(stmt->getOutputMetadata(st()));
        const Handle<IMessageMetadata> out = coerceOutput(out0.get(), rawText);
        std::vector<Col> ic = columns(in.get(), true), oc = columns(out.get(), false);
        std::vector<unsigned char> ib(in->getMessageLength(st())), ob(out->getMessageLength(st()));
        Val v;
        v.null = false;
        v.s = table.toStdString();
        // The one parameter is written straight into the message buffer, laid out by the coerced
        // metadata that openCursor() is given below.
        writeVal(ic[0], v, ib.data(), att.get(), t);
        rs.reset(stmt->openCursor(st(), t, in.get(), ib.data(), out.get(), 0));
        while (rs->fetchNext(st(), ob.data()) == IStatus::RESULT_OK) {
            Val r;
            readVal(oc[0], ob.data(), r, att.get(), t);
            cols << QString::fromStdString(r.s);
        }
        rs->close(st());
        rs.forget();
        // As with commit, a successful free() releases the interface, so the handle forgets it
        // afterwards.
        stmt->free(st());
        stmt.forget();
    } catch (const FbException &e) {
        // The cursor and the statement go before a lost connection drops
        // its attachment; on a live one they are ended on the server.
        const bool live = !stalled && !isConnectionLost(firstGds(e.getStatus()));
        rs.drop(live);
        stmt.drop(live);
        raise(e);
    }
    pkCache.insert(table, cols);
    return cols;
}

// Prepares a statement once per exact SQL text. The reference points into dmlCache and dies with
// freeDml(), which a later call with a new text may run, so it must not be kept across calls.
Connection::Impl::Cached &Connection::Impl::dml(const QString &sql)
{
    auto it = dmlCache.find(sql);
    if (it != dmlCache.end())
        return it->second;
    // The cache is emptied as a whole, not entry by entry: with 257 texts held, the next new one
    // clears them all before it is prepared.
    if (dmlCache.size() > 256)
        freeDml();
    Cached c;
    Status st;
    CallGuard guard(this);
    ITransaction *t = transaction();
    try {
        const QByteArray text = sqlBytes(sql);
        c.stmt.reset(att->prepare(st(), t, 0, text.constData(), SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA));
        const Handle<IMessageMetadata> in0(c.stmt->getInputMetadata(st()));
        c.in = coerceInput(in0.get(), rawText);
        const Handle<IMessageMetadata> out0(c.stmt->getOutputMetadata(st()));
        c.out = coerceOutput(out0.get(), rawText);
        c.inCols = columns(c.in.get(), true);
        c.outCols = columns(c.out.get(), false);
        c.inLen = c.in->getMessageLength(st());
        c.outLen = c.out->getMessageLength(st());
    } catch (const FbException &e) {
        c = Cached();   // let go before a lost connection drops its attachment
        raise(e);
    }
    return dmlCache.emplace(sql, std::move(c)).first->second;
}

// ------------------------------------------------------------------ Connection

Connection::Connection() : d(new Impl)
{
    d->self = this;
}

// Ends the transaction as disconnect() does, but nothing may leave a destructor, so failures are
// swallowed. The queries are told last, as they may outlive the connection and must not reach it
// again.
Connection::~Connection()
{
    d->dropWorkerErrors();
    try {
        if (d->att) {
            if (d->explicitTx)
                d->rollbackNow();
            else
                d->commitNow();
        }
    } catch (...) {
    }
    try {
        d->dropStatements();
    } catch (...) {
    }
    d->detachQuiet();
    for (QueryImpl *q : d->queries)
        queryForgetConnection(q);
}

void Connection::setServer(const QString &server) { d->server = server; }
QString Connection::server() const { return d->server; }
void Connection::setDatabase(const QString &database) { d->database = database; }
QString Connection::database() const { return d->database; }
void Connection::setUser(const QString &user) { d->user = user; }
void Connection::setPassword(const QString &password) { d->password = password; }
void Connection::setConnectTimeoutMs(int ms) { d->timeoutMs = ms > 0 ? ms : 15000; }
int Connection::connectTimeoutMs() const { return d->timeoutMs; }

// Zero or a negative value switches the watch off.
void Connection::setStallTimeoutMs(int ms)
{
    d->stallMs = ms > 0 ? ms : 0;
    d->watch.set(ms > 0);
}

int Connection::stallWatchedCount() { return detail::stallWatchedCount(); }

void Connection::setLockTimeoutMs(int ms) { d->lockMs = ms > 0 ? ms : 0; }
int Connection::lockTimeoutMs() const { return d->lockMs; }
void Connection::setPumpHook(std::function<void()> hook) { d->pump = std::move(hook); }
bool Connection::connected() const { return bool(d->att); }

void Connection::disconnect()
{
    if (!d->att)
        return;
    // An error from ending the transaction is held back until the statements and the attachment
    // are gone: the caller gets the exception and a closed connection.
    std::exception_ptr failure;
    try {
        if (d->explicitTx)
            d->rollbackNow();
        else
            d->commitNow();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!d->att)    // lost while ending the transaction
        std::rethrow_exception(failure);
    try {
        d->dropStatements();
    } catch (...) {
    }
    d->detachQuiet();
    d->explicitTx = false;
    if (failure)
        std::rethrow_exception(failure);
}

void Connection::commit()
{
    d->ensureConnected();
    d->commitNow();
}

// Units of work do not nest; a second start throws and leaves the first one running.
void Connection::startTransaction()
{
    d->ensureConnected();
    if (d->explicitTx)
        throw Error(QStringLiteral("A unit of work is already running on this connection"));
    // A transaction kept open by commitRetaining waits for locks as it was
    // started to: one with another lock time-out makes way for a new one.
    if (d->tra && d->traLockMs != d->lockSeconds() * 1000)
        d->commitNow();
    // Started now and not at the first statement, so that the lock limit in force at this moment
    // is the one used; the UnitOfWork constructor with a time-out depends on it.
    d->transaction();
    d->explicitTx = true;
}

bool Connection::inTransaction() const { return d->explicitTx; }

void Connection::commitTransaction()
{
    d->ensureConnected();
    d->commitNow();
}

// Makes the work permanent but keeps the transaction handle, so there is no forget() as in
// commitNow(). The unit of work ends, and the next one may go on in the same transaction.
void Connection::commitRetaining()
{
    d->ensureConnected();
    d->takeWorkerError();
    if (!d->tra) {
        d->explicitTx = false;
        return;
    }
    d->beforeTransactionEnd();
    Status st;
    CallGuard guard(d.get());
    try {
        d->tra->commitRetaining(st());
    } catch (const FbException &e) {
        d->raise(e);
    }
    d->explicitTx = false;
}

void Connection::rollback()
{
    // With no connection there is nothing to undo, so none is opened just to roll back.
    if (!d->att) {
        d->explicitTx = false;
        return;
    }
    d->rollbackNow();
}

// ---------------------------------------------------------------- unit of work

UnitOfWork::UnitOfWork(Connection &connection) : m_connection(connection)
{
    connection.startTransaction();
}

// The limit is lent to the connection only while the transaction starts; the old setting comes
// back on success and on failure, and later transactions do not inherit this one.
UnitOfWork::UnitOfWork(Connection &connection, int lockTimeoutMs) : m_connection(connection)
{
    const int setting = connection.lockTimeoutMs();
    connection.setLockTimeoutMs(lockTimeoutMs);
    try {
        connection.startTransaction();
    } catch (...) {
        connection.setLockTimeoutMs(setting);
        throw;
    }
    connection.setLockTimeoutMs(setting);
}

UnitOfWork::~UnitOfWork()
{
    if (m_finished || !m_connection.inTransaction())
        return;   // committed, rolled back, or ended with a lost connection
    try {
        m_connection.rollback();
    } catch (...) {
    }
}

void UnitOfWork::commit()
{
    m_connection.commitTransaction();
    // Set only after the commit went through: if it throws, the destructor still rolls back.
    m_finished = true;
}

void UnitOfWork::rollback()
{
    m_connection.rollback();
    m_finished = true;
}

// ------------------------------------------------------------------ savepoints

static void execPlain(ConnectionImpl *d, const QString &sql)
{
    // Must come before the attachment is used below, since transaction() is what connects when
    // needed.
    ITransaction *t = d->transaction();
    Status st;
    CallGuard guard(d);
    try {
        const QByteArray text = d->sqlBytes(sql);
        d->att->execute(st(), t, 0, text.constData(), SQL_DIALECT_V6, nullptr, nullptr, nullptr, nullptr);
    } catch (const FbException &e) {
        d->raise(e);
    }
}

void Connection::savepoint(const QString &name)
{
    // The name is upper-cased here and in the two methods below, so sp1 and SP1 mean the same
    // savepoint despite the quoting.
    execPlain(d.get(), QStringLiteral("SAVEPOINT ") + quoteIdent(name.toUpper()));
}

void Connection::rollbackToSavepoint(const QString &name)
{
    execPlain(d.get(), QStringLiteral("ROLLBACK TO SAVEPOINT ") + quoteIdent(name.toUpper()));
}

void Connection::releaseSavepoint(const QString &name)
{
    execPlain(d.get(), QStringLiteral("RELEASE SAVEPOINT ") + quoteIdent(name.toUpper()));
}

} // namespace db
