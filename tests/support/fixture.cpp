/*
 * Gives tests throwaway Firebird databases, a root folder with its files, and a way to run the
 * built program and collect its output. A database starts as a template, created empty through the
 * client library and filled by isql-fb, which is cached under a hash of its schema and copied for
 * each request. Statements and queries mostly use a short session of their own, and their errors
 * are recorded in the running test instead of thrown. The run folder is created on first use and
 * shared by the process; raiz() switches the current root, which file helpers and started programs
 * then use.
 */
#include "support/fixture.h"

#include "db/db.h"

#include <firebird/Interface.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QProcess>
#include <QTemporaryFile>
#include <QtTest/QTest>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#ifndef SINC_SOURCE_DIR
// Used when the build does not define the path; files are then looked up from the working
// directory.
#define SINC_SOURCE_DIR "."
#endif
#ifndef SINC_BINARY_DIR
#define SINC_BINARY_DIR "."
#endif

namespace teste {

// Records a failure of the rig in the running test (or on stderr outside a test).
void falha(const QString &mensagem)
{
    // Kept in a variable because the calls below take a plain pointer into it.
    const QByteArray m = mensagem.toUtf8();
    // qFail() records the failure but does not leave the test function, so callers carry on and
    // must return something harmless, such as an empty value. The location reported is this one,
    // not the test's, which is why the messages carry the SQL or path involved.
    if (QTest::currentTestFunction())
        QTest::qFail(m.constData(), __FILE__, __LINE__);
    else
        qCritical("%s", m.constData());
}

namespace {

// Tests write their change files and apply them at once: a file counts as
// complete as soon as its text ends with a line break (the tests of the
// settling time set it back). The programs they run inherit it.
[[maybe_unused]] const bool kArquivosParadosJa = qputenv("SINCRONIZADOR_ARQUIVO_PARADO_MS", "0");

// ---- run folder --------------------------------------------------------------

struct PastaExecucao {
    QString caminho;
    PastaExecucao()
    {
        // Before the new folder exists, so the sweep has only older ones to look at.
        limpaAbandonadas();
        // The process id in the name is what a later sweep uses to tell whether the owner still
        // runs. mkdtemp needs the six X at the very end.
        QByteArray modelo = QByteArray("/tmp/sinc-teste-") + QByteArray::number(qint64(::getpid()))
            + QByteArray("-XXXXXX");
        // mkdtemp replaces the X in place, so modelo holds the real name afterwards. The folder
        // starts with mode 0700 and is widened next, because the database server works in it under
        // its own user.
        if (!mkdtemp(modelo.data()))
            qFatal("cannot create the test run folder under /tmp");
        ::chmod(modelo.constData(), 0777);
        caminho = QString::fromLocal8Bit(modelo);
    }
    // Folders left by test processes that died without cleaning up
    // (/tmp/sinc-teste-<pid>-*, that process no longer running).
    static void limpaAbandonadas()
    {
        // The second hyphen in the pattern leaves out the template cache, sinc-teste-modelos,
        // which has to survive between runs.
        const QStringList nomes = QDir(QStringLiteral("/tmp"))
            .entryList({QStringLiteral("sinc-teste-*-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &nome : nomes) {
            bool ok = false;
            // Sections count from 0: sinc-teste-4321-Ab3xYz gives sinc, teste, 4321 and the random
            // part, so section 2 is the process id.
            const qint64 pid = nome.section(QLatin1Char('-'), 2, 2).toLongLong(&ok);
            // kill() gives 0 and negative numbers the meaning of process groups, so they must not
            // reach it.
            if (!ok || pid <= 0 || pid == qint64(::getpid()))
                continue;
            // Signal 0 sends nothing and only asks whether the process exists. An EPERM answer
            // means it lives under another user, so only ESRCH allows the removal. A process id
            // that was given out again just keeps its old folder for longer.
            if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                QDir(QStringLiteral("/tmp/") + nome).removeRecursively();
        }
    }
    ~PastaExecucao()
    {
        if (qEnvironmentVariableIsSet("SINC_KEEP_TEST_DIR")) {
            fprintf(stderr, "test run folder kept: %s\n", qPrintable(caminho));
            return;
        }
        QDir(caminho).removeRecursively();
    }
};

PastaExecucao &pasta()
{
    // Created by the first caller and destroyed at normal exit. A process that aborts skips the
    // destructor, and its folder is left for the sweep of a later run.
    static PastaExecucao p;
    return p;
}

// ---- direct client access (independent of our own layer) ---------------------

using namespace Firebird;

IMaster *mestre() { return fb_get_master_interface(); }

QString textoErro(const IStatus *st)
{
    char buf[2048];
    // The cast is needed because formatStatus() takes a non-const pointer.
    mestre()->getUtilInterface()->formatStatus(buf, sizeof buf, const_cast<IStatus *>(st));
    return QString::fromUtf8(buf);
}

// One attachment with one transaction; everything released by the destructor.
class Sessao {
public:
    // The connection character set decides how text travels: with UTF8 the server converts to and
    // from the column's own set, with NONE the bytes pass as they are. Calls through m_st throw
    // FbException on error.
    explicit Sessao(const QString &banco, const char *charset = "UTF8")
        : m_status(mestre()->getStatus()), m_st(m_status)
    {
        IUtil *util = mestre()->getUtilInterface();
        IXpbBuilder *dpb = util->getXpbBuilder(&m_st, IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&m_st, isc_dpb_user_name, "SYSDBA");
        dpb->insertString(&m_st, isc_dpb_password, senha().toUtf8().constData());
        dpb->insertString(&m_st, isc_dpb_lc_ctype, charset);
        IProvider *prov = mestre()->getDispatcher();
        try {
            // dsn() takes a plain path or a complete attach string, so callers may pass either.
            const QByteArray nome = dsn(banco).toUtf8();
            m_att = prov->attachDatabase(&m_st, nome.constData(), dpb->getBufferLength(&m_st),
                                         dpb->getBuffer(&m_st));
            // An empty parameter block means the default transaction: a read-write snapshot that
            // waits for locks. The session therefore does not see what others commit after this
            // point.
            m_tra = m_att->startTransaction(&m_st, 0, nullptr);
        } catch (...) {
            dpb->dispose();
            prov->release();
            throw;
        }
        dpb->dispose();
        prov->release();
    }
    ~Sessao()
    {
        // rollback() and detach() release the interface when they succeed.
        CheckStatusWrapper st(m_status);
        // Whatever was not committed is rolled back here, and this must come before the detach,
        // which fails while a transaction is active. The local status wrapper does not throw, as a
        // destructor must not.
        if (m_tra) {
            m_tra->rollback(&st);
            if (st.getState() & IStatus::STATE_ERRORS)
                m_tra->release();
        }
        if (m_att) {
            // Clears an error left by the rollback, which would otherwise be read as a failed
            // detach.
            st.init();
            m_att->detach(&st);
            if (st.getState() & IStatus::STATE_ERRORS)
                m_att->release();
        }
        m_status->dispose();
    }
    void commit()
    {
        // If this throws, m_tra is still set and the destructor rolls back.
        m_tra->commit(&m_st);   // releases the transaction
        m_tra = nullptr;
    }
    IAttachment *att() { return m_att; }
    ITransaction *tra() { return m_tra; }
    ThrowStatusWrapper *st() { return &m_st; }

private:
    // Must stay declared before m_st: members are initialised in declaration order, and m_st wraps
    // this pointer.
    IStatus *m_status;
    ThrowStatusWrapper m_st;
    IAttachment *m_att = nullptr;
    ITransaction *m_tra = nullptr;
};

QString textoData(ISC_DATE d)
{
    unsigned a = 0, m = 0, dia = 0;
    mestre()->getUtilInterface()->decodeDate(d, &a, &m, &dia);
    // Padded with zeros, so 7 March 2024 gives 2024-03-07 and the texts sort like the dates.
    return QStringLiteral("%1-%2-%3").arg(a, 4, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0'))
        .arg(dia, 2, 10, QLatin1Char('0'));
}

// hh:mm:ss, with the fraction (.ffff, tenths of milliseconds) only when not zero.
QString textoHora(ISC_TIME t)
{
    unsigned h = 0, m = 0, s = 0, f = 0;
    mestre()->getUtilInterface()->decodeTime(t, &h, &m, &s, &f);
    QString r = QStringLiteral("%1:%2:%3").arg(h, 2, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
    // Padded to four digits because f counts ten-thousandths of a second: 1250 gives .1250 and 5
    // gives .0005.
    if (f)
        r += QStringLiteral(".%1").arg(f, 4, 10, QLatin1Char('0'));
    return r;
}

QByteArray leBytesDoBlob(Sessao &s, ISC_QUAD *id)
{
    IBlob *blob = s.att()->openBlob(s.st(), s.tra(), id, 0, nullptr);
    QByteArray dados;
    char buf[8192];
    for (;;) {
        unsigned lidos = 0;
        // RESULT_SEGMENT means the segment did not fit and its rest comes with the next call: one
        // of 20000 bytes arrives as 8192, 8192 and 3616. Errors throw, so the loop ends at the end
        // of the data.
        const int r = blob->getSegment(s.st(), sizeof buf, buf, &lidos);
        if (r == IStatus::RESULT_OK || r == IStatus::RESULT_SEGMENT)
            dados.append(buf, int(lidos));
        else
            break;
    }
    // Closing also releases the blob interface.
    blob->close(s.st());
    return dados;
}

QString leBlob(Sessao &s, ISC_QUAD *id) { return QString::fromUtf8(leBytesDoBlob(s, id)); }

QList<QStringList> leRegistros(const QString &banco, const QString &select)
{
    // A session for each query, so the result shows what was committed when the call began.
    // Rolling it back at the end loses nothing, since it only reads.
    Sessao s(banco);
    ThrowStatusWrapper *st = s.st();
    const QByteArray sql = select.toUtf8();
    // Length 0 means the text ends at its zero byte; 3 is the SQL dialect.
    IStatement *stmt = s.att()->prepare(st, s.tra(), 0, sql.constData(), 3,
                                        IStatement::PREPARE_PREFETCH_METADATA);
    // Declared outside the try and null at first, so the handler can release exactly those that
    // were obtained before the error.
    IMessageMetadata *meta = nullptr, *saida = nullptr;
    IMetadataBuilder *b = nullptr;
    IResultSet *rs = nullptr;
    QList<QStringList> resultado;
    try {
        meta = stmt->getOutputMetadata(st);
        const unsigned n = meta->getCount(st);
        b = meta->getBuilder(st);
        QList<unsigned> tipos;
        for (unsigned i = 0; i < n; ++i) {
            // The lowest bit of the type only says that the column may be null: a nullable VARCHAR
            // reports 449, SQL_VARYING is 448. Without the mask the comparisons would miss
            // nullable columns. The original types are kept in tipos because the builder
            // overwrites them.
            const unsigned tipo = meta->getType(st, i) & ~1u;
            tipos << tipo;
            if (tipo == SQL_BLOB || tipo == SQL_TYPE_DATE || tipo == SQL_TYPE_TIME
                || tipo == SQL_TIMESTAMP || tipo == SQL_DOUBLE || tipo == SQL_FLOAT)
                continue;   // read in their own form below
            // Let the server turn every value into text.
            unsigned tam = 4 * 64;   // bytes: 64 characters of UTF8
            // Text columns need their own length in bytes, which on a UTF8 connection is four per
            // character: VARCHAR(60) reports 240 and gets 244. The default of 256 is ample for
            // numbers and booleans.
            if (tipo == SQL_TEXT || tipo == SQL_VARYING)
                tam = meta->getLength(st, i) + 4;
            b->setType(st, i, SQL_VARYING);
            b->setSubType(st, i, 0);
            // The buffer now holds text with the decimal point written in it, so the scale of a
            // NUMERIC must not stay on the field.
            b->setScale(st, i, 0);
            b->setLength(st, i, tam);
            b->setCharSet(st, i, 4 /* UTF8 */);
        }
        // The changed types have a layout of their own: from here on sizes and offsets must come
        // from saida, not from meta.
        saida = b->getMetadata(st);
        QByteArray buf(int(saida->getMessageLength(st)), '\0');
        rs = stmt->openCursor(st, s.tra(), nullptr, nullptr, saida, 0);
        // Each fetch overwrites the same buffer, so every field is copied out before the next one.
        while (rs->fetchNext(st, buf.data()) == IStatus::RESULT_OK) {
            QStringList campos;
            for (unsigned i = 0; i < n; ++i) {
                const char *p = buf.constData() + saida->getOffset(st, i);
                // The null indicator is a separate short, non-zero for null. It is tested first
                // because the value bytes of a null field mean nothing.
                if (*reinterpret_cast<const short *>(buf.constData() + saida->getNullOffset(st, i))) {
                    campos << QStringLiteral("<null>");
                } else if (tipos[int(i)] == SQL_BLOB) {
                    ISC_QUAD id;
                    // Copied instead of read through a cast pointer, which keeps the access free
                    // of alignment and aliasing trouble; the branches below do the same.
                    memcpy(&id, p, sizeof id);
                    campos << leBlob(s, &id);
                } else if (tipos[int(i)] == SQL_TYPE_DATE) {
                    ISC_DATE d;
                    memcpy(&d, p, sizeof d);
                    campos << textoData(d);
                } else if (tipos[int(i)] == SQL_TYPE_TIME) {
                    ISC_TIME t;
                    memcpy(&t, p, sizeof t);
                    campos << textoHora(t);
                } else if (tipos[int(i)] == SQL_TIMESTAMP) {
                    ISC_TIMESTAMP ts;
                    memcpy(&ts, p, sizeof ts);
                    campos << textoData(ts.timestamp_date) + QLatin1Char(' ') + textoHora(ts.timestamp_time);
                } else if (tipos[int(i)] == SQL_DOUBLE) {
                    double v;
                    memcpy(&v, p, sizeof v);
                    // The shortest digits that give the same double back, so 0.1 reads as 0.1 and
                    // not with a tail of rounding digits.
                    campos << QString::number(v, 'g', QLocale::FloatingPointShortest);
                } else if (tipos[int(i)] == SQL_FLOAT) {
                    float v;
                    memcpy(&v, p, sizeof v);
                    // The shortest form is sought after widening to double, so a FLOAT that is not
                    // exact in binary shows its tail: 0.1 reads as 0.10000000149011612, while 1.5
                    // stays 1.5. Expected values in tests must allow for that.
                    campos << QString::number(double(v), 'g', QLocale::FloatingPointShortest);
                } else {
                    unsigned short len;
                    // A VARYING value is a two-byte length followed by the text, hence p + 2
                    // below.
                    memcpy(&len, p, sizeof len);
                    QString v = QString::fromUtf8(p + 2, len);
                    // CHAR values come padded with blanks to the declared length. Only they are
                    // trimmed, judged by the original type, so trailing blanks stored in a VARCHAR
                    // remain visible to a test.
                    if (tipos[int(i)] == SQL_TEXT) {
                        while (v.endsWith(QLatin1Char(' ')))
                            v.chop(1);
                    }
                    campos << v;
                }
            }
            resultado << campos;
        }
        rs->close(st);
        // close() has released the cursor, so the handler must not release it again.
        rs = nullptr;
    } catch (...) {
        // release() is used here instead of close() or free() because it cannot throw while
        // another error is on its way.
        if (rs) rs->release();
        if (saida) saida->release();
        if (b) b->release();
        if (meta) meta->release();
        stmt->release();
        throw;
    }
    saida->release();
    b->release();
    meta->release();
    // free() also releases the statement interface, so no release() follows.
    stmt->free(st);
    return resultado;
}

// ---- isql --------------------------------------------------------------------

struct ResultadoIsql {
    bool ok = false;
    QString saida;
};

ResultadoIsql rodaIsql(const QStringList &args, const QString &textoScript)
{
    // The file lives as long as this object: isql has ended before the function returns and
    // removes it.
    QTemporaryFile arq(pastaExecucao() + QStringLiteral("/script-XXXXXX.sql"));
    ResultadoIsql r;
    if (!arq.open()) {
        r.saida = QStringLiteral("cannot write a script file in ") + pastaExecucao();
        return r;
    }
    arq.write(textoScript.toUtf8());
    // isql opens the file by name, so the text must have left Qt's buffer before it starts.
    arq.flush();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList todos = args;
    // With -b isql stops at the first error instead of running the rest of the script on a
    // half-made base.
    todos << QStringLiteral("-q") << QStringLiteral("-b") << QStringLiteral("-ch")
          << QStringLiteral("UTF8") << QStringLiteral("-i") << arq.fileName();
    p.start(QStringLiteral("isql-fb"), todos);
    if (!p.waitForStarted(30000)) {
        r.saida = QStringLiteral("isql-fb did not start: ") + p.errorString();
        return r;
    }
    p.waitForFinished(300000);
    r.saida = QString::fromUtf8(p.readAll());
    // The output is searched too, so an error that isql prints counts even with exit code 0. For
    // the same reason a script whose normal output contains one of these words is taken as failed.
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
        && !r.saida.contains(QLatin1String("Statement failed"))
        && !r.saida.contains(QLatin1String("SQLCODE"));
    return r;
}

// Part of the template cache key: change it when the way a database is
// created changes (page size, forced writes, dialect).
const QByteArray kVersaoModelo = QByteArrayLiteral("dialect3;page8192;fw-off;");

QByteArray textoSchema(const QString &esquema, QString *erro)
{
    // An empty result stands for failure to both callers; erro is written without a test and must
    // not be null.
    QFile f(pastaFontes() + QStringLiteral("/tests/schema/") + esquema + QStringLiteral(".sql"));
    if (!f.open(QIODevice::ReadOnly)) {
        *erro = QStringLiteral("schema file not found: ") + f.fileName();
        return {};
    }
    return f.readAll();
}

// Creates an empty database: dialect 3, the given default character set and,
// for speed, forced writes off (a test database need not survive a crash).
void criaVazio(const QString &caminho, const QString &charset)
{
    IStatus *status = mestre()->getStatus();
    ThrowStatusWrapper st(status);
    IUtil *util = mestre()->getUtilInterface();
    IXpbBuilder *dpb = util->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    IProvider *prov = mestre()->getDispatcher();
    try {
        dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
        dpb->insertString(&st, isc_dpb_password, senha().toUtf8().constData());
        dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
        // Not the same as lc_ctype above: that one is the character set of this connection, this
        // one becomes the default for the columns of the new database.
        dpb->insertString(&st, isc_dpb_set_db_charset, charset.toUtf8().constData());
        dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
        dpb->insertInt(&st, isc_dpb_page_size, 8192);
        dpb->insertInt(&st, isc_dpb_force_write, 0);
        const QByteArray nome = dsn(caminho).toUtf8();
        IAttachment *att = prov->createDatabase(&st, nome.constData(), dpb->getBufferLength(&st),
                                                dpb->getBuffer(&st));
        // Ends the only attachment, so that isql can fill the file and it can be copied later with
        // nobody holding it open.
        att->detach(&st);
    } catch (...) {
        dpb->dispose();
        prov->release();
        status->dispose();
        throw;
    }
    dpb->dispose();
    prov->release();
    status->dispose();
}

// Creates a database with the schema: the empty database through the client
// library, then the tables through isql.
bool constroiBanco(const QString &caminho, const QString &esquema, const QString &charset,
                   QString *erro)
{
    const QByteArray corpo = textoSchema(esquema, erro);
    if (corpo.isEmpty())
        return false;
    // createDatabase() refuses a file that already exists, so a leftover must go first.
    QFile::remove(caminho);
    try {
        criaVazio(caminho, charset);
    } catch (const FbException &e) {
        *erro = QStringLiteral("cannot create %1 (%2): %3").arg(caminho, charset, textoErro(e.getStatus()));
        return false;
    }
    // One commit for the whole schema: much faster than one per statement.
    const QString texto = QStringLiteral("SET NAMES UTF8;\nSET AUTODDL OFF;\n")
        + QString::fromUtf8(corpo) + QStringLiteral("\nCOMMIT;\n");
    // With AUTODDL off a new table cannot be filled before a commit, so a schema file that also
    // inserts rows needs a COMMIT of its own between the two.
    const ResultadoIsql r = rodaIsql({QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                                      QStringLiteral("-password"), senha(), dsn(caminho)},
                                     texto);
    if (!r.ok) {
        *erro = QStringLiteral("isql-fb failed creating %1 (schema %2, %3):\n%4")
                    .arg(caminho, esquema, charset, r.saida);
        return false;
    }
    return true;
}

} // namespace

// ---- basics ----------------------------------------------------------------

QString senha()
{
    const QString env = qEnvironmentVariable("ISC_PASSWORD");
    return env.isEmpty() ? QStringLiteral("qlwtrbzno") : env;
}

QString pastaExecucao() { return pasta().caminho; }
QString pastaFontes() { return QStringLiteral(SINC_SOURCE_DIR); }
QString pastaBuild() { return QStringLiteral(SINC_BINARY_DIR); }

QString dsn(const QString &banco)
{
    return banco.startsWith(QLatin1String("127.")) ? banco : QStringLiteral("127.0.0.1:") + banco;
}

// ---- databases -----------------------------------------------------------------

QString criaBanco(const QString &nome, const QString &esquema, const QString &charset)
{
    // Guards modelos and is held through the whole build, so two threads asking for the same
    // schema do not build it twice.
    static QMutex trava;
    static QHash<QString, QString> modelos;   // "esquema/charset" -> template file
    QMutexLocker l(&trava);

    const QString destino = pastaExecucao() + QLatin1Char('/') + nome + QStringLiteral(".fdb");
    // In upper case, so utf8 and UTF8 share one template.
    const QString chave = esquema + QLatin1Char('/') + charset.toUpper();
    QString erro;

    if (!modelos.contains(chave)) {
        // Templates are kept between runs in a shared cache, named after the
        // schema text, so every test executable does not pay for the DDL.
        const QByteArray corpo = textoSchema(esquema, &erro);
        if (corpo.isEmpty()) {
            falha(erro);
            return {};
        }
        // The hash covers the creation settings and the schema text, so editing either gives a new
        // file name and an outdated template is not picked up. The first 16 hex digits, 64 bits,
        // are plenty to keep them apart.
        const QString nomeModelo = QStringLiteral("%1-%2-%3.fdb")
            .arg(esquema, charset.toUpper(),
                 QString::fromLatin1(QCryptographicHash::hash(kVersaoModelo + corpo, QCryptographicHash::Sha1).toHex().left(16)));
        const QString cache = QStringLiteral("/tmp/sinc-teste-modelos");
        const QString emCache = cache + QLatin1Char('/') + nomeModelo;
        // The variable only skips the lookup; a template built because of it is still published
        // below.
        if (!qEnvironmentVariableIsSet("SINC_NO_TEMPLATE_CACHE") && QFileInfo(emCache).isReadable()) {
            modelos.insert(chave, emCache);
        } else {
            // Built in the run folder, not in the cache, so other processes cannot meet a
            // half-made template.
            const QString modelo = pastaExecucao() + QStringLiteral("/modelo-") + nomeModelo;
            if (!constroiBanco(modelo, esquema, charset, &erro)) {
                falha(erro);
                return {};
            }
            // Registered before publishing, so a failure there costs this process nothing.
            modelos.insert(chave, modelo);
            // Publish it atomically for later processes (best effort).
            QDir().mkpath(cache);
            ::chmod(QFile::encodeName(cache).constData(), 01777);
            // The process id keeps parallel publishers off each other's copy. It sits in the cache
            // folder itself because rename() is atomic only within one file system.
            const QString temp = emCache + QStringLiteral(".%1").arg(::getpid());
            if (QFile::copy(modelo, temp)) {
                ::chmod(QFile::encodeName(temp).constData(), 0644);
                // rename() replaces a template another process published meanwhile; both were made
                // from the same schema text.
                if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(emCache).constData()) != 0)
                    QFile::remove(temp);
                // Templates of earlier versions of this schema are not needed any more.
                const QString prefixo = esquema + QLatin1Char('-') + charset.toUpper() + QLatin1Char('-');
                // The prefix includes the character set, so replacing a schema's UTF8 template
                // leaves its WIN1252 one alone.
                const QStringList antigos = QDir(cache).entryList({prefixo + QStringLiteral("*.fdb")}, QDir::Files);
                for (const QString &antigo : antigos)
                    if (antigo != nomeModelo)
                        QFile::remove(cache + QLatin1Char('/') + antigo);
            }
        }
    }

    // Copy the template; the server's user must be able to write the copy.
    QFile::remove(destino);
    // copy() does not overwrite, hence the removal just before. It also fails if another process
    // has removed an older cached template, and then the direct build below takes over.
    if (QFile::copy(modelos.value(chave), destino)) {
        ::chmod(QFile::encodeName(destino).constData(), 0666);
        return destino;
    }
    // Could not read the template (not running as root): build it directly.
    if (!constroiBanco(destino, esquema, charset, &erro)) {
        falha(erro);
        return {};
    }
    return destino;
}

void executaBytes(const QString &banco, const QByteArray &sql)
{
    try {
        // NONE keeps the server from converting the literals, so a test can store exact bytes,
        // including ones that are not valid UTF-8.
        Sessao s(banco, "NONE");
        s.att()->execute(s.st(), s.tra(), 0, sql.constData(), 3, nullptr, nullptr, nullptr, nullptr);
        s.commit();
    } catch (const FbException &e) {
        // The statement is shown in hex because its bytes need not be readable as text.
        falha(QStringLiteral("%1: %2").arg(QString::fromLatin1(sql.toHex(' ')), textoErro(e.getStatus())));
    }
}

// Returns the first column of the first row as stored. No row, a null and a refused query all give
// an empty array; only the last one records a failure.
QByteArray bytes(const QString &banco, const QString &select)
{
    try {
        Sessao s(banco, "NONE");
        ThrowStatusWrapper *st = s.st();
        const QByteArray sql = select.toUtf8();
        IStatement *stmt = s.att()->prepare(st, s.tra(), 0, sql.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA);
        IMessageMetadata *meta = stmt->getOutputMetadata(st);
        // Uses the column's own metadata, unlike leRegistros(), so that no conversion to text
        // takes place.
        QByteArray buf(int(meta->getMessageLength(st)), '\0');
        IResultSet *rs = stmt->openCursor(st, s.tra(), nullptr, nullptr, meta, 0);
        QByteArray valor;
        if (rs->fetchNext(st, buf.data()) == IStatus::RESULT_OK
            && !*reinterpret_cast<const short *>(buf.constData() + meta->getNullOffset(st, 0))) {
            const char *p = buf.constData() + meta->getOffset(st, 0);
            // VARCHAR loses its two-byte length here, while CHAR keeps its padding: CHAR(10)
            // holding abc gives 10 bytes. Numbers come in their binary form.
            const unsigned tipo = meta->getType(st, 0) & ~1u;
            if (tipo == SQL_BLOB) {
                ISC_QUAD id;
                memcpy(&id, p, sizeof id);
                valor = leBytesDoBlob(s, &id);
            } else if (tipo == SQL_VARYING)
                valor = QByteArray(p + 2, *reinterpret_cast<const unsigned short *>(p));
            else
                valor = QByteArray(p, int(meta->getLength(st, 0)));
        }
        rs->close(st);
        meta->release();
        stmt->free(st);
        return valor;
    } catch (const FbException &e) {
        falha(QStringLiteral("%1: %2").arg(select, textoErro(e.getStatus())));
        return {};
    }
}

// For statements a test expects to be refused: the error text is returned and no failure is
// recorded. An empty string means executed and committed.
QString tentaExecuta(const QString &banco, const QString &sql)
{
    try {
        Sessao s(banco);
        const QByteArray texto = sql.toUtf8();
        s.att()->execute(s.st(), s.tra(), 0, texto.constData(), 3, nullptr, nullptr, nullptr, nullptr);
        s.commit();
        return {};
    } catch (const FbException &e) {
        const QString m = textoErro(e.getStatus());
        // Keeps the promise that empty means success, even if the library gives no text.
        return m.isEmpty() ? QStringLiteral("unknown Firebird error") : m;
    }
}

void executa(const QString &banco, const QString &sql)
{
    // Each call attaches, commits and detaches, so the change is visible to other connections on
    // return.
    const QString erro = tentaExecuta(banco, sql);
    if (!erro.isEmpty())
        falha(QStringLiteral("statement refused on %1:\n%2\n%3").arg(banco, sql, erro));
}

void script(const QString &banco, const QString &texto)
{
    // AUTODDL stays on here, unlike in constroiBanco(), so later statements can use tables created
    // earlier in the text. If one fails, the DDL before it stays committed.
    const ResultadoIsql r = rodaIsql({QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                                      QStringLiteral("-password"), senha(), dsn(banco)},
                                     QStringLiteral("SET NAMES UTF8;\n") + texto
                                         + QStringLiteral("\nCOMMIT;\n"));
    if (!r.ok)
        falha(QStringLiteral("isql-fb script failed on %1:\n%2\n--- output:\n%3").arg(banco, texto, r.saida));
}

// A refused query gives an empty list just like a query without rows, but also marks the test as
// failed.
QList<QStringList> registros(const QString &banco, const QString &select)
{
    try {
        return leRegistros(banco, select);
    } catch (const FbException &e) {
        falha(QStringLiteral("query refused on %1:\n%2\n%3").arg(banco, select, textoErro(e.getStatus())));
        return {};
    }
}

QStringList linhas(const QString &banco, const QString &select)
{
    QStringList l;
    // One text per row, such as 7|abc|<null>. A bar inside a value is not escaped.
    for (const QStringList &r : registros(banco, select))
        l << r.join(QLatin1Char('|'));
    return l;
}

QString consulta(const QString &banco, const QString &select)
{
    const QList<QStringList> r = registros(banco, select);
    // The first field of the first row. No row gives an empty string, whereas a null gives the
    // text <null>.
    return r.isEmpty() || r.first().isEmpty() ? QString() : r.first().first();
}

int conta(const QString &banco, const QString &tabela, const QString &onde)
{
    QString sql = QStringLiteral("select count(*) from ") + tabela;
    if (!onde.isEmpty())
        sql += QStringLiteral(" where ") + onde;
    const QString v = consulta(banco, sql);
    bool ok = false;
    const int n = v.toInt(&ok);
    // A refused query leaves v empty, toInt() fails and the result is -1, which cannot be mistaken
    // for a real count.
    return ok ? n : -1;
}

// ---- root folder -----------------------------------------------------------------

namespace {
// Ends with a slash once set, so relative names are appended directly. Empty until the first
// raiz().
QString g_raiz;
int g_numRaiz = 0;
}

QString raiz()
{
    // Every call makes a fresh folder, raiz-1/, raiz-2/ and so on, so files of an earlier test are
    // not seen by the next.
    const QString r = QStringLiteral("%1/raiz-%2/").arg(pastaExecucao()).arg(++g_numRaiz);
    QDir().mkpath(r);
    g_raiz = r;
    // Set in this process too, so code called directly by a test finds the same root as a started
    // program.
    qputenv("TORVESAVAREJO_DIR", QFile::encodeName(r));
    return r;
}

QString raizAtual() { return g_raiz; }

QString arquivoDeLogDeHoje()
{
    // The date is taken at each call, so a test running over midnight looks at the new day's file.
    return g_raiz + QStringLiteral("LOG/sincronizador-") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
           + QStringLiteral(".log");
}

QString logDeHoje()
{
    QFile f(arquivoDeLogDeHoje());
    // A missing log reads as empty, so a test can look for text before the program has written
    // any.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void escreveArquivo(const QString &relativo, const QByteArray &conteudo)
{
    // A test that did not choose a root gets one on its first write.
    if (g_raiz.isEmpty())
        raiz();
    const QString caminho = g_raiz + relativo;
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        falha(QStringLiteral("cannot write ") + caminho);
        return;
    }
    f.write(conteudo);
}

void escreveIni(const QString &databaseValue)
{
    escreveArquivo(QStringLiteral("01.INI"),
                   (QStringLiteral("[GENERAL]\r\nDATABASE=") + databaseValue + QStringLiteral("\r\n")).toUtf8());
}

// ---- the built program -----------------------------------------------------------

static QStringList quebra(const QString &s)
{
    QString t = s;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // A final line break leaves an empty last entry, and just that one is dropped: "a\r\nb\n"
    // gives a and b, blank lines before the end stay, and an empty text gives an empty list.
    QStringList l = t.split(QLatin1Char('\n'));
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

QStringList Execucao::linhasSaida() const { return quebra(saida); }
QStringList Execucao::linhasErros() const { return quebra(erros); }

QString programa() { return pastaBuild() + QStringLiteral("/sincronizador"); }

QProcessEnvironment ambiente(const QMap<QString, QString> &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Inserted before extra is applied, so a test can point the program at another root or remove
    // the variable.
    if (!g_raiz.isEmpty())
        env.insert(QStringLiteral("TORVESAVAREJO_DIR"), g_raiz);
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        // An empty value removes the variable instead of setting it to nothing.
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    return env;
}

// Returns while the program runs, and the caller owns the process: destroying a QProcess kills a
// program that is still running. The pointer is not null even when the start failed, so check the
// state first.
std::unique_ptr<QProcess> iniciaPrograma(const QStringList &args, const QMap<QString, QString> &extra)
{
    auto p = std::make_unique<QProcess>();
    if (!QFileInfo(programa()).isExecutable()) {
        falha(QStringLiteral("the program is not built: %1 (cmake --build %2 --target sincronizador)")
                  .arg(programa(), pastaBuild()));
        p->start(programa(), args);   // fails at once and sets FailedToStart
        p->waitForStarted(1000);
        return p;
    }
    p->setProcessEnvironment(ambiente(extra));
    // Files the program writes under a relative name land in the run folder and go with it.
    p->setWorkingDirectory(pastaExecucao());
    p->start(programa(), args);
    if (!p->waitForStarted(30000))
        falha(QStringLiteral("the program did not start: %1 (%2)").arg(programa(), p->errorString()));
    return p;
}

Execucao rodaPrograma(const QStringList &args, const QMap<QString, QString> &extra, int limiteMs)
{
    Execucao r;
    auto p = iniciaPrograma(args, extra);
    if (p->state() == QProcess::NotRunning && p->error() == QProcess::FailedToStart)
        return r;   // not built, or could not be started (failure recorded)
    // Gives the program end of input, so it cannot wait for something typed.
    p->closeWriteChannel();
    r.terminou = p->waitForFinished(limiteMs);
    if (!r.terminou) {
        p->kill();
        // The second wait collects the killed process, so what it printed before can still be read
        // below.
        p->waitForFinished(10000);
        falha(QStringLiteral("the program did not end within %1 ms: %2").arg(limiteMs).arg(args.join(QLatin1Char(' '))));
    }
    r.saida = QString::fromUtf8(p->readAllStandardOutput());
    r.erros = QString::fromUtf8(p->readAllStandardError());
    // A program that crashed or was killed has no meaningful exit code, so codigo keeps its
    // initial value.
    if (r.terminou && p->exitStatus() == QProcess::NormalExit)
        r.codigo = p->exitCode();
    return r;
}

// ---- timers ----------------------------------------------------------------------

QMap<QString, QString> intervalosCurtos()
{
    return {{QStringLiteral("SINCRONIZADOR_TIMER_BANCO_MS"), QStringLiteral("300")},
            {QStringLiteral("SINCRONIZADOR_TIMER_ENVIA_MS"), QStringLiteral("700")},
            {QStringLiteral("SINCRONIZADOR_TIMER_STATUS_MS"), QStringLiteral("100")}};
}

ComIntervalosCurtos::ComIntervalosCurtos()
{
    const QMap<QString, QString> m = intervalosCurtos();
    for (auto it = m.cbegin(); it != m.cend(); ++it) {
        const QByteArray nome = it.key().toLatin1();
        // Whether the variable was set is kept apart from its value, because set but empty and not
        // set must each be restored as they were. Read before the overwrite on the next line.
        m_antes.insert(it.key(), qMakePair(qEnvironmentVariableIsSet(nome.constData()), qgetenv(nome.constData())));
        qputenv(nome.constData(), it.value().toLatin1());
    }
}

ComIntervalosCurtos::~ComIntervalosCurtos()
{
    for (auto it = m_antes.cbegin(); it != m_antes.cend(); ++it) {
        const QByteArray nome = it.key().toLatin1();
        if (it.value().first)
            qputenv(nome.constData(), it.value().second);
        else
            qunsetenv(nome.constData());
    }
}

void criaVendas(const QString &pdv, const QString &regra)
{
    // With SET NULL, both %1 places get ON DELETE SET NULL and the stock key gets CASCADE. With
    // CASCADE all three get CASCADE. An empty rule adds no clause, and Firebird then refuses to
    // delete a client or product still referenced.
    const QString r = regra.isEmpty() ? QString() : QStringLiteral(" ON DELETE ") + regra;
    const QString rEstoque = regra == QLatin1String("SET NULL") ? QStringLiteral(" ON DELETE CASCADE") : r;
    // The CAD_ tables must exist already, and stock rows need a matching product, or adding the
    // last key fails. Items follow their sale with CASCADE whatever the rule is.
    script(pdv, QStringLiteral(
        "CREATE TABLE VENDAS (ID INTEGER NOT NULL PRIMARY KEY, CLIENTE INTEGER, TOTAL NUMERIC(15,2),"
        " CONSTRAINT FK_VENDAS_CLIENTE FOREIGN KEY (CLIENTE) REFERENCES CAD_CLIENTES (CODIGO)%1);\n"
        "CREATE TABLE VENDAS_ITENS (ID INTEGER NOT NULL PRIMARY KEY, VENDA INTEGER NOT NULL, COD_BARRAS BIGINT,"
        " QTD NUMERIC(15,4),"
        " CONSTRAINT FK_ITENS_VENDA FOREIGN KEY (VENDA) REFERENCES VENDAS (ID) ON DELETE CASCADE,"
        " CONSTRAINT FK_ITENS_PRODUTO FOREIGN KEY (COD_BARRAS) REFERENCES CAD_PRODUTOS (COD_BARRAS)%1);\n"
        "ALTER TABLE CAD_PRODUTOS_ESTOQUE ADD CONSTRAINT FK_ESTOQUE_PRODUTO FOREIGN KEY (COD_BARRAS)"
        " REFERENCES CAD_PRODUTOS (COD_BARRAS)%2;\n").arg(r, rEstoque));
}

void registraVenda(const QString &pdv, qint64 cliente, const QList<qint64> &codBarras)
{
    // An empty table gives 0 + 1, so numbering starts at 1. This relies on nobody else adding
    // sales at the same time.
    const int venda = consulta(pdv, QStringLiteral("select coalesce(max(id), 0) + 1 from vendas")).toInt();
    executa(pdv, QStringLiteral("insert into vendas (id, cliente, total) values (%1, %2, 10)").arg(venda).arg(cliente));
    for (qint64 cb : codBarras) {
        // Asked again for each item, which works because the previous insert is already committed.
        // A bar code listed twice gives two items.
        const int item = consulta(pdv, QStringLiteral("select coalesce(max(id), 0) + 1 from vendas_itens")).toInt();
        executa(pdv, QStringLiteral("insert into vendas_itens (id, venda, cod_barras, qtd) values (%1, %2, %3, 1)")
                         .arg(item).arg(venda).arg(cb));
    }
}

QString contaVendas(const QString &pdv)
{
    // Five counts in one text, so one comparison shows what a deletion did: 1|2|5|0|0 becomes
    // 1|2|5|1|0 when the only sale loses its client to SET NULL. A count that failed shows as -1.
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(conta(pdv, QStringLiteral("vendas")))
        .arg(conta(pdv, QStringLiteral("vendas_itens")))
        .arg(conta(pdv, QStringLiteral("cad_produtos_estoque")))
        .arg(conta(pdv, QStringLiteral("vendas"), QStringLiteral("cliente is null")))
        .arg(conta(pdv, QStringLiteral("vendas_itens"), QStringLiteral("cod_barras is null")));
}

// Holds a row as another user would: the update runs but stays uncommitted, so other transactions
// writing that row wait or get a conflict until fecha(), cancela() or the destructor. Errors of
// the update leave the constructor as exceptions.
LinhaEmUso::LinhaEmUso(const QString &banco, const QString &update) : m_c(std::make_unique<db::Connection>())
{
    m_c->setDatabase(dsn(banco));
    m_c->setUser(QStringLiteral("SYSDBA"));
    m_c->setPassword(senha());
    m_c->startTransaction();
    db::Query q(*m_c);
    q.setSql({update});
    q.execSql();
}

LinhaEmUso::~LinhaEmUso()
{
    // Applies when the test ended without fecha() or cancela(). Nothing may escape a destructor,
    // least of all while a failed test unwinds.
    try {
        if (m_c->inTransaction())
            m_c->rollback();
    } catch (const std::exception &) {
        // a connection that was lost has nothing left to roll back
    }
}

// Makes the update permanent, so whoever waited for the row meets a newer version of it; cancela()
// frees the row unchanged.
void LinhaEmUso::fecha() { m_c->commitTransaction(); }
void LinhaEmUso::cancela() { m_c->rollback(); }

} // namespace teste
