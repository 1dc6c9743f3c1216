// Connection of the database access layer: attach with a bounded TCP
// connect, one transaction at a time, automatic commit.
#include "db/db_internal.h"

#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Firebird;
using namespace db::detail;

namespace db {

// Internal hooks of Query::Impl used by the connection (defined in db_query.cpp).
void queryFetchRest(Query::Impl *q);
void queryDropStatements(Query::Impl *q);
void queryDetachConnection(Query::Impl *q);
void queryForgetConnection(Query::Impl *q);
void querySettle(Query::Impl *q);
std::exception_ptr queryTakeWorkerError(Query::Impl *q);

namespace {

struct Target {
    bool remote = false;
    QString host;       // as written (for messages)
    QString port = QStringLiteral("3050");
};

// Host part of an attach string ("host:path", "host/port:path"); none for a
// local path ("/x/y.fdb", "C:\x\y.fdb").
Target targetOf(const QString &attach)
{
    Target t;
    QString s = attach;
    if (s.startsWith(QLatin1String("inet://"), Qt::CaseInsensitive)) {
        s = s.mid(7);
        int slash = s.indexOf(QLatin1Char('/'));
        if (slash < 0)
            return t;
        QString hp = s.left(slash);
        int colon = hp.lastIndexOf(QLatin1Char(':'));
        t.remote = true;
        if (colon > 0 && !hp.startsWith(QLatin1Char('['))) {
            t.host = hp.left(colon);
            t.port = hp.mid(colon + 1);
        } else {
            t.host = hp;
        }
        return t;
    }
    if (s.startsWith(QLatin1Char('/')) || s.startsWith(QLatin1Char('\\')))
        return t;
    QString hostPart;
    if (s.startsWith(QLatin1Char('['))) {
        int close = s.indexOf(QLatin1Char(']'));
        if (close < 0)
            return t;
        int colon = s.indexOf(QLatin1Char(':'), close);
        if (colon < 0)
            return t;
        hostPart = s.left(colon);
    } else {
        int colon = s.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return t;
        hostPart = s.left(colon);
        if (hostPart.size() <= 1)   // drive letter
            return t;
    }
    int slash = hostPart.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        t.port = hostPart.mid(slash + 1);
        hostPart = hostPart.left(slash);
    }
    if (hostPart.startsWith(QLatin1Char('[')) && hostPart.endsWith(QLatin1Char(']')))
        hostPart = hostPart.mid(1, hostPart.size() - 2);
    if (hostPart.isEmpty())
        return t;
    t.remote = true;
    t.host = hostPart;
    return t;
}

QString netError(const QString &host, const QString &detail)
{
    return QStringLiteral("Unable to complete network request to host \"%1\".\n-%2").arg(host, detail);
}

// Bounded TCP connect to the server's port. Returns an empty string when the
// attach may go ahead (connected, or refused: the client reports that itself),
// else Firebird-style error text.
QString probe(const Target &t, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    QByteArray port = t.port.toLatin1();
    bool numeric = !port.isEmpty();
    for (char c : port)
        numeric = numeric && c >= '0' && c <= '9';
    if (!numeric) {
        servent *se = getservbyname(port.constData(), "tcp");
        port = se ? QByteArray::number(ntohs(uint16_t(se->s_port))) : QByteArray("3050");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    int rc = getaddrinfo(t.host.toUtf8().constData(), port.constData(), &hints, &res);
    if (rc != 0 || !res)
        return netError(t.host, QStringLiteral("Failed to locate host machine.\n-The specified name was not found in the hosts file or Domain Name Services."));
    bool timedOut = false;
    QString lastErr;
    for (addrinfo *a = res; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r == 0) {
            ::close(fd);
            freeaddrinfo(res);
            return QString();
        }
        if (errno != EINPROGRESS) {
            lastErr = QString::fromLocal8Bit(strerror(errno));
            ::close(fd);
            if (errno == ECONNREFUSED) { freeaddrinfo(res); return QString(); }
            continue;
        }
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            int pr = ::poll(&p, 1, int(std::min<long long>(left, 100)));
            if (pr < 0 && errno == EINTR)
                continue;
            if (pr > 0) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                ::close(fd);
                fd = -1;
                if (err == 0 || err == ECONNREFUSED) {
                    freeaddrinfo(res);
                    return QString();   // the client reports a refusal itself
                }
                lastErr = QString::fromLocal8Bit(strerror(err));
                break;
            }
        }
        if (fd >= 0)
            ::close(fd);
        if (timedOut)
            break;
    }
    freeaddrinfo(res);
    if (timedOut || lastErr.isEmpty())
        return netError(t.host, QStringLiteral("Failed to establish a connection.\n-Connection timed out (%1 ms)").arg(timeoutMs));
    return netError(t.host, QStringLiteral("Failed to establish a connection.\n-") + lastErr);
}

} // namespace

