// Attaching of the database access layer: a TCP connect bounded by the
// connect time-out before the client library attaches, and the stall
// watchdog that gives up a server call with no answer.
#include "db/db_internal.h"
#include "platform/erro.h"
#include "platform/sonda.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

using namespace Firebird;
using namespace db::detail;

namespace db {

namespace {

// Where a database string points. remote stays false for anything read as a local path, and
// connect() and ServerProbe then skip the TCP probe for it. The port may be a service name as well
// as digits; probe() resolves it.
struct Target {
    bool remote = false;
    QString host;       // as written (for messages)
    QString port = QStringLiteral("3050");
};

// Host part of an attach string ("host:path", "host/port:path"); none for a
// local path ("/x/y.fdb", "C:\x\y.fdb").
Target targetOf(const QString &attach)
{
    // Returning t before remote is set is how each unparsable or local form is reported, so a
    // caller must test remote before using host or port.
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
    // A bracketed IPv6 address has colons of its own, so the colon that ends the host part is
    // looked for only after the closing bracket. "[::1]/3051:/x.fdb" gives the host part
    // "[::1]/3051".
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
        // "C:\x.fdb" leaves the one-character host part "C", which is taken for a drive. It
        // follows that a server with a one-letter name is read as local in this form.
        if (hostPart.size() <= 1)   // drive letter
            return t;
    }
    // "srv/3051" is split into host "srv" and port "3051"; without a slash the default 3050 stays.
    // The port is cut off first, so that the brackets of an IPv6 host are then at both ends and
    // can be removed.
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

// Builds the text in the layout of a Firebird status message: the main line, then each detail on a
// line of its own that starts with "-". That is why the callers put "\n-" inside the detail when
// they have two of them.
QString netError(const QString &host, const QString &detail)
{
    return QStringLiteral("Não foi possível completar a conexão de rede com o computador \"%1\".\n-%2").arg(host, detail);
}

// Outcome of one TCP probe. The kind starts as TimedOut, so an entry that no thread has filled in
// yet reads as no answer.
struct ProbeResult {
    enum Kind { Connected, Refused, NotFound, TimedOut, Failed } kind = TimedOut;
    QString sysError;   // the system's words for Failed
};

// Bounded TCP connect to the server's port.
ProbeResult probe(const Target &t, int timeoutMs)
{
    // Only a port made wholly of digits is used as it stands. Other text, or an empty port, is
    // looked up as a service name, and 3050 is used when the lookup gives no positive number.
    QByteArray port = t.port.toLatin1();
    bool numeric = !port.isEmpty();
    for (char c : port)
        numeric = numeric && c >= '0' && c <= '9';
    if (!numeric) {
        const int byName = plataforma::portaDoServico(port.toStdString());
        port = byName > 0 ? QByteArray::number(byName) : QByteArray("3050");
    }
    // Reserved names are answered here without a name lookup, so the result is immediate and does
    // not depend on how the network's resolver treats them.
    if (isReservedInvalidName(t.host))
        return {ProbeResult::NotFound, {}};
    const plataforma::RespostaSonda r = plataforma::sondaTcp(t.host.toUtf8().toStdString(), port.toStdString(), timeoutMs);
    switch (r.tipo) {
    case plataforma::RespostaSonda::Conectou: return {ProbeResult::Connected, {}};
    case plataforma::RespostaSonda::Recusou: return {ProbeResult::Refused, {}};
    case plataforma::RespostaSonda::NaoAchou: return {ProbeResult::NotFound, {}};
    case plataforma::RespostaSonda::Esgotou: break;
    case plataforma::RespostaSonda::Falhou:
        return {ProbeResult::Failed, QString::fromLocal8Bit(plataforma::descreveErro(r.erro))};
    }
    return {ProbeResult::TimedOut, {}};
}

// Empty when the attach may go ahead (connected, or refused: the client
// reports that itself), else Firebird-style error text.
QString probeForAttach(const Target &t, int timeoutMs)
{
    // Refused counts as a go-ahead because the server's machine did answer: the attach that
    // follows will fail quickly and with the client library's own error. The other outcomes stop
    // connect() before the library is called.
    const ProbeResult r = probe(t, timeoutMs);
    switch (r.kind) {
    case ProbeResult::Connected:
    case ProbeResult::Refused:
        return QString();
    case ProbeResult::NotFound:
        return netError(t.host, QStringLiteral("O computador não foi encontrado.\n-O nome não consta do arquivo hosts nem do serviço de nomes (DNS)."));
    case ProbeResult::TimedOut:
        break;
    case ProbeResult::Failed:
        return netError(t.host, QStringLiteral("Não foi possível estabelecer a conexão.\n-") + r.sysError);
    }
    return netError(t.host, QStringLiteral("Não foi possível estabelecer a conexão.\n-Sem resposta em %1 ms").arg(timeoutMs));
}

} // namespace

// True for "invalid" and for names under it, whatever the case or the trailing dots: "DB.Invalid."
// becomes "db.invalid" and matches, while "myinvalid" does not, since the dot is part of the
// suffix compared.
bool isReservedInvalidName(const QString &host)
{
    QString h = host.toLower();
    while (h.endsWith(QLatin1Char('.')))
        h.chop(1);
    return h == QLatin1String("invalid") || h.endsWith(QLatin1String(".invalid"));
}

// ------------------------------------------------------------ stall watchdog

namespace {

// Taken from the steady clock, so a change of the system's time neither triggers nor delays a
// stall. The values are only good for differences between each other.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Connections with a stall time-out, looked at by one thread for the process.
struct Watchdog {
    // Guards watched and running. The loop holds it for a whole pass, so once remove() returns the
    // thread no longer touches that connection, and the connection may then be destroyed.
    std::mutex m;
    std::vector<ConnectionImpl *> watched;
    bool running = false;

