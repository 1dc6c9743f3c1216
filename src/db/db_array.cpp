// Array execution of the database access layer: the rows of a statement
// sent several at a time in EXECUTE BLOCK groups, in the caller's thread or
// in a thread of their own.
#include "db/db_internal.h"

#include <QElapsedTimer>

#include <thread>

using namespace Firebird;
using namespace db::detail;

namespace db {

void Query::Impl::freeBlocks(bool serverSide)
{
    CallGuard guard(c);
    for (auto &kv : blocks)
        kv.second.stmt.drop(serverSide);
    blocks.clear();
    refusedCap = 0;
}

QString Query::Impl::rowStatement(int r) const
{
    QString s;
    const QString &t = preparedText;
    int pos = 0;
    for (size_t k = 0; k < parsed.spans.size(); ++k) {
        s += QStringView(t).mid(pos, parsed.spans[k].first - pos);
        s += QStringLiteral(":P%1_%2").arg(r).arg(k);
        pos = parsed.spans[k].first + parsed.spans[k].second;
    }
    s += QStringView(t).mid(pos);
    s = s.trimmed();
    while (s.endsWith(QLatin1Char(';')))
        s.chop(1);
    return s;
}

bool Query::Impl::utf8Text(const Col &col)
{
    return (col.type == SQL_TEXT || col.type == SQL_VARYING) && (col.charSet & 0xFF) != 0 && (col.charSet & 0xFF) != 1;
}

QString Query::Impl::typeDecl(const Col &col, int width)
{
    switch (col.type) {
    case SQL_TEXT: case SQL_VARYING:
        if ((col.charSet & 0xFF) == 0)
            return QStringLiteral("VARCHAR(%1) CHARACTER SET NONE").arg(std::max(1u, col.length));
        if ((col.charSet & 0xFF) == 1)
            return QStringLiteral("VARCHAR(%1) CHARACTER SET OCTETS").arg(std::max(1u, col.length));
        return QStringLiteral("VARCHAR(%1) CHARACTER SET UTF8").arg(std::max(1, width > 0 ? width : col.chars));
    case SQL_SHORT:
        return col.scale < 0 ? QStringLiteral("NUMERIC(18,%1)").arg(-col.scale) : QStringLiteral("SMALLINT");
    case SQL_LONG:
        return col.scale < 0 ? QStringLiteral("NUMERIC(18,%1)").arg(-col.scale) : QStringLiteral("INTEGER");
    case SQL_INT64:
        return col.scale < 0 ? QStringLiteral("NUMERIC(18,%1)").arg(-col.scale) : QStringLiteral("BIGINT");
    case SQL_FLOAT: return QStringLiteral("FLOAT");
    case SQL_DOUBLE: case SQL_D_FLOAT: return QStringLiteral("DOUBLE PRECISION");
    case SQL_TYPE_DATE: return QStringLiteral("DATE");
    case SQL_TYPE_TIME: return QStringLiteral("TIME");
    case SQL_TIMESTAMP: return QStringLiteral("TIMESTAMP");
    case SQL_BLOB:
        if (col.subType != 1)
            return QStringLiteral("BLOB SUB_TYPE 0");
        return (col.charSet & 0xFF) == 0 ? QStringLiteral("BLOB SUB_TYPE TEXT CHARACTER SET NONE")
                                         : QStringLiteral("BLOB SUB_TYPE TEXT CHARACTER SET UTF8");
    case SQL_BOOLEAN: return QStringLiteral("BOOLEAN");
    default: return QString();
    }
}

// Text parameters are declared only as wide as the longest value of the
// rows being executed (rounded up to a power of two), so wide columns do
// not shrink the groups: the message carries each VARCHAR at its declared size.
void Query::Impl::computeWidths(const Rows &values, int times)
{
    widths.assign(inCols.size(), 0);
    for (size_t k = 0; k < inCols.size(); ++k) {
        const int n = parsed.markerName[k];
        const Col &src = inCols[size_t(nameCol[size_t(n)])];
        if (!utf8Text(inCols[k]) || src.kind != Kind::Text)
            continue;
        size_t maxBytes = 0;
        for (int r = 0; r < times; ++r) {
            const Val &v = values[size_t(r)][size_t(n)];
            if (!v.null && v.s.size() > maxBytes)
                maxBytes = v.s.size();
        }
        int w = 16;
        while (size_t(w) < maxBytes)
            w *= 2;
        if (w < inCols[k].chars)
            widths[k] = w;
    }
}

std::string Query::Impl::blockKey(int g) const
{
    std::string key = std::to_string(g);
    for (int w : widths) {
        key += ',';
        key += std::to_string(w);
    }
    return key;
}

namespace {

// Bytes and alignment of a value of the type typeDecl() declares, in a message.
std::pair<size_t, size_t> messageSlot(const Col &col, int width)
{
    switch (col.type) {
    case SQL_TEXT: case SQL_VARYING:
        if ((col.charSet & 0xFF) == 0 || (col.charSet & 0xFF) == 1)
            return {2 + std::max(1u, col.length), 2};
        return {2 + size_t(std::max(1, width > 0 ? width : col.chars)) * 4, 2};
    case SQL_SHORT: case SQL_LONG: case SQL_INT64:
        return col.scale < 0 || col.type == SQL_INT64 ? std::pair<size_t, size_t>{8, 8}
               : col.type == SQL_LONG ? std::pair<size_t, size_t>{4, 4} : std::pair<size_t, size_t>{2, 2};
    case SQL_FLOAT: case SQL_TYPE_DATE: case SQL_TYPE_TIME: return {4, 4};
    case SQL_DOUBLE: case SQL_D_FLOAT: return {8, 8};
    case SQL_TIMESTAMP: case SQL_BLOB: return {8, 4};
    case SQL_BOOLEAN: return {1, 1};
    default: return {8, 8};
    }
}

} // namespace

// Rows per group: as many as keep the EXECUTE BLOCK's text (counted exactly
// as block() writes it) within the 64 KB a statement may have and its message
// within the same bound (estimated from above), at most 255.
int Query::Impl::computeBlockRows()
{
    const size_t nm = inCols.size();
    if (nm == 0)
        return 1;
    size_t declBytes = 0;   // the declarations of one row without their names
    std::vector<std::pair<size_t, size_t>> msg(nm);   // bytes and alignment of each value in the message
    for (size_t k = 0; k < nm; ++k) {
        const Col &col = inCols[k];
        const int w = k < widths.size() ? widths[k] : 0;
        const QString d = typeDecl(col, w);
        if (d.isEmpty())
            return 1;
        declBytes += size_t(d.size()) + 1 + 4;   // "P<r>_<k> " + type + " = ?"
        msg[k] = messageSlot(col, w);
    }
    const auto digits = [](size_t v) { size_t n = 1; while (v >= 10) { v /= 10; ++n; } return n; };
    size_t kDigits = 0;
    for (size_t k = 0; k < nm; ++k)
        kDigits += digits(k);
    const size_t row0 = size_t(rowStatement(0).toUtf8().size());   // ":P0_k" for every marker
    const size_t kTextLimit = 65535;
    const size_t kMsgLimit = 65535;
    const auto align = [](size_t v, size_t a) { return (v + a - 1) / a * a; };
    size_t text = 15 + 11 + 3;   // "EXECUTE BLOCK (", ")\nAS\nBEGIN\n", "END"
    size_t message = 0;
    size_t r = 0;
    while (r < 255) {
        const size_t dr = digits(r);
        const size_t decls = (r ? 2 * nm : 2 * (nm - 1)) + nm * (1 + dr + 1) + kDigits + declBytes;
        const size_t linha = row0 + nm * (dr - 1) + 2;   // the row's statement and ";\n"
        size_t m = message;
        for (const auto &[bytes, al] : msg)
            m = align(align(m, al) + bytes, 2) + 2;   // the value, then its null indicator
        if (text + decls + linha > kTextLimit || align(m, 8) > kMsgLimit)
            break;
        text += decls + linha;
        message = m;
        ++r;
    }
    static const int forced = qEnvironmentVariableIntValue("SINC_DB_BLOCK_ROWS");   // tuning aid
    if (forced > 0)
        r = std::min<size_t>(r, size_t(forced));
    if (refusedCap > 0)
        r = std::min<size_t>(r, size_t(refusedCap));
    if (qEnvironmentVariableIsSet("SINC_DB_TRACE"))
        qInfo("db: array execution groups of %d rows (%d bytes of text, message of about %d bytes)",
              int(std::max<size_t>(r, 1)), int(text), int(align(message, 8)));
    return int(std::max<size_t>(r, 1));
}

Query::Impl::Block &Query::Impl::block(int g)
{
    const std::string key = blockKey(g);
    auto it = blocks.find(key);
    if (it != blocks.end())
        return it->second;
    ConnectionImpl *cn = c;
    if (blocks.size() >= 64) {   // many width combinations: start over
        settle();   // the groups in flight use them
        const int cap = refusedCap;
        freeBlocks(true);
        refusedCap = cap;
    }
    QString sql = QStringLiteral("EXECUTE BLOCK (");
    std::vector<QString> decls(inCols.size());
    for (size_t k = 0; k < inCols.size(); ++k)
        decls[k] = typeDecl(inCols[k], k < widths.size() ? widths[k] : 0);
    for (int r = 0; r < g; ++r) {
        for (size_t k = 0; k < inCols.size(); ++k) {
            if (r || k)
                sql += QStringLiteral(", ");
            sql += QStringLiteral("P%1_%2 ").arg(r).arg(k) + decls[k] + QStringLiteral(" = ?");
        }
    }
    sql += QStringLiteral(")\nAS\nBEGIN\n");
    for (int r = 0; r < g; ++r)
        sql += rowStatement(r) + QStringLiteral(";\n");
    sql += QStringLiteral("END");
    Block b;
    Status st;
    CallGuard guard(cn);
    QElapsedTimer preparing;
    preparing.start();
    try {
        const QByteArray text = cn->sqlBytes(sql);
        b.stmt.reset(cn->att->prepare(st(), cn->transaction(), 0, text.constData(), SQL_DIALECT_V6,
                                      IStatement::PREPARE_PREFETCH_METADATA));
        const Handle<IMessageMetadata> in0(b.stmt->getInputMetadata(st()));
        b.in = coerceInput(in0.get(), cn->rawText);
        b.cols = cn->columns(b.in.get(), true);
        b.buf.assign(b.in->getMessageLength(st()), 0);
    } catch (const FbException &e) {
        b.stmt.reset();   // let go before a lost connection drops its attachment
        b.in.reset();
        cn->raise(e);
    }
    if (qEnvironmentVariableIsSet("SINC_DB_TRACE"))   // group size and text widths, and the wait with the prepare
        qInfo("db: prepared block %s in %lld ms", key.c_str(), preparing.elapsed());
    return blocks.emplace(key, std::move(b)).first->second;
}

// Prepares the group of g rows; false when the server refuses it (too
// many contexts for a statement such as UPDATE OR INSERT, a block too
// large): the caller then tries smaller groups.
bool Query::Impl::tryBlock(int g)
{
    if (blocks.count(blockKey(g)))
        return true;
    try {
        block(g);
        return true;
    } catch (const Error &e) {
        if (!c->att || isConnectionLost(e.gdsCode()))
            throw;   // the connection itself failed
        return false;
    }
}

std::vector<Query::Impl::Group> Query::Impl::groups(const Rows &src, int times)
{
    ConnectionImpl *cn = c;
    std::vector<Group> gs;
    int blockRows = 1;
    if (!inCols.empty() && times > 1) {
        computeWidths(src, times);
        blockRows = computeBlockRows();
    }
    const size_t nm = inCols.size();
    int done = 0;
    while (done < times) {
        const int g = std::min(blockRows, times - done);
        if (g > 1 && !tryBlock(g)) {
            blockRows = refusedCap = std::max(1, g / 2);
            continue;
        }
        Group grp;
        grp.rows = g;
        if (g <= 1) {
            buildInput(src, done);
            grp.stmt = stmt.get();
            grp.in = in.get();
            grp.buf = inBuf;
            Status st;
            if (out && out->getCount(st()) > 0)
                grp.out = out.get();
        } else {
            Block &b = block(g);
            grp.stmt = b.stmt.get();
            grp.in = b.in.get();
            grp.buf = b.buf;
            CallGuard guard(cn);   // a blob parameter is written to the server here
            try {
                for (int r = 0; r < g; ++r) {
                    const auto &vals = src[size_t(done + r)];
                    for (size_t k = 0; k < nm; ++k) {
                        const int n = parsed.markerName[k];
                        const Col &from = inCols[size_t(nameCol[size_t(n)])];
                        const Col &dst = b.cols[size_t(r) * nm + k];
                        const Val &v = vals[size_t(n)];
                        if (from.kind == dst.kind && from.scale == dst.scale) {
                            writeVal(dst, v, grp.buf.data(), cn->att.get(), cn->tra.get());
                        } else {
                            Val cv;
                            if (!convertVal(from, v, dst, cv))
                                throw Error(QStringLiteral("'%1' não é um valor válido para o parâmetro %2")
                                                .arg(valToText(from, v), parsed.names.at(n)));
                            writeVal(dst, cv, grp.buf.data(), cn->att.get(), cn->tra.get());
                        }
                    }
                }
            } catch (const FbException &e) {
                cn->raise(e);
            }
        }
        gs.push_back(std::move(grp));
        done += g;
    }
    return gs;
}

int Query::Impl::send(std::vector<Group> &gs)
{
    ConnectionImpl *cn = c;
    Status st;
    CallGuard guard(cn);
    int total = 0;
    try {
        std::vector<unsigned char> ob;
        for (Group &g : gs) {
            if (g.out)
                ob.resize(g.out->getMessageLength(st()));
            g.stmt->execute(st(), cn->tra.get(), g.in, g.buf.data(), g.out, g.out ? ob.data() : nullptr);
            total += g.rows;
        }
    } catch (const FbException &e) {
        cn->raise(e);
    }
    return total;
}

// ----------------------------------------------------------------------- Query

void Query::execute(int times)
{
    // Inside a unit of work, in the background: the rows of an earlier call
    // may still be in flight; these are made ready meanwhile, and the
    // failure of those is thrown once they are done.
    const bool ahead = d->background && d->c && d->c->explicitTx;
    if (!ahead || times <= 0)
        d->rethrowWorkerError();   // rows sent in the background before these failed
    if (times <= 0)
        return;
    if (d->active)
        close();
    d->ensurePrepared();
    if (times > d->arraySize)
        throw Error(QStringLiteral("execute(%1) exceeds the array size %2").arg(times).arg(d->arraySize));
    if (d->stmtType == isc_info_sql_stmt_select || d->stmtType == isc_info_sql_stmt_select_for_upd)
        throw Error(QStringLiteral("A execução em lote precisa de um comando sem resultado"));
    if (ahead) {
        // The messages are filled here; the worker only sends them, while
        // the caller fills the next rows.
        std::vector<Impl::Group> gs = d->groups(d->pvals, times);
        d->rethrowWorkerError();
        d->conn()->transaction();
        d->flight = std::move(gs);
        QueryImpl *q = d.get();
        d->worker = std::thread([q] {
            setWorkerThread(true);
            try {
                q->rowsAffected = q->send(q->flight);
                q->rowsAffectedPending = false;
            } catch (...) {
                q->workerError = std::current_exception();
            }
            setWorkerThread(false);
        });
        return;
    }
    ConnectionImpl *cn = d->conn();
    cn->transaction();
    try {
        std::vector<Impl::Group> gs = d->groups(d->pvals, times);
        d->rowsAffected = d->send(gs);
        d->rowsAffectedPending = false;
    } catch (...) {
        cn->autoFail();
        throw;
    }
    cn->autoCommit();
}

void Query::setBackgroundExecution(bool on)
{
    if (!on)
        d->settle();
    d->background = on;
}

void Query::waitForExecution() { d->rethrowWorkerError(); }

} // namespace db