QString Connection::Impl::attachString() const
{
    if (!server.isEmpty())
        return server + QLatin1Char(':') + database;
    return database;
}

[[noreturn]] void Connection::Impl::raise(const FbException &e)
{
    Error err = toError(e);
    if (stalled.exchange(false)) {
        // The watchdog gave the call up: say so, naming the database.
        err = Error(QStringLiteral("No answer from %1 for %2 s: the operation was abandoned and the connection closed.\n%3")
                        .arg(attachString())
                        .arg(stallMs / 1000.0)
                        .arg(err.message()),
                    isConnectionLost(err.gdsCode()) ? err.gdsCode() : long(isc_network_error));
    }
    err.setBanco(attachString());
    if (isConnectionLost(err.gdsCode()) && !inWorkerThread())
        lost();
    throw err;
}

static thread_local bool tWorker = false;
bool detail::inWorkerThread() { return tWorker; }
void detail::setWorkerThread(bool on) { tWorker = on; }

void Connection::Impl::settle()
{
    if (inWorkerThread())
        return;
    for (Query::Impl *q : std::vector<Query::Impl *>(queries))
        querySettle(q);
}

void Connection::Impl::takeWorkerError()
{
    for (Query::Impl *q : std::vector<Query::Impl *>(queries))
        if (std::exception_ptr e = queryTakeWorkerError(q))
            std::rethrow_exception(e);
}

void Connection::Impl::dropWorkerErrors()
{
    for (Query::Impl *q : std::vector<Query::Impl *>(queries))
        queryTakeWorkerError(q);
}

void Connection::Impl::ensureConnected()
{
    if (!att)
        self->connect();
}

ITransaction *Connection::Impl::transaction()
{
    settle();
    ensureConnected();
    if (!tra) {
        Status st;
        CallGuard guard(this);
        try {
            IXpbBuilder *tpb = util()->getXpbBuilder(st(), IXpbBuilder::TPB, nullptr, 0);
            tpb->insertTag(st(), isc_tpb_write);
            tpb->insertTag(st(), isc_tpb_read_committed);
            tpb->insertTag(st(), isc_tpb_rec_version);
            tpb->insertTag(st(), isc_tpb_wait);
            tra = att->startTransaction(st(), tpb->getBufferLength(st()), tpb->getBuffer(st()));
            tpb->dispose();
        } catch (const FbException &e) {
            raise(e);
        }
    }
    return tra;
}

void Connection::Impl::beforeTransactionEnd()
{
    for (Query::Impl *q : std::vector<Query::Impl *>(queries))
        queryFetchRest(q);
}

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
        tra = nullptr;
    } catch (const FbException &e) {
        raise(e);
    }
    explicitTx = false;
}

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
        tra = nullptr;
    } catch (const FbException &e) {
        if (tra) {
            tra->release();
            tra = nullptr;
        }
        raise(e);
    }
}

void Connection::Impl::autoCommit()
{
    if (!explicitTx)
        commitNow();
}

void Connection::Impl::autoFail()
{
    if (!explicitTx && att) {
        try {
            rollbackNow();
        } catch (...) {
        }
    }
}

void Connection::Impl::dropStatements()
{
    settle();
    for (Query::Impl *q : queries)
        queryDropStatements(q);
    Status st;
    CallGuard guard(this);
    for (auto &kv : dmlCache) {
        auto &c = kv.second;
        try { if (c.stmt) c.stmt->free(st()); } catch (...) { if (c.stmt) c.stmt->release(); }
        if (c.in) c.in->release();
        if (c.out) c.out->release();
    }
    dmlCache.clear();
    pkCache.clear();
}

void Connection::Impl::detachQuiet()
{
    settle();
    Status st;
    CallGuard guard(this);
    if (tra) {
        try { tra->rollback(st()); } catch (...) { tra->release(); }
        tra = nullptr;
    }
    dropAttachment(true);
}

void Connection::Impl::dropAttachment(bool detach)
{
    IAttachment *a = nullptr;
    {
        std::lock_guard<std::mutex> lock(attMx);
        a = att;
        if (!a)
            return;
        a->addRef();   // alive while the watchdog may still abort it
    }
    if (detach) {
        CallGuard guard(this);   // a detach over a dead link is given up too
        Status st;
        try { a->detach(st()); } catch (...) { a->release(); }
    } else {
        a->release();
    }
    {
        std::lock_guard<std::mutex> lock(attMx);
        att = nullptr;
    }
    a->release();
}