    static Watchdog &instance()
    {
        static Watchdog *w = new Watchdog;   // never destroyed: its thread lives to the end
        return *w;
    }

    void add(ConnectionImpl *c)
    {
        std::lock_guard<std::mutex> lock(m);
        // Adding a connection twice keeps one entry, which remove() relies on no more than it
        // must: it erases whatever matches and does nothing for an unknown pointer.
        if (std::find(watched.begin(), watched.end(), c) == watched.end())
            watched.push_back(c);
        // The thread is started by the first add() and then keeps running even when the list
        // becomes empty, so running is never set back.
        if (!running) {
            running = true;
            std::thread([this] { loop(); }).detach();
        }
    }

    void remove(ConnectionImpl *c)
    {
        std::lock_guard<std::mutex> lock(m);
        watched.erase(std::remove(watched.begin(), watched.end(), c), watched.end());
    }

    void loop()
    {
        for (;;) {
            // Sleeps before taking the lock, so add() and remove() can get in between passes. The
            // 100 ms step is also the precision: with a time-out of 3000 ms a silent call is given
            // up at about 3000 to 3100 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard<std::mutex> lock(m);
            const int64_t now = nowMs();
            for (ConnectionImpl *c : watched) {
                const int stallMs = c->stallMs.load();
                // Passed over are connections with the time-out turned off, those with no server
                // call in progress, and those already given up, which stay so until connect()
                // clears stalled.
                if (stallMs <= 0 || c->inCall.load() <= 0 || c->stalled.load())
                    continue;
                if (now - c->callSince.load() < stallMs)
                    continue;
                // The attachment may only be used under attMx, the lock connect() holds when it
                // stores one. The order is m first, then attMx; code that takes both the other way
                // round could deadlock. The call may have ended while this lock was awaited, so
                // the state is looked at again.
                std::lock_guard<std::mutex> attLock(c->attMx);
                if (!c->att || c->inCall.load() <= 0)
                    continue;
                // Set before the cancel, so that the thread whose call then fails already finds
                // the flag raised and can tell a stall from another network error.
                c->stalled = true;
                // Closes the client's side of the connection: the call in
                // progress returns with a network error.
                Status st;
                // An exception that left this detached thread would end the process, so a failed
                // cancel is dropped. The flag stays set and the cancel is not repeated on the next
                // pass.
                try {
                    c->att->cancelOperation(st(), fb_cancel_abort);
                } catch (...) {
                }
            }
        }
    }
};

} // namespace

// Marks a server call as in progress for as long as the guard lives. The time is stored before the
// count goes up, so the watchdog cannot pair a new call with an old start time. Guards may nest:
// inCall is a count, and an inner guard restarts the clock for the outer one too. A null
// connection makes the guard do nothing.
CallGuard::CallGuard(ConnectionImpl *cn) : c(cn)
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

// Registers or unregisters the connection only when the state changes. Turning it off waits for a
// watchdog pass in progress, because remove() needs the same lock.
void detail::StallWatch::set(bool on)
{
    if (on == m_on)
        return;
    if (on)
        Watchdog::instance().add(m_c);
    else
        Watchdog::instance().remove(m_c);
    m_on = on;
}

int detail::stallWatchedCount()
{
    Watchdog &w = Watchdog::instance();
    std::lock_guard<std::mutex> lock(w.m);
    return int(w.watched.size());
}

// ------------------------------------------------------------------ connect

static std::atomic<void (*)()> g_attachHook{nullptr};
// The pointer is atomic, so it may be set while another thread is in connect(); null turns the
// hook off.
void setAttachHook(void (*hook)()) { g_attachHook = hook; }

namespace {

// One attach with the given connection character set. Failures come out as FbException, which the
// worker in connect() turns into text and an error code.
Handle<IAttachment> attachAs(const QByteArray &attach8, const QByteArray &user8, const QByteArray &pass8,
                             int timeoutMs, const char *charSet)
{
    Status st;
    Handle<IXpbBuilder> dpb(util()->getXpbBuilder(st(), IXpbBuilder::DPB, nullptr, 0));
    // An empty user or password is left out of the parameter block altogether instead of being
    // sent as an empty string.
    if (!user8.isEmpty())
        dpb->insertString(st(), isc_dpb_user_name, user8.constData());
    if (!pass8.isEmpty())
        dpb->insertString(st(), isc_dpb_password, pass8.constData());
    dpb->insertString(st(), isc_dpb_lc_ctype, charSet);
    // The parameter is in whole seconds, so the milliseconds are rounded up and kept at 1 or more:
    // 1500 gives 2, and 0 gives 1.
    dpb->insertInt(st(), isc_dpb_connect_timeout, std::max(1, (timeoutMs + 999) / 1000));
    dpb->insertInt(st(), isc_dpb_sql_dialect, 3);
    Handle<IProvider> prov(master()->getDispatcher());
    return Handle<IAttachment>(prov->attachDatabase(st(), attach8.constData(), dpb->getBufferLength(st()),
                                                    dpb->getBuffer(st())));
}

// The database's default character set (RDB$DATABASE), "NONE" when it has none.
QString databaseCharSet(IAttachment *att)
{
    Status st;
    // A read-only, read committed transaction is enough for the single row wanted and leaves
    // nothing to undo.
    Handle<IXpbBuilder> tpb(util()->getXpbBuilder(st(), IXpbBuilder::TPB, nullptr, 0));
    tpb->insertTag(st(), isc_tpb_read);
    tpb->insertTag(st(), isc_tpb_read_committed);
    tpb->insertTag(st(), isc_tpb_rec_version);
    Handle<ITransaction> tra(att->startTransaction(st(), tpb->getBufferLength(st()), tpb->getBuffer(st())));
    Handle<IMetadataBuilder> b(master()->getMetadataBuilder(st(), 1));
    // The output message is described by hand, with one VARCHAR of up to 124 bytes. The added 1 is
    // Firebird's mark for a column that may be null.
    b->setType(st(), 0, SQL_VARYING + 1);
    b->setLength(st(), 0, 31 * 4);
    b->setCharSet(st(), 0, 4);
    Handle<IMessageMetadata> out(b->getMetadata(st()));
    std::vector<unsigned char> buf(out->getMessageLength(st()), 0);
    att->execute(st(), tra.get(), 0, "SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE", SQL_DIALECT_V6,
                 nullptr, nullptr, out.get(), buf.data());
    tra->commit(st());
    // A successful commit already releases the transaction interface, so the handle must let go of
    // it without releasing it a second time. If the commit throws, this line is not reached and
    // the handle still owns it.
    tra.forget();
    QString cs;
    // The null indicator is a 16-bit value, and anything but zero means null. A VARCHAR in a
    // message is a 2-byte length followed by that many bytes, with no terminator, hence the copy
    // of the length and the offset of 2.
    if (!*reinterpret_cast<const int16_t *>(buf.data() + out->getNullOffset(st(), 0))) {
        uint16_t len;
        memcpy(&len, buf.data() + out->getOffset(st(), 0), 2);
        cs = QString::fromUtf8(reinterpret_cast<const char *>(buf.data() + out->getOffset(st(), 0) + 2), len).trimmed();
    }
    return cs.isEmpty() ? QStringLiteral("NONE") : cs.toUpper();
}

// Whether a database was last found to be of character set NONE, by attach
// string: its next attach speaks NONE at once instead of attaching twice.
std::mutex g_rawMx;
// Guarded by g_rawMx and shared by all connections of the process. A database not listed is first
// tried as UTF8.
QHash<QByteArray, bool> g_raw;

// Attaches speaking the database's own character set where that is NONE
// (its text is the store's bytes, whatever the expression) and UTF8
// otherwise; the set is found at the first attach and remembered.
Handle<IAttachment> attachInItsCharSet(const QByteArray &attach8, const QByteArray &user8, const QByteArray &pass8,
                                       int timeoutMs, bool &raw, QString &charSet)
{
    {
        // The lock covers only the lookup. Holding it during the attach would make each other
        // connection wait for a slow server.
        std::lock_guard<std::mutex> lock(g_rawMx);
        raw = g_raw.value(attach8, false);
    }
    Handle<IAttachment> att = attachAs(attach8, user8, pass8, timeoutMs, raw ? "NONE" : "UTF8");
    try {
        charSet = databaseCharSet(att.get());
    } catch (const FbException &) {
        // The attachment is closed here before the error goes on, so a failed query leaves no
        // connection open on the server.
        att.close();
        throw;
    }
    const bool none = charSet == QLatin1String("NONE");
    // The guess was wrong in either direction. For a NONE database met for the first time, raw is
    // false and none is true: the UTF8 attachment is closed, a second one is made with NONE, and
    // the answer is stored so that the next connect needs one attach. It is stored only after the
    // second attach has succeeded.
    if (none != raw) {
        att.close();
        raw = none;
        att = attachAs(attach8, user8, pass8, timeoutMs, raw ? "NONE" : "UTF8");
        std::lock_guard<std::mutex> lock(g_rawMx);
        g_raw.insert(attach8, raw);
    }
    return att;
}

} // namespace

// The statement text in the bytes the attachment expects: UTF-8 normally, or the code page's bytes
// when the connection speaks NONE. Text the page cannot represent is reported as an error instead
// of being sent altered.
QByteArray Connection::Impl::sqlBytes(const QString &sql) const
{
    if (!rawText)
        return sql.toUtf8();
    std::string bytes;
    if (!page->encode(sql.toStdString(), bytes))
        throwUntransliterable(*page);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// A blank name selects windows-1252. An unknown name is not reported here: the page is then null,
// and connect() refuses to go on. The name is kept for that message.
void Connection::setCodePage(const QString &name)
{
    d->codePageName = name.trimmed().isEmpty() ? QStringLiteral("windows-1252") : name.trimmed();
    d->page = detail::codePage(d->codePageName);
}

QString Connection::codePage() const { return d->codePageName; }

// Tested against the attachment because dbCharSet is only written by connect() and could otherwise
// show the set of an earlier attachment.
QString Connection::characterSet() const { return d->att ? d->dbCharSet : QString(); }

void Connection::connect()
{
    // Calling it while attached changes nothing and does not run the hooks.
    if (d->att)
        return;
    const QString attach = d->attachString();
    if (!d->page) {
        Error e(QStringLiteral("A página de código \"%1\", dada para o texto das colunas de conjunto de caracteres NONE, "
                               "não existe ou não tem um byte por caractere (SINCRONIZADOR_CODE_PAGE); nada foi lido nem "
                               "gravado em %2.")
                    .arg(d->codePageName, attach));
        e.setBanco(attach);
        throw e;
    }
    const Target target = targetOf(attach);
    const int timeoutMs = d->timeoutMs;
    const QByteArray attach8 = attach.toUtf8();
    const QByteArray user8 = d->user.toUtf8();
    const QByteArray pass8 = d->password.toUtf8();

    // The meeting point of caller and worker. Both hold it through a shared_ptr, so it outlives
    // whichever leaves first. Under m exactly one of done and abandoned becomes true, and that
    // decides who owns the attachment.
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool abandoned = false;     // the caller gave up waiting
        Handle<IAttachment> att;
        bool raw = false;
        QString charSet;
        QString error;
        long gds = 0;
    };
    auto sh = std::make_shared<Shared>();
    // Everything is captured by value and the connection object is not touched, because the worker
    // may still be running after connect() has thrown.
    std::thread worker([sh, target, timeoutMs, attach8, user8, pass8]() {
        Handle<IAttachment> att;
        QString error;
        long gds = 0;
        if (target.remote)
            error = probeForAttach(target, timeoutMs);
        bool raw = false;
        QString charSet;
        if (error.isEmpty()) {
            try {
                att = attachInItsCharSet(attach8, user8, pass8, timeoutMs, raw, charSet);
            } catch (const FbException &e) {
                error = formatStatus(e.getStatus());
                gds = firstGds(e.getStatus());
            }
        }
        // Taken only after the slow work, so the caller can keep polling. If the caller has given
        // up, nobody will collect the attachment and the worker closes it itself.
        std::lock_guard<std::mutex> lock(sh->m);
        if (sh->abandoned) {
            att.close();
            return;
        }
        sh->att = std::move(att);
        sh->raw = raw;
        sh->charSet = charSet;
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
            // Waits in slices of 20 ms so that pump gets its turn. A finished worker is noticed
            // before the deadline is looked at, so a result that arrives just in time is still
            // used.
            if (sh->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return sh->done; }))
                break;
            if (std::chrono::steady_clock::now() > giveUp) {
                sh->abandoned = true;
                abandoned = true;
                break;
            }
        }
        // Called with the lock released, so the worker can deliver meanwhile. Its exceptions are
        // dropped: one leaving this function would destroy a thread that is still joinable, which
        // ends the process.
        if (d->pump) {
            try {
                d->pump();
            } catch (...) {
            }
        }
    }
    // Runs in the caller's thread once the wait is over, whether the attach succeeded, failed or
    // was abandoned.
    if (auto hook = g_attachHook.load())
        hook();
    if (abandoned) {
        worker.detach();
        Error e(target.remote
                    ? netError(target.host, QStringLiteral("Não foi possível estabelecer a conexão.\n-Sem resposta em %1 ms").arg(timeoutMs))
                    : QStringLiteral("A conexão com %1 não respondeu em %2 ms").arg(attach).arg(timeoutMs));
        e.setBanco(attach);
        throw e;
    }
    // The worker has already set done, so this join is short, and after it the shared fields can
    // be read without the lock.
    worker.join();
    if (!sh->att) {
        QString msg = sh->error;
        if (d->password.size() >= 3)   // Firebird never echoes it; belt and braces
            msg.replace(d->password, QStringLiteral("********"));
        Error e(msg, sh->gds);
        e.setBanco(attach);   // the database it tried
        throw e;
    }
    {
        // The watchdog reads att under this lock. Clearing stalled in the same step makes it watch
        // the new attachment again.
        std::lock_guard<std::mutex> lock(d->attMx);
        d->att = std::move(sh->att);
        d->stalled = false;
    }
    // These describe the new attachment and must be set before afterConnect, whose statements may
    // depend on them: sqlBytes() chooses its encoding by rawText.
    d->rawText = sh->raw;
    d->dbCharSet = sh->charSet;
    d->explicitTx = false;
    if (afterConnect)
        afterConnect();
}

