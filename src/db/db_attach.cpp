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
#include <memory>
#include <mutex>
#include <thread>

using namespace Firebird;
using namespace db::detail;

namespace db {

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
    return QStringLiteral("Não foi possível completar a conexão de rede com o computador \"%1\".\n-%2").arg(host, detail);
}

struct ProbeResult {
    enum Kind { Connected, Refused, NotFound, TimedOut, Failed } kind = TimedOut;
    QString sysError;   // the system's words for Failed
};

// Bounded TCP connect to the server's port.
ProbeResult probe(const Target &t, int timeoutMs)
{
    QByteArray port = t.port.toLatin1();
    bool numeric = !port.isEmpty();
    for (char c : port)
        numeric = numeric && c >= '0' && c <= '9';
    if (!numeric) {
        const int byName = plataforma::portaDoServico(port.toStdString());
        port = byName > 0 ? QByteArray::number(byName) : QByteArray("3050");
    }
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

bool isReservedInvalidName(const QString &host)
{
    QString h = host.toLower();
    while (h.endsWith(QLatin1Char('.')))
        h.chop(1);
    return h == QLatin1String("invalid") || h.endsWith(QLatin1String(".invalid"));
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
        if (std::find(watched.begin(), watched.end(), c) == watched.end())
            watched.push_back(c);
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
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard<std::mutex> lock(m);
            const int64_t now = nowMs();
            for (ConnectionImpl *c : watched) {
                const int stallMs = c->stallMs.load();
                if (stallMs <= 0 || c->inCall.load() <= 0 || c->stalled.load())
                    continue;
                if (now - c->callSince.load() < stallMs)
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
        Handle<IAttachment> att;
        QString error;
        long gds = 0;
    };
    auto sh = std::make_shared<Shared>();
    std::thread worker([sh, target, timeoutMs, attach8, user8, pass8]() {
        Handle<IAttachment> att;
        QString error;
        long gds = 0;
        if (target.remote)
            error = probeForAttach(target, timeoutMs);
        if (error.isEmpty()) {
            Status st;
            Handle<IXpbBuilder> dpb;
            try {
                dpb.reset(util()->getXpbBuilder(st(), IXpbBuilder::DPB, nullptr, 0));
                if (!user8.isEmpty())
                    dpb->insertString(st(), isc_dpb_user_name, user8.constData());
                if (!pass8.isEmpty())
                    dpb->insertString(st(), isc_dpb_password, pass8.constData());
                dpb->insertString(st(), isc_dpb_lc_ctype, "UTF8");
                dpb->insertInt(st(), isc_dpb_connect_timeout, std::max(1, (timeoutMs + 999) / 1000));
                dpb->insertInt(st(), isc_dpb_sql_dialect, 3);
                Handle<IProvider> prov(master()->getDispatcher());
                att.reset(prov->attachDatabase(st(), attach8.constData(), dpb->getBufferLength(st()),
                                               dpb->getBuffer(st())));
            } catch (const FbException &e) {
                error = formatStatus(e.getStatus());
                gds = firstGds(e.getStatus());
            }
        }
        std::lock_guard<std::mutex> lock(sh->m);
        if (sh->abandoned) {
            att.close();
            return;
        }
        sh->att = std::move(att);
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
        Error e(target.remote
                    ? netError(target.host, QStringLiteral("Não foi possível estabelecer a conexão.\n-Sem resposta em %1 ms").arg(timeoutMs))
                    : QStringLiteral("A conexão com %1 não respondeu em %2 ms").arg(attach).arg(timeoutMs));
        e.setBanco(attach);
        throw e;
    }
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
        std::lock_guard<std::mutex> lock(d->attMx);
        d->att = std::move(sh->att);
        d->stalled = false;
    }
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
    std::shared_ptr<Shared> sh = std::make_shared<Shared>();
    std::vector<int> slot;                  // database -> target, -1 for a local one
    std::vector<Target> targets;
    std::chrono::steady_clock::time_point giveUp;
    int timeoutMs = 0;
};

ServerProbe::ServerProbe(const QStringList &databases, int timeoutMs) : d(std::make_unique<Impl>())
{
    d->timeoutMs = std::max(0, timeoutMs);
    d->giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(d->timeoutMs + 1000);
    QStringList keys;
    for (const QString &database : databases) {
        const Target t = targetOf(database);
        if (!t.remote) {
            d->slot.push_back(-1);
            continue;
        }
        const QString key = t.host.toLower() + QLatin1Char('/') + t.port;
        int i = int(keys.indexOf(key));
        if (i < 0) {
            i = int(keys.size());
            keys << key;
            d->targets.push_back(t);
        }
        d->slot.push_back(i);
    }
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