void Connection::Impl::lost()
{
    settle();
    for (Query::Impl *q : queries)
        queryDetachConnection(q);
    // Handles of a dead attachment: release without server calls.
    for (auto &kv : dmlCache) {
        if (kv.second.stmt) kv.second.stmt->release();
        if (kv.second.in) kv.second.in->release();
        if (kv.second.out) kv.second.out->release();
    }
    dmlCache.clear();
    pkCache.clear();
    if (tra) { tra->release(); tra = nullptr; }
    dropAttachment(false);
    explicitTx = false;
}

QStringList Connection::Impl::primaryKey(const QString &table)
{
    auto it = pkCache.find(table);
    if (it != pkCache.end())
        return it.value();
    QStringList cols;
    Status st;
    CallGuard guard(this);
    ITransaction *t = transaction();
    try {
        const char *sql =
            "SELECT TRIM(S.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS C "
            "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = C.RDB$INDEX_NAME "
            "WHERE C.RDB$RELATION_NAME = ? AND C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' "
            "ORDER BY S.RDB$FIELD_POSITION";
        IStatement *stmt = att->prepare(st(), t, 0, sql, SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA);
        IMessageMetadata *in0 = stmt->getInputMetadata(st());
        IMessageMetadata *in = coerceInput(in0);
        in0->release();
        IMessageMetadata *out = stmt->getOutputMetadata(st());
        std::vector<Col> ic = describe(in, true), oc = describe(out, false);
        std::vector<unsigned char> ib(in->getMessageLength(st())), ob(out->getMessageLength(st()));
        Val v;
        v.null = false;
        v.s = table.toStdString();
        writeVal(ic[0], v, ib.data(), att, t);
        IResultSet *rs = stmt->openCursor(st(), t, in, ib.data(), out, 0);
        while (rs->fetchNext(st(), ob.data()) == IStatus::RESULT_OK) {
            Val r;
            readVal(oc[0], ob.data(), r, att, t);
            cols << QString::fromStdString(r.s);
        }
        rs->close(st());
        in->release();
        out->release();
        stmt->free(st());
    } catch (const FbException &e) {
        raise(e);
    }
    pkCache.insert(table, cols);
    return cols;
}

Connection::Impl::Cached &Connection::Impl::dml(const QString &sql)
{
    auto it = dmlCache.find(sql);
    if (it != dmlCache.end())
        return it->second;
    if (dmlCache.size() > 256) {
        Status st;
        CallGuard guard(this);
        for (auto &kv : dmlCache) {
            try { kv.second.stmt->free(st()); } catch (...) { kv.second.stmt->release(); }
            if (kv.second.in) kv.second.in->release();
            if (kv.second.out) kv.second.out->release();
        }
        dmlCache.clear();
    }
    Cached c;
    Status st;
    CallGuard guard(this);
    ITransaction *t = transaction();
    try {
        const QByteArray text = sql.toUtf8();
        c.stmt = att->prepare(st(), t, 0, text.constData(), SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA);
        IMessageMetadata *in0 = c.stmt->getInputMetadata(st());
        c.in = coerceInput(in0);
        in0->release();
        c.out = c.stmt->getOutputMetadata(st());
        c.inCols = describe(c.in, true);
        c.outCols = describe(c.out, false);
        c.inLen = c.in->getMessageLength(st());
        c.outLen = c.out->getMessageLength(st());
    } catch (const FbException &e) {
        if (c.stmt) c.stmt->release();
        if (c.in) c.in->release();
        if (c.out) c.out->release();
        raise(e);
    }
    return dmlCache.emplace(sql, std::move(c)).first->second;
}

// ------------------------------------------------------------ stall watchdog

namespace {

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Connections with a stall time-out, looked at by one thread for the process.
struct Watchdog {
    std::mutex m;
    std::vector<Connection::Impl *> watched;
    bool running = false;

    static Watchdog &instance()
    {
        static Watchdog *w = new Watchdog;   // never destroyed: its thread lives to the end
        return *w;
    }

    void add(Connection::Impl *c)
    {
        std::lock_guard<std::mutex> lock(m);
        if (std::find(watched.begin(), watched.end(), c) == watched.end())
            watched.push_back(c);
        if (!running) {
            running = true;
            std::thread([this] { loop(); }).detach();
        }
    }

    void remove(Connection::Impl *c)
    {
        std::lock_guard<std::mutex> lock(m);
        watched.erase(std::remove(watched.begin(), watched.end(), c), watched.end());
    }