// ------------------------------------------------------------ server probe

struct ServerProbe::Impl {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        std::vector<ProbeResult> results;   // one per distinct target
        std::vector<bool> done;
        int pending = 0;
    };
    // Shared with the probe threads, so they can still write their result after the ServerProbe is
    // gone.
    std::shared_ptr<Shared> sh = std::make_shared<Shared>();
    std::vector<int> slot;                  // database -> target, -1 for a local one
    std::vector<Target> targets;
    std::chrono::steady_clock::time_point giveUp;
    int timeoutMs = 0;
};

ServerProbe::ServerProbe(const QStringList &databases, int timeoutMs) : d(std::make_unique<Impl>())
{
    d->timeoutMs = std::max(0, timeoutMs);
    // The deadline counts from construction, not from wait(), so time the caller spends in between
    // is part of it. The extra second lets probes that use their full time-out still report.
    d->giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(d->timeoutMs + 1000);
    QStringList keys;
    for (const QString &database : databases) {
        const Target t = targetOf(database);
        if (!t.remote) {
            d->slot.push_back(-1);
            continue;
        }
        // Databases on the same server share one probe. "srv:/a.fdb", "/b.fdb" and
        // "SRV/3050:/c.fdb" give the slots 0, -1 and 0 with a single target, as both remote ones
        // have the key "srv/3050".
        const QString key = t.host.toLower() + QLatin1Char('/') + t.port;
        int i = int(keys.indexOf(key));
        if (i < 0) {
            i = int(keys.size());
            keys << key;
            d->targets.push_back(t);
        }
        d->slot.push_back(i);
    }
    // Sized before the first thread starts: the threads write by index, and the vectors must not
    // be resized under them.
    d->sh->results.resize(d->targets.size());
    d->sh->done.assign(d->targets.size(), false);
    d->sh->pending = int(d->targets.size());
    for (size_t i = 0; i < d->targets.size(); ++i) {
        // Detached: a name lookup that hangs past the wait is left behind.
        std::thread([sh = d->sh, t = d->targets[i], i, ms = d->timeoutMs] {
            const ProbeResult r = probe(t, ms);
            std::lock_guard<std::mutex> lock(sh->m);
            sh->results[i] = r;
            sh->done[i] = true;
            --sh->pending;
            sh->cv.notify_all();
        }).detach();
    }
}