    void loop()
    {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard<std::mutex> lock(m);
            const int64_t now = nowMs();
            for (Connection::Impl *c : watched) {
                if (c->stallMs <= 0 || c->inCall.load() <= 0 || c->stalled.load())
                    continue;
                if (now - c->callSince.load() < c->stallMs)
                    continue;
                std::lock_guard<std::mutex> attLock(c->attMx);
                if (!c->att || c->inCall.load() <= 0)
                    continue;
                c->stalled = true;
                // Closes the client's side of the connection: the call in
                // progress returns with a network error.
                Status st;
                try {
                    c->att->cancelOperation(st(), fb_cancel_abort);
                } catch (...) {
                }
            }
        }
    }
};

} // namespace

CallGuard::CallGuard(Connection::Impl *cn) : c(cn)
{
    if (!c)
        return;
    c->callSince = nowMs();
    ++c->inCall;
}

CallGuard::~CallGuard()
{
    if (c)
        --c->inCall;
}

// ------------------------------------------------------------------ Connection

Connection::Connection() : d(new Impl)
{
    d->self = this;
}

Connection::~Connection()
{
    if (d->stallMs > 0)
        Watchdog::instance().remove(d.get());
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
    for (Query::Impl *q : d->queries)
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

void Connection::setStallTimeoutMs(int ms)
{
    d->stallMs = ms > 0 ? ms : 0;
    if (d->stallMs > 0)
        Watchdog::instance().add(d.get());
}
void Connection::setPumpHook(std::function<void()> hook) { d->pump = std::move(hook); }
bool Connection::connected() const { return d->att != nullptr; }

static std::atomic<void (*)()> g_attachHook{nullptr};
void setAttachHook(void (*hook)()) { g_attachHook = hook; }

void Connection::connect()
{
    if (d->att)
        return;
    const QString attach = d->attachString();
    const Target target = targetOf(attach);
    const int timeoutMs = d->timeoutMs;
    const QByteArray attach8 = attach.toUtf8();
    const QByteArray user8 = d->user.toUtf8();
    const QByteArray pass8 = d->password.toUtf8();

    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool abandoned = false;     // the caller gave up waiting
        IAttachment *att = nullptr;
        QString error;
        long gds = 0;
    };
    auto sh = std::make_shared<Shared>();
    std::thread worker([sh, target, timeoutMs, attach8, user8, pass8]() {
        IAttachment *att = nullptr;
        QString error;
        long gds = 0;
        if (target.remote)
            error = probe(target, timeoutMs);
        if (error.isEmpty()) {
            Status st;
            IXpbBuilder *dpb = nullptr;
            try {
                dpb = util()->getXpbBuilder(st(), IXpbBuilder::DPB, nullptr, 0);
                if (!user8.isEmpty())
                    dpb->insertString(st(), isc_dpb_user_name, user8.constData());
                if (!pass8.isEmpty())
                    dpb->insertString(st(), isc_dpb_password, pass8.constData());
                dpb->insertString(st(), isc_dpb_lc_ctype, "UTF8");
                dpb->insertInt(st(), isc_dpb_connect_timeout, std::max(1, (timeoutMs + 999) / 1000));
                dpb->insertInt(st(), isc_dpb_sql_dialect, 3);
                IProvider *prov = master()->getDispatcher();
                try {
                    att = prov->attachDatabase(st(), attach8.constData(), dpb->getBufferLength(st()),
                                               dpb->getBuffer(st()));
                } catch (...) {
                    prov->release();
                    throw;
                }
                prov->release();
            } catch (const FbException &e) {
                error = formatStatus(e.getStatus());
                gds = firstGds(e.getStatus());
            }
            if (dpb)
                dpb->dispose();
        }
        std::lock_guard<std::mutex> lock(sh->m);
        if (sh->abandoned) {
            if (att) {
                Status st;
                try { att->detach(st()); } catch (...) { att->release(); }
            }
            return;
        }
        sh->att = att;
        sh->error = error;
        sh->gds = gds;
        sh->done = true;
        sh->cv.notify_all();
    });
    // The probe bounds the TCP connect and isc_dpb_connect_timeout the
    // handshake; a name lookup that hangs is bounded here.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * qint64(timeoutMs) + 2000);
    bool abandoned = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(sh->m);
            if (sh->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return sh->done; }))
                break;
            if (std::chrono::steady_clock::now() > giveUp) {
                sh->abandoned = true;
                abandoned = true;
                break;
            }
        }
        if (d->pump) {
            try {
                d->pump();
            } catch (...) {
            }
        }
    }
    if (auto hook = g_attachHook.load())
        hook();
    if (abandoned) {
        worker.detach();
        throw Error(target.remote
                        ? netError(target.host, QStringLiteral("Failed to establish a connection.\n-Connection timed out (%1 ms)").arg(timeoutMs))
                        : QStringLiteral("Connection to %1 timed out (%2 ms)").arg(attach).arg(timeoutMs));
    }
    worker.join();
    if (!sh->att) {
        QString msg = sh->error;
        if (d->password.size() >= 3)   // Firebird never echoes it; belt and braces
            msg.replace(d->password, QStringLiteral("********"));
        throw Error(msg, sh->gds);
    }
    {
        std::lock_guard<std::mutex> lock(d->attMx);
        d->att = sh->att;
        d->stalled = false;
    }
    d->explicitTx = false;
    if (afterConnect)
        afterConnect();
}