ServerProbe::~ServerProbe() = default;

// Returns one answer per database, in the order given to the constructor. With only local
// databases pending is 0 and it returns at once.
std::vector<ServerAnswer> ServerProbe::wait(const std::function<void()> &pump)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(d->sh->m);
            if (d->sh->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return d->sh->pending == 0; }))
                break;
            if (std::chrono::steady_clock::now() > d->giveUp)
                break;
        }
        if (pump)
            pump();
    }
    // Taken again because after a time-out some probes may still be writing. Those not done are
    // reported as NoAnswer, and whatever they find later does not change the answers returned.
    std::lock_guard<std::mutex> lock(d->sh->m);
    std::vector<ServerAnswer> answers;
    for (int i : d->slot) {
        ServerAnswer a;
        if (i < 0) {
            a.kind = ServerAnswer::Local;
            answers.push_back(a);
            continue;
        }
        const Target &t = d->targets[size_t(i)];
        // A host that contains a colon is an IPv6 address, and the brackets keep it apart from the
        // port: "::1" and "3050" give "[::1]:3050".
        a.address = (t.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + t.host + QLatin1Char(']') : t.host)
                    + QLatin1Char(':') + t.port;
        const ProbeResult &r = d->sh->results[size_t(i)];
        if (!d->sh->done[size_t(i)]) {
            a.kind = ServerAnswer::NoAnswer;
        } else {
            switch (r.kind) {
            case ProbeResult::Connected: a.kind = ServerAnswer::Answers; break;
            case ProbeResult::Refused: a.kind = ServerAnswer::Refused; break;
            case ProbeResult::NotFound: a.kind = ServerAnswer::NotFound; break;
            case ProbeResult::TimedOut: a.kind = ServerAnswer::NoAnswer; break;
            case ProbeResult::Failed: a.kind = ServerAnswer::Failed; break;
            }
            a.detail = r.sysError;
        }
        answers.push_back(a);
    }
    return answers;
}

} // namespace db