void Connection::disconnect()
{
    if (!d->att)
        return;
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

void Connection::startTransaction()
{
    d->ensureConnected();
    if (d->explicitTx)
        throw Error(QStringLiteral("A unit of work is already running on this connection"));
    d->transaction();
    d->explicitTx = true;
}

bool Connection::inTransaction() const { return d->explicitTx; }

void Connection::commitTransaction()
{
    d->ensureConnected();
    d->commitNow();
}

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
    try {
        d->tra->commitRetaining(st());
    } catch (const FbException &e) {
        d->raise(e);
    }
    d->explicitTx = false;
}

void Connection::rollback()
{
    if (!d->att) {
        d->explicitTx = false;
        return;
    }
    d->rollbackNow();
}

static void execPlain(Connection::Impl *d, const QString &sql)
{
    ITransaction *t = d->transaction();
    Status st;
    CallGuard guard(d);
    try {
        const QByteArray text = sql.toUtf8();
        d->att->execute(st(), t, 0, text.constData(), SQL_DIALECT_V6, nullptr, nullptr, nullptr, nullptr);
    } catch (const FbException &e) {
        d->raise(e);
    }
}

void Connection::savepoint(const QString &name)
{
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

// ------------------------------------------------------------ named parameters

ParsedSql parseSql(const QString &text)
{
    ParsedSql p;
    QString &out = p.converted;
    out.reserve(text.size());
    const int n = text.size();
    auto isStart = [](QChar c) { return c.isLetter() || c == QLatin1Char('_'); };
    auto isPart = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); };
    // In an EXECUTE BLOCK only its input list takes parameters; ":NAME" in
    // the body is one of the block's own variables and goes to the server as
    // written.
    int fimParametros = n;
    static const QRegularExpression bloco(QStringLiteral("^\\s*EXECUTE\\s+BLOCK\\s*(\\()?"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = bloco.match(text);
    if (m.hasMatch()) {
        fimParametros = m.capturedEnd(0);
        if (m.capturedLength(1) > 0) {
            int nivel = 1;
            while (fimParametros < n && nivel > 0) {
                const QChar c = text.at(fimParametros++);
                if (c == QLatin1Char('('))
                    ++nivel;
                else if (c == QLatin1Char(')'))
                    --nivel;
            }
        }
    }
    for (int i = 0; i < n;) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            int j = i + 1;
            while (j < n) {
                if (text.at(j) == c) {
                    if (j + 1 < n && text.at(j + 1) == c) { j += 2; continue; }
                    break;
                }
                ++j;
            }
            j = std::min(j + 1, n);
            out += text.mid(i, j - i);
            i = j;
            continue;
        }
        if (c == QLatin1Char('-') && i + 1 < n && text.at(i + 1) == QLatin1Char('-')) {
            int j = text.indexOf(QLatin1Char('\n'), i);
            if (j < 0) j = n;
            out += text.mid(i, j - i);
            i = j;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && text.at(i + 1) == QLatin1Char('*')) {
            int j = text.indexOf(QLatin1String("*/"), i + 2);
            j = j < 0 ? n : j + 2;
            out += text.mid(i, j - i);
            i = j;
            continue;
        }
        if (c == QLatin1Char(':') && i + 1 < n && isStart(text.at(i + 1)) && i < fimParametros) {
            int j = i + 1;
            while (j < n && isPart(text.at(j)))
                ++j;
            const QString name = text.mid(i + 1, j - i - 1).toUpper();
            int idx = int(p.names.indexOf(name));
            if (idx < 0) {
                idx = int(p.names.size());
                p.names << name;
            }
            p.markerName.push_back(idx);
            p.spans.emplace_back(i, j - i);
            out += QLatin1Char('?');
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return p;
}

} // namespace db
