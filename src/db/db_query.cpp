// Query of the database access layer: prepared statements with named
// parameters, buffered results, editing of the SELECT's single table and
// array execution.
#include "db/db_internal.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <thread>

using namespace Firebird;
using namespace db::detail;

namespace db {

struct Query::Impl {
    Query *self = nullptr;
    Connection *connection = nullptr;
    Connection::Impl *c = nullptr;      // null once the connection is destroyed

    QStringList lines;

    // Prepared statement of the current text.
    IStatement *stmt = nullptr;
    IMessageMetadata *in = nullptr;
    IMessageMetadata *out = nullptr;
    unsigned stmtType = 0;
    QString preparedText;
    bool textDirty = true;     // text changed since the last prepare
    int nameHint = -1;         // last parameter looked up
    ParsedSql parsed;
    std::vector<Col> inCols;             // per marker
    std::vector<int> nameCol;            // per name: index of its first marker
    unsigned inLen = 0;
    std::vector<unsigned char> inBuf;

    // Parameter values [row][name].
    using Rows = std::vector<std::vector<Val>>;
    int arraySize = 1;
    Rows pvals;

    // Array execution in the background: the rows in flight, the worker
    // sending them and what it failed with.
    bool background = false;
    Rows flight;
    std::thread worker;
    std::exception_ptr workerError;

    // Result.
    IResultSet *rs = nullptr;
    // Reading in a read-only snapshot transaction of the query's own: the
    // cursor's transaction while it is open, and the count of its rows.
    bool ownSnapshot = false;
    ITransaction *ownTra = nullptr;
    int snapshotCount = -1;
    std::vector<unsigned char> outBuf;
    std::vector<Col> cols;
    std::vector<std::string> rows;
    bool active = false;
    bool allFetched = true;
    bool eof = true;
    int cur = -1;
    mutable std::vector<Val> curVals;
    mutable int curValsRow = -1;
    Val scratch;

    // Editing.
    RecordState state = RecordState::Inactive;
    std::vector<Val> pending;
    std::vector<char> assigned;
    std::vector<Val> orig;
    bool appendMode = false;

    int rowsAffected = 0;
    bool rowsAffectedPending = false;   // execSql ran; the count is asked of the server on demand
    std::map<int, std::function<void(QueryEvent)>> observers;
    int nextObserver = 1;

    // Array execution blocks by group size.
    struct Block {
        IStatement *stmt = nullptr;
        IMessageMetadata *in = nullptr;
        std::vector<Col> cols;
        std::vector<unsigned char> buf;
    };
    std::map<std::string, Block> blocks;   // by group size and text widths
    int refusedCap = 0;          // group size cap after the server refused a block
    std::vector<int> widths;     // per marker: declared characters of a text parameter (0: the column's)

    // ------------------------------------------------------------------ helpers
    Connection::Impl *conn()
    {
        if (!c)
            throw Error(QStringLiteral("The query's connection no longer exists"));
        c->settle();
        return c;
    }

    // Waits for the rows in flight. Their failure stays recorded for the
    // next execute() of this query and for the connection's commit.
    void settle()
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
    void rethrowWorkerError()
    {
        settle();
        if (std::exception_ptr e = std::exchange(workerError, nullptr))
            std::rethrow_exception(e);
    }

    void notify(QueryEvent e)
    {
        if (observers.empty())
            return;
        auto copy = observers;
        for (auto &kv : copy)
            if (kv.second)
                kv.second(e);
    }

    QString text() const { return lines.join(QLatin1Char('\n')); }

    void freeBlocks(bool serverSide)
    {
        Status st;
        CallGuard guard(c);
        for (auto &kv : blocks) {
            if (kv.second.stmt) {
                if (serverSide) {
                    try { kv.second.stmt->free(st()); } catch (...) { kv.second.stmt->release(); }
                } else {
                    kv.second.stmt->release();
                }
            }
            if (kv.second.in)
                kv.second.in->release();
        }
        blocks.clear();
        refusedCap = 0;
    }

    void closeCursor(bool serverSide = true)
    {
        Status st;
        CallGuard guard(c);
        if (rs) {
            if (serverSide) {
                try { rs->close(st()); } catch (...) { rs->release(); }
            } else {
                rs->release();
            }
            rs = nullptr;
        }
        if (ownTra) {   // the snapshot ends with its cursor (it changed nothing)
            if (serverSide) {
                try { ownTra->commit(st()); } catch (...) { ownTra->release(); }
            } else {
                ownTra->release();
            }
            ownTra = nullptr;
        }
    }

    // The transaction the cursor reads in.
    ITransaction *cursorTransaction() const { return ownTra ? ownTra : c->tra; }

    void dropPrepared(bool serverSide = true)
    {
        settle();
        closeCursor(serverSide);
        freeBlocks(serverSide);
        Status st;
        CallGuard guard(c);
        if (stmt) {
            if (serverSide) {
                try { stmt->free(st()); } catch (...) { stmt->release(); }
            } else {
                stmt->release();
            }
            stmt = nullptr;
        }
        if (rowsAffectedPending) {
            rowsAffectedPending = false;
            rowsAffected = -1;
        }
        if (in) { in->release(); in = nullptr; }
        if (out) { out->release(); out = nullptr; }
        preparedText.clear();
        textDirty = true;
        allFetched = true;
    }

    void textChanged()
    {
        if (active)
            self->close();
        dropPrepared();
        pvals.clear();
        parsed = ParsedSql();
    }

    void sizeParams()
    {
        const size_t names = size_t(parsed.names.size());
        if (pvals.size() != size_t(arraySize))
            pvals.resize(size_t(arraySize));
        for (auto &r : pvals)
            if (r.size() != names)
                r.resize(names);
    }

    void ensurePrepared()
    {
        if (stmt && !textDirty && c && c->att)
            return;   // no wait for rows in flight: the next rows are filled meanwhile
        Connection::Impl *cn = conn();
        const QString t = text();
        const QStringList oldNames = parsed.names;
        dropPrepared();
        if (t.trimmed().isEmpty())
            throw Error(QStringLiteral("The query has no SQL text"));
        parsed = parseSql(t);
        if (parsed.names != oldNames)
            pvals.clear();
        ITransaction *tr = cn->transaction();
        Status st;
        CallGuard guard(cn);
        try {
            const QByteArray sql = parsed.converted.toUtf8();
            stmt = cn->att->prepare(st(), tr, 0, sql.constData(), SQL_DIALECT_V6,
                                    IStatement::PREPARE_PREFETCH_METADATA);
            stmtType = stmt->getType(st());
            IMessageMetadata *in0 = stmt->getInputMetadata(st());
            in = coerceInput(in0);
            in0->release();
            out = stmt->getOutputMetadata(st());
            inCols = describe(in, true);
            inLen = in->getMessageLength(st());
            inBuf.assign(inLen, 0);
        } catch (const FbException &e) {
            dropPrepared();
            cn->raise(e);
        }
        if (inCols.size() != parsed.markerName.size()) {
            dropPrepared();
            throw Error(QStringLiteral("Parameters of the statement must all be named (\":NAME\")"));
        }
        nameCol.assign(size_t(parsed.names.size()), -1);
        for (size_t k = 0; k < parsed.markerName.size(); ++k) {
            const int n = parsed.markerName[k];
            if (nameCol[size_t(n)] < 0)
                nameCol[size_t(n)] = int(k);
            inCols[k].name = parsed.names.at(n);
        }
        preparedText = t;
        textDirty = false;
        sizeParams();
    }

    void buildInput(const Rows &src, int row)
    {
        Connection::Impl *cn = c;
        const auto &vals = src[size_t(row)];
        for (size_t k = 0; k < inCols.size(); ++k) {
            const int n = parsed.markerName[k];
            const Col &src = inCols[size_t(nameCol[size_t(n)])];
            const Val &v = vals[size_t(n)];
            if (int(k) == nameCol[size_t(n)] || (src.kind == inCols[k].kind && src.scale == inCols[k].scale)) {
                writeVal(inCols[k], v, inBuf.data(), cn->att, cn->tra);
            } else {
                Val cv;
                if (!convertVal(src, v, inCols[k], cv))
                    throw Error(QStringLiteral("'%1' is not a valid value for parameter '%2'")
                                    .arg(valToText(src, v), inCols[k].name));
                writeVal(inCols[k], cv, inBuf.data(), cn->att, cn->tra);
            }
        }
    }

    bool fetchOne()
    {
        if (allFetched || !rs)
            return false;
        Connection::Impl *cn = conn();
        Status st;
        CallGuard guard(cn);
        try {
            if (rs->fetchNext(st(), outBuf.data()) != IStatus::RESULT_OK) {
                closeCursor();
                allFetched = true;
                return false;
            }
            std::string row;
            row.reserve(rows.empty() ? 64 : rows.back().size());
            for (const Col &col : cols) {
                readVal(col, outBuf.data(), scratch, cn->att, cursorTransaction());
                appendPacked(row, col, scratch);
            }
            rows.push_back(std::move(row));
        } catch (const FbException &e) {
            closeCursor();
            allFetched = true;
            cn->raise(e);
        }
        return true;
    }

    void fetchRest()
    {
        while (fetchOne()) {
        }
    }

    const std::vector<Val> &currentVals() const
    {
        if (state == RecordState::Edit || state == RecordState::Insert)
            return pending;
        if (cur >= 0 && size_t(cur) < rows.size()) {
            if (curValsRow != cur) {
                unpackRow(cols, rows[size_t(cur)], curVals);
                curValsRow = cur;
            }
            return curVals;
        }
        curVals.assign(cols.size(), Val());
        curValsRow = -1;
        return curVals;
    }

    void checkActive() const
    {
        if (!active)
            throw Error(QStringLiteral("Cannot perform this operation on a closed dataset"));
    }

    void checkBrowse()
    {
        if (state == RecordState::Edit || state == RecordState::Insert)
            self->post();
    }

    // Table of the SELECT and its updatable columns.
    QString table() const
    {
        QString t;
        for (const Col &col : cols) {
            if (col.relation.isEmpty() || col.field.isEmpty())
                continue;
            if (t.isEmpty())
                t = col.relation;
        }
        if (t.isEmpty())
            throw Error(QStringLiteral("The query has no table to update"));
        return t;
    }

    bool updatable(const Col &col, const QString &t) const
    {
        return col.relation == t && !col.field.isEmpty();
    }

    // WHERE clause identifying the row with `orig`; fills the columns whose
    // original values become parameters.
    QString keyWhere(const QString &t, std::vector<int> &keyCols, bool &rows1)
    {
        keyCols.clear();
        rows1 = false;
        const QStringList pk = conn()->primaryKey(t);
        if (!pk.isEmpty()) {
            QStringList parts;
            for (const QString &f : pk) {
                int found = -1;
                for (size_t i = 0; i < cols.size(); ++i)
                    if (updatable(cols[i], t) && cols[i].field == f) { found = int(i); break; }
                if (found < 0) { parts.clear(); keyCols.clear(); break; }
                keyCols.push_back(found);
                parts << quoteIdent(f) + QStringLiteral(" = ?");
            }
            if (!parts.isEmpty())
                return parts.join(QStringLiteral(" AND "));
        }
        QStringList parts;
        QStringList seen;
        for (size_t i = 0; i < cols.size(); ++i) {
            const Col &col = cols[i];
            if (!updatable(col, t) || col.kind == Kind::Blob || col.kind == Kind::BlobText || seen.contains(col.field))
                continue;
            seen << col.field;
            keyCols.push_back(int(i));
            parts << quoteIdent(col.field) + QStringLiteral(" IS NOT DISTINCT FROM ?");
        }
        if (parts.isEmpty())
            throw Error(QStringLiteral("Cannot identify the row of table %1").arg(t));
        rows1 = true;
        return parts.join(QStringLiteral(" AND "));
    }

    QString returningList(const QString &t, std::vector<int> &retCols) const
    {
        retCols.clear();
        QStringList parts, seen;
        for (size_t i = 0; i < cols.size(); ++i) {
            if (!updatable(cols[i], t) || seen.contains(cols[i].field))
                continue;
            seen << cols[i].field;
            retCols.push_back(int(i));
            parts << quoteIdent(cols[i].field);
        }
        return parts.join(QStringLiteral(", "));
    }

    // Runs a cached DML statement: parameters from (column index, value),
    // returning values into `vals`.
    int runDml(const QString &sql, const std::vector<std::pair<int, const Val *>> &params,
               const std::vector<int> &retCols, std::vector<Val> *vals, bool countRows = true)
    {
        Connection::Impl *cn = conn();
        ITransaction *tr = cn->transaction();
        Connection::Impl::Cached &cd = cn->dml(sql);
        std::vector<unsigned char> ib(cd.inLen), ob(cd.outLen);
        Status st;
        CallGuard guard(cn);
        int affected = 0;
        try {
            for (size_t k = 0; k < params.size() && k < cd.inCols.size(); ++k) {
                const Col &src = cols[size_t(params[k].first)];
                Val cv;
                if (!convertVal(src, *params[k].second, cd.inCols[k], cv))
                    throw Error(QStringLiteral("'%1' is not a valid value for field '%2'")
                                    .arg(valToText(src, *params[k].second), src.name));
                writeVal(cd.inCols[k], cv, ib.data(), cn->att, tr);
            }
            const bool hasOut = !cd.outCols.empty();
            cd.stmt->execute(st(), tr, cd.in, ib.data(), hasOut ? cd.out : nullptr, hasOut ? ob.data() : nullptr);
            affected = countRows ? int(cd.stmt->getAffectedRecords(st())) : 1;
            if (hasOut && vals && affected > 0) {
                for (size_t k = 0; k < cd.outCols.size() && k < retCols.size(); ++k) {
                    Val v;
                    readVal(cd.outCols[k], ob.data(), v, cn->att, tr);
                    const Col &dst = cols[size_t(retCols[k])];
                    for (size_t i = 0; i < cols.size(); ++i) {
                        if (cols[i].relation == dst.relation && cols[i].field == dst.field) {
                            Val cv;
                            if (convertVal(cd.outCols[k], v, cols[i], cv))
                                (*vals)[i] = std::move(cv);
                        }
                    }
                }
            }
        } catch (const FbException &e) {
            cn->raise(e);
        }
        return affected;
    }

    // ------------------------------------------------------- array execution
    QString rowStatement(int r) const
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

    static bool utf8Text(const Col &col)
    {
        return (col.type == SQL_TEXT || col.type == SQL_VARYING) && (col.charSet & 0xFF) != 0 && (col.charSet & 0xFF) != 1;
    }

    static QString typeDecl(const Col &col, int width = 0)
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
            return col.subType == 1 ? QStringLiteral("BLOB SUB_TYPE TEXT CHARACTER SET UTF8")
                                    : QStringLiteral("BLOB SUB_TYPE 0");
        case SQL_BOOLEAN: return QStringLiteral("BOOLEAN");
        default: return QString();
        }
    }

    // Text parameters are declared only as wide as the longest value of the
    // rows being executed (rounded up to a power of two), so wide columns do
    // not shrink the groups: the message carries each VARCHAR at its declared size.
    void computeWidths(const Rows &rows, int times)
    {
        widths.assign(inCols.size(), 0);
        for (size_t k = 0; k < inCols.size(); ++k) {
            const int n = parsed.markerName[k];
            const Col &src = inCols[size_t(nameCol[size_t(n)])];
            if (!utf8Text(inCols[k]) || src.kind != Kind::Text)
                continue;
            size_t maxBytes = 0;
            for (int r = 0; r < times; ++r) {
                const Val &v = rows[size_t(r)][size_t(n)];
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

    std::string blockKey(int g) const
    {
        std::string key = std::to_string(g);
        for (int w : widths) {
            key += ',';
            key += std::to_string(w);
        }
        return key;
    }

    // Bytes and alignment of a value of the type typeDecl() declares, in a message.
    static std::pair<size_t, size_t> messageSlot(const Col &col, int width)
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

    // Rows per group: as many as keep the EXECUTE BLOCK's text (counted
    // exactly as block() writes it) within the 64 KB a statement may have and
    // its message within the same bound (estimated from above).
    int computeBlockRows()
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
            const size_t stmt = row0 + nm * (dr - 1) + 2;   // the row's statement and ";\n"
            size_t m = message;
            for (const auto &[bytes, a] : msg)
                m = align(align(m, a) + bytes, 2) + 2;   // the value, then its null indicator
            if (text + decls + stmt > kTextLimit || align(m, 8) > kMsgLimit)
                break;
            text += decls + stmt;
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

    Block &block(int g)
    {
        const std::string key = blockKey(g);
        auto it = blocks.find(key);
        if (it != blocks.end())
            return it->second;
        Connection::Impl *cn = c;
        if (blocks.size() >= 64) {   // many width combinations: start over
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
        try {
            const QByteArray text = sql.toUtf8();
            b.stmt = cn->att->prepare(st(), cn->transaction(), 0, text.constData(), SQL_DIALECT_V6,
                                      IStatement::PREPARE_PREFETCH_METADATA);
            IMessageMetadata *in0 = b.stmt->getInputMetadata(st());
            b.in = coerceInput(in0);
            in0->release();
            b.cols = describe(b.in, true);
            b.buf.assign(b.in->getMessageLength(st()), 0);
            if (qEnvironmentVariableIsSet("SINC_DB_TRACE"))
                qInfo("db: group of %d rows: %d bytes of text, message of %u bytes", g, int(text.size()),
                      b.in->getMessageLength(st()));
        } catch (const FbException &e) {
            if (b.stmt) b.stmt->release();
            if (b.in) b.in->release();
            cn->raise(e);
        }
        return blocks.emplace(key, std::move(b)).first->second;
    }

    // Prepares the group of g rows; false when the server refuses it (too
    // many contexts for a statement such as UPDATE OR INSERT, a block too
    // large): the caller then tries smaller groups.
    bool tryBlock(int g)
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

    int runBlock(const Rows &src, int g, int firstRow)
    {
        Connection::Impl *cn = c;
        Block &b = block(g);
        const size_t nm = inCols.size();
        Status st;
        CallGuard guard(cn);
        for (int r = 0; r < g; ++r) {
            const auto &vals = src[size_t(firstRow + r)];
            for (size_t k = 0; k < nm; ++k) {
                const int n = parsed.markerName[k];
                const Col &src = inCols[size_t(nameCol[size_t(n)])];
                const Col &dst = b.cols[size_t(r) * nm + k];
                const Val &v = vals[size_t(n)];
                if (src.kind == dst.kind && src.scale == dst.scale) {
                    writeVal(dst, v, b.buf.data(), cn->att, cn->tra);
                } else {
                    Val cv;
                    if (!convertVal(src, v, dst, cv))
                        throw Error(QStringLiteral("'%1' is not a valid value for parameter '%2'")
                                        .arg(valToText(src, v), parsed.names.at(n)));
                    writeVal(dst, cv, b.buf.data(), cn->att, cn->tra);
                }
            }
        }
        try {
            b.stmt->execute(st(), cn->tra, b.in, b.buf.data(), nullptr, nullptr);
            return g;
        } catch (const FbException &e) {
            cn->raise(e);
        }
    }

    int runSingle(const Rows &src, int row, bool countRows = true)
    {
        Connection::Impl *cn = c;
        buildInput(src, row);
        Status st;
        CallGuard guard(cn);
        try {
            std::vector<unsigned char> ob;
            const bool hasOut = out && out->getCount(st()) > 0;
            if (hasOut)
                ob.resize(out->getMessageLength(st()));
            stmt->execute(st(), cn->tra, in, inBuf.data(), hasOut ? out : nullptr, hasOut ? ob.data() : nullptr);
            return countRows ? int(stmt->getAffectedRecords(st())) : 1;
        } catch (const FbException &e) {
            cn->raise(e);
        }
    }

    // Sends rows 0..times-1 of src in groups as large as the server takes.
    int runArray(const Rows &src, int times)
    {
        int total = 0;
        int blockRows = 1;
        if (!inCols.empty() && times > 1) {
            computeWidths(src, times);
            blockRows = computeBlockRows();
        }
        int done = 0;
        while (done < times) {
            const int g = std::min(blockRows, times - done);
            if (g > 1 && !tryBlock(g)) {
                blockRows = refusedCap = std::max(1, g / 2);
                continue;
            }
            if (g <= 1) {
                total += runSingle(src, done, false);
                done += 1;
            } else {
                total += runBlock(src, g, done);
                done += g;
            }
        }
        return total;
    }

    int findName(const QString &name)
    {
        const int n = int(parsed.names.size());
        // the same parameter again (filling a column of the array) or the next one (filling a row)
        if (nameHint >= 0 && nameHint < n && parsed.names.at(nameHint).compare(name, Qt::CaseInsensitive) == 0)
            return nameHint;
        const int h = nameHint + 1;
        if (h >= 0 && h < n && parsed.names.at(h).compare(name, Qt::CaseInsensitive) == 0)
            return nameHint = h;
        for (int i = 0; i < n; ++i)
            if (parsed.names.at(i).compare(name, Qt::CaseInsensitive) == 0)
                return nameHint = i;
        return -1;
    }
};

// Hooks used by the connection.
void querySettle(Query::Impl *q) { q->settle(); }

std::exception_ptr queryTakeWorkerError(Query::Impl *q)
{
    q->settle();
    return std::exchange(q->workerError, nullptr);
}

void queryFetchRest(Query::Impl *q)
{
    if (q->rs && !q->ownTra)   // a cursor in a snapshot of its own outlives the connection's transaction
        q->fetchRest();
}

void queryDropStatements(Query::Impl *q)
{
    if (q->rs)
        q->fetchRest();
    q->dropPrepared(true);
}

void queryDetachConnection(Query::Impl *q)
{
    q->dropPrepared(false);
    q->allFetched = true;
}

void queryForgetConnection(Query::Impl *q)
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
    d->c = connection.impl();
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

void Query::open()
{
    if (d->active)
        close();
    d->ensurePrepared();
    Connection::Impl *cn = d->conn();
    if (d->stmtType != isc_info_sql_stmt_select && d->stmtType != isc_info_sql_stmt_select_for_upd)
        throw Error(QStringLiteral("The statement returns no rows; open needs a SELECT"));
    ITransaction *tr = cn->transaction();
    d->buildInput(d->pvals, 0);
    d->snapshotCount = -1;
    Status st;
    CallGuard guard(cn);
    try {
        if (d->ownSnapshot) {
            IXpbBuilder *tpb = util()->getXpbBuilder(st(), IXpbBuilder::TPB, nullptr, 0);
            tpb->insertTag(st(), isc_tpb_read);
            tpb->insertTag(st(), isc_tpb_concurrency);
            tpb->insertTag(st(), isc_tpb_nowait);
            d->ownTra = cn->att->startTransaction(st(), tpb->getBufferLength(st()), tpb->getBuffer(st()));
            tpb->dispose();
            tr = d->ownTra;
        }
        d->rs = d->stmt->openCursor(st(), tr, d->in, d->inBuf.data(), d->out, 0);
        d->cols = describe(d->out, false);
        d->outBuf.assign(d->out->getMessageLength(st()), 0);
    } catch (const FbException &e) {
        d->closeCursor();
        cn->raise(e);
    }
    d->rows.clear();
    d->curValsRow = -1;
    d->allFetched = false;
    d->active = true;
    d->state = RecordState::Browse;
    d->fetchOne();
    d->cur = d->rows.empty() ? -1 : 0;
    d->eof = d->rows.empty();
    d->notify(QueryEvent::Opened);
    if (afterOpen)
        afterOpen(*this);
}

void Query::close()
{
    const bool was = d->active;
    d->closeCursor(d->c && d->c->att);
    d->allFetched = true;
    d->rows.clear();
    d->rows.shrink_to_fit();
    d->curValsRow = -1;
    d->cur = -1;
    d->eof = true;
    d->active = false;
    d->state = RecordState::Inactive;
    d->pending.clear();
    d->assigned.clear();
    if (was)
        d->notify(QueryEvent::Closed);
}

bool Query::active() const { return d->active; }

void Query::fetchAll()
{
    d->checkActive();
    const size_t before = d->rows.size();
    d->fetchRest();
    if (d->rows.size() != before)
        d->notify(QueryEvent::RowsChanged);
}

int Query::recordCount() const { return int(d->rows.size()); }

void Query::setOwnSnapshot(bool on)
{
    if (on != d->ownSnapshot && d->active)
        close();
    d->ownSnapshot = on;
}

int Query::snapshotRowCount()
{
    d->checkActive();
    if (d->snapshotCount >= 0)
        return d->snapshotCount;
    if (!d->ownTra) {   // every row read already (or not in a snapshot of its own)
        fetchAll();
        return d->snapshotCount = int(d->rows.size());
    }
    Connection::Impl *cn = d->conn();
    const QByteArray sql = (QStringLiteral("SELECT COUNT(*) FROM (\n") + d->parsed.converted + QStringLiteral("\n)")).toUtf8();
    Status st;
    CallGuard guard(cn);
    IStatement *count = nullptr;
    try {
        count = cn->att->prepare(st(), d->ownTra, 0, sql.constData(), SQL_DIALECT_V6, 0);
        IMessageMetadata *out = count->getOutputMetadata(st());
        std::vector<unsigned char> buf(out->getMessageLength(st()));
        const unsigned offset = out->getOffset(st(), 0);
        const unsigned type = out->getType(st(), 0) & ~1u;
        count->execute(st(), d->ownTra, d->in, d->inBuf.data(), out, buf.data());
        int64_t n = 0;
        if (type == SQL_INT64)
            std::memcpy(&n, buf.data() + offset, sizeof n);
        else {
            int32_t n32 = 0;
            std::memcpy(&n32, buf.data() + offset, sizeof n32);
            n = n32;
        }
        out->release();
        count->free(st());
        count = nullptr;
        d->snapshotCount = int(n);
    } catch (const FbException &e) {
        if (count)
            count->release();
        cn->raise(e);
    }
    return d->snapshotCount;
}
int Query::recNo() const { return d->active && d->cur >= 0 ? d->cur + 1 : 0; }

void Query::first()
{
    d->checkActive();
    d->checkBrowse();
    d->cur = d->rows.empty() ? -1 : 0;
    d->eof = d->rows.empty();
    d->notify(QueryEvent::Scrolled);
}

void Query::next()
{
    d->checkActive();
    d->checkBrowse();
    if (d->cur + 1 < int(d->rows.size())) {
        ++d->cur;
    } else if (d->fetchOne()) {
        ++d->cur;
    } else {
        d->eof = true;
        return;
    }
    d->eof = false;
    d->notify(QueryEvent::Scrolled);
}

bool Query::eof() const { return !d->active || d->eof; }
bool Query::isEmpty() const { return !d->active || d->rows.empty(); }

void Query::moveTo(int recNo)
{
    d->checkActive();
    d->checkBrowse();
    while (int(d->rows.size()) < recNo && d->fetchOne()) {
    }
    if (recNo < 1 || recNo > int(d->rows.size()))
        throw Error(QStringLiteral("Record %1 does not exist").arg(recNo));
    d->cur = recNo - 1;
    d->eof = false;
    d->notify(QueryEvent::Scrolled);
}

int Query::fieldCount() const { return int(d->cols.size()); }
QString Query::fieldName(int i) const { return i >= 0 && i < int(d->cols.size()) ? d->cols[size_t(i)].name : QString(); }

int Query::fieldIndex(const QString &name) const
{
    for (size_t i = 0; i < d->cols.size(); ++i)
        if (d->cols[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

Field Query::field(const QString &name)
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("Field '%1' not found").arg(name));
    return Field(this, i);
}

Field Query::field(int i)
{
    if (i < 0 || i >= int(d->cols.size()))
        throw Error(QStringLiteral("Field index %1 out of range").arg(i));
    return Field(this, i);
}

QString Query::displayText(int row, int column) const
{
    if (row < 0 || row >= int(d->rows.size()) || column < 0 || column >= int(d->cols.size()))
        return QString();
    if (row == d->cur && (d->state == RecordState::Edit))
        return valToText(d->cols[size_t(column)], d->pending[size_t(column)]);
    Val v;
    unpackOne(d->cols, d->rows[size_t(row)], column, v);
    return valToText(d->cols[size_t(column)], v);
}

bool Query::displayIsNull(int row, int column) const
{
    if (row < 0 || row >= int(d->rows.size()) || column < 0 || column >= int(d->cols.size()))
        return true;
    Val v;
    unpackOne(d->cols, d->rows[size_t(row)], column, v);
    return v.null;
}

void Query::append()
{
    d->checkActive();
    d->checkBrowse();
    d->pending.assign(d->cols.size(), Val());
    d->assigned.assign(d->cols.size(), 0);
    d->appendMode = true;
    d->state = RecordState::Insert;
    d->notify(QueryEvent::StateChanged);
}

void Query::insert()
{
    d->checkActive();
    d->checkBrowse();
    d->pending.assign(d->cols.size(), Val());
    d->assigned.assign(d->cols.size(), 0);
    d->appendMode = false;
    d->state = RecordState::Insert;
    d->notify(QueryEvent::StateChanged);
}

void Query::edit()
{
    d->checkActive();
    if (d->state == RecordState::Edit || d->state == RecordState::Insert)
        return;
    if (d->cur < 0) {
        append();
        return;
    }
    d->pending = d->currentVals();
    d->orig = d->pending;
    d->assigned.assign(d->cols.size(), 0);
    d->state = RecordState::Edit;
    d->notify(QueryEvent::StateChanged);
}

void Query::post()
{
    if (d->state != RecordState::Edit && d->state != RecordState::Insert)
        throw Error(QStringLiteral("Dataset not in edit or insert mode"));
    Connection::Impl *cn = d->conn();
    const QString t = d->table();
    std::vector<int> retCols;
    const QString ret = d->returningList(t, retCols);
    std::vector<Val> vals = d->pending;
    std::vector<std::pair<int, const Val *>> params;
    QStringList setCols;
    QStringList seen;
    for (size_t i = 0; i < d->cols.size(); ++i) {
        if (!d->assigned[i] || !d->updatable(d->cols[i], t) || seen.contains(d->cols[i].field))
            continue;
        seen << d->cols[i].field;
        setCols << quoteIdent(d->cols[i].field);
        params.emplace_back(int(i), &d->pending[i]);
    }
    const QString returning = ret.isEmpty() ? QString() : QStringLiteral(" RETURNING ") + ret;
    if (d->state == RecordState::Insert) {
        QString sql;
        if (setCols.isEmpty()) {
            sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteIdent(t)) + returning;
        } else {
            QStringList marks;
            for (int i = 0; i < setCols.size(); ++i)
                marks << QStringLiteral("?");
            sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(quoteIdent(t), setCols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")))
                + returning;
        }
        d->runDml(sql, params, retCols, &vals, false);
        std::string row;
        for (size_t i = 0; i < d->cols.size(); ++i)
            appendPacked(row, d->cols[i], vals[i]);
        int at;
        if (d->appendMode || d->cur < 0) {
            at = d->appendMode ? int(d->rows.size()) : 0;
        } else {
            at = d->cur;
        }
        d->rows.insert(d->rows.begin() + at, std::move(row));
        d->cur = at;
        d->eof = false;
    } else {
        if (!setCols.isEmpty()) {
            std::vector<int> keyCols;
            bool rows1 = false;
            const QString where = d->keyWhere(t, keyCols, rows1);
            QStringList sets;
            for (const QString &c : setCols)
                sets << c + QStringLiteral(" = ?");
            const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(quoteIdent(t), sets.join(QStringLiteral(", ")), where)
                                + (rows1 ? QStringLiteral(" ROWS 1") : QString()) + returning;
            for (int k : keyCols)
                params.emplace_back(k, &d->orig[size_t(k)]);
            const int n = d->runDml(sql, params, retCols, &vals);
            if (n == 0)
                throw Error(QStringLiteral("Record not found or changed by another user (table %1)").arg(t));
            std::string row;
            for (size_t i = 0; i < d->cols.size(); ++i)
                appendPacked(row, d->cols[i], vals[i]);
            d->rows[size_t(d->cur)] = std::move(row);
        }
    }
    d->curValsRow = -1;
    d->state = RecordState::Browse;
    d->pending.clear();
    d->assigned.clear();
    d->orig.clear();
    cn->autoCommit();
    d->notify(QueryEvent::RowsChanged);
    d->notify(QueryEvent::StateChanged);
    if (afterPost)
        afterPost(*this);
}

void Query::cancel()
{
    if (d->state != RecordState::Edit && d->state != RecordState::Insert)
        return;
    d->state = RecordState::Browse;
    d->pending.clear();
    d->assigned.clear();
    d->orig.clear();
    d->notify(QueryEvent::StateChanged);
}

void Query::remove()
{
    d->checkActive();
    if (d->state == RecordState::Edit || d->state == RecordState::Insert)
        cancel();
    if (d->cur < 0)
        throw Error(QStringLiteral("Cannot delete: the dataset is empty"));
    Connection::Impl *cn = d->conn();
    const QString t = d->table();
    std::vector<Val> origVals = d->currentVals();
    std::vector<int> keyCols;
    bool rows1 = false;
    const QString where = d->keyWhere(t, keyCols, rows1);
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2").arg(quoteIdent(t), where)
                        + (rows1 ? QStringLiteral(" ROWS 1") : QString());
    std::vector<std::pair<int, const Val *>> params;
    for (int k : keyCols)
        params.emplace_back(k, &origVals[size_t(k)]);
    const int n = d->runDml(sql, params, {}, nullptr);
    if (n == 0)
        throw Error(QStringLiteral("Record not found or changed by another user (table %1)").arg(t));
    d->rows.erase(d->rows.begin() + d->cur);
    d->curValsRow = -1;
    if (d->cur >= int(d->rows.size())) {
        if (!d->fetchOne())
            d->cur = int(d->rows.size()) - 1;
    }
    d->eof = d->rows.empty();
    cn->autoCommit();
    d->notify(QueryEvent::RowsChanged);
}

RecordState Query::state() const { return d->state; }

void Query::execSql()
{
    if (d->active)
        close();
    d->ensurePrepared();
    Connection::Impl *cn = d->conn();
    ITransaction *tr = cn->transaction();
    if (d->stmtType == isc_info_sql_stmt_select || d->stmtType == isc_info_sql_stmt_select_for_upd) {
        d->buildInput(d->pvals, 0);
        Status st;
        CallGuard guard(cn);
        try {
            IResultSet *r = d->stmt->openCursor(st(), tr, d->in, d->inBuf.data(), d->out, 0);
            r->close(st());
            d->rowsAffected = 0;
            d->rowsAffectedPending = false;
        } catch (const FbException &e) {
            cn->raise(e);
        }
    } else {
        d->rowsAffected = d->runSingle(d->pvals, 0, false);
        d->rowsAffectedPending = true;
    }
    cn->autoCommit();
}

int Query::rowsAffected() const
{
    d->settle();
    if (d->rowsAffectedPending) {
        d->rowsAffectedPending = false;
        d->rowsAffected = -1;
        if (d->stmt && d->c && d->c->att) {
            Status st;
            try {
                d->rowsAffected = int(d->stmt->getAffectedRecords(st()));
            } catch (const FbException &) {
            }
        }
    }
    return d->rowsAffected;
}

int Query::paramCount() const
{
    if (!d->textDirty && d->stmt)
        return int(d->parsed.names.size());
    return int(parseSql(d->text()).names.size());
}

Param Query::param(const QString &name) { return param(name, 0); }

Param Query::param(const QString &name, int row)
{
    d->ensurePrepared();
    const int i = d->findName(name);
    if (i < 0)
        throw Error(QStringLiteral("Parameter '%1' not found").arg(name));
    if (row < 0 || row >= d->arraySize)
        throw Error(QStringLiteral("Parameter row %1 out of range (array size %2)").arg(row).arg(d->arraySize));
    return Param(this, i, row);
}

void Query::setArraySize(int n)
{
    d->arraySize = std::max(1, n);
    if (d->stmt)
        d->sizeParams();
}

int Query::arraySize() const { return d->arraySize; }

void Query::execute(int times)
{
    d->rethrowWorkerError();   // rows sent in the background before these failed
    if (times <= 0)
        return;
    if (d->active)
        close();
    d->ensurePrepared();
    if (times > d->arraySize)
        throw Error(QStringLiteral("execute(%1) exceeds the array size %2").arg(times).arg(d->arraySize));
    Connection::Impl *cn = d->conn();
    cn->transaction();
    if (d->stmtType == isc_info_sql_stmt_select || d->stmtType == isc_info_sql_stmt_select_for_upd)
        throw Error(QStringLiteral("Array execution needs a statement without result"));
    if (d->background && cn->explicitTx) {
        // The worker sends these rows while the caller fills the next ones.
        std::swap(d->flight, d->pvals);
        d->sizeParams();
        Query::Impl *q = d.get();
        d->worker = std::thread([q, times] {
            setWorkerThread(true);
            try {
                q->rowsAffected = q->runArray(q->flight, times);
                q->rowsAffectedPending = false;
            } catch (...) {
                q->workerError = std::current_exception();
            }
            setWorkerThread(false);
        });
        return;
    }
    try {
        d->rowsAffected = d->runArray(d->pvals, times);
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

int Query::addObserver(std::function<void(QueryEvent)> observer)
{
    const int id = d->nextObserver++;
    d->observers.emplace(id, std::move(observer));
    return id;
}

void Query::removeObserver(int id) { d->observers.erase(id); }

// ----------------------------------------------------------------------- Field

static const Col &fieldCol(Query::Impl *d, int i) { return d->cols[size_t(i)]; }

// What a conversion error names ("field 'X'", "parameter 'Y'"); the text is
// built only when an error is thrown, not for every value converted.
struct What {
    const char *kind;
    const QString &name;
    QString text() const { return QStringLiteral("%1 '%2'").arg(QLatin1String(kind), name); }
};

static const Val &fieldVal(Query::Impl *d, int i)
{
    const auto &v = d->currentVals();
    static const Val nullVal;
    if (size_t(i) >= v.size())
        return nullVal;
    return v[size_t(i)];
}

static Val &writable(Query::Impl *d, int i)
{
    if (d->state != RecordState::Edit && d->state != RecordState::Insert)
        throw Error(QStringLiteral("Dataset not in edit or insert mode (field '%1')").arg(d->cols[size_t(i)].name));
    d->assigned[size_t(i)] = 1;
    return d->pending[size_t(i)];
}

QString Field::name() const { return fieldCol(m_q->d.get(), m_index).name; }
bool Field::isNull() const { return fieldVal(m_q->d.get(), m_index).null; }
QString Field::asString() const { return valToText(fieldCol(m_q->d.get(), m_index), fieldVal(m_q->d.get(), m_index)); }

static qint64 valToInteger(const Col &c, const Val &v, const What &what)
{
    if (v.null)
        return 0;
    switch (c.kind) {
    case Kind::Int: {
        if (c.scale >= 0) {
            qint64 r = v.i;
            for (int k = 0; k < c.scale; ++k) r *= 10;
            return r;
        }
        const double p = std::pow(10.0, -c.scale);
        int64_t div = int64_t(p);
        int64_t q = v.i / div, rem = v.i % div;
        if (std::llabs(rem) * 2 >= div)
            q += v.i < 0 ? -1 : 1;
        return q;
    }
    case Kind::Double: case Kind::Float: return qint64(std::llround(v.d));
    case Kind::Bool: return v.i;
    case Kind::Text: case Kind::BlobText: {
        Col ic; ic.kind = Kind::Int; ic.type = SQL_INT64; ic.scale = 0;
        Val r;
        const QString s = QString::fromUtf8(v.s.data(), qsizetype(v.s.size()));
        if (s.trimmed().isEmpty())
            return 0;
        if (!textToVal(ic, s, r))
            throw Error(QStringLiteral("'%1' is not a valid integer value for %2").arg(s, what.text()));
        return r.i;
    }
    default:
        throw Error(QStringLiteral("%1 cannot be read as an integer").arg(what.text()));
    }
}

static double valToFloat(const Col &c, const Val &v, const What &what)
{
    if (v.null)
        return 0;
    switch (c.kind) {
    case Kind::Int: return double(v.i) * std::pow(10.0, c.scale);
    case Kind::Double: case Kind::Float: return v.d;
    case Kind::Bool: return double(v.i);
    case Kind::Text: case Kind::BlobText: {
        const QString s = QString::fromUtf8(v.s.data(), qsizetype(v.s.size()));
        if (s.trimmed().isEmpty())
            return 0;
        double d;
        if (!text::toDouble(s, &d))
            throw Error(QStringLiteral("'%1' is not a valid floating point value for %2").arg(s, what.text()));
        return d;
    }
    default:
        throw Error(QStringLiteral("%1 cannot be read as a number").arg(what.text()));
    }
}

static QDateTime valToDateTime(const Col &c, const Val &v, const What &what)
{
    if (v.null)
        return QDateTime();
    const QString s = valToText(c, v);
    if (c.kind == Kind::Time) {
        QTime t;
        text::toTime(s, &t);
        return QDateTime(QDate(1899, 12, 30), t);
    }
    QDateTime dt;
    if (!text::toDateTime(s, &dt))
        throw Error(QStringLiteral("'%1' is not a valid date and time for %2").arg(s, what.text()));
    return dt;
}

qint64 Field::asInteger() const
{
    const Col &c = fieldCol(m_q->d.get(), m_index);
    return valToInteger(c, fieldVal(m_q->d.get(), m_index), What{"field", c.name});
}

double Field::asFloat() const
{
    const Col &c = fieldCol(m_q->d.get(), m_index);
    return valToFloat(c, fieldVal(m_q->d.get(), m_index), What{"field", c.name});
}

QDateTime Field::asDateTime() const
{
    const Col &c = fieldCol(m_q->d.get(), m_index);
    return valToDateTime(c, fieldVal(m_q->d.get(), m_index), What{"field", c.name});
}

// Conversions shared by fields and parameters: the value is built apart and
// stored only when it converts, so a failed write leaves the old value.
static void setText(const Col &c, const QString &text, Val &dst, const What &what)
{
    if (c.kind == Kind::Text || c.kind == Kind::BlobText || c.kind == Kind::Blob) {
        // cannot fail: write in place (reuses the buffer)
        const QByteArray b = text.toUtf8();
        dst.null = false;
        dst.s.assign(b.constData(), size_t(b.size()));
        if (c.kind == Kind::Text)
            cutUtf8(dst.s, c.chars, c.length);
        return;
    }
    Val v;
    if (!textToVal(c, text, v))
        throw Error(QStringLiteral("'%1' is not a valid value for %2").arg(text, what.text()));
    dst = std::move(v);
}

static void setInteger(const Col &c, qint64 x, Val &dst, const What &what)
{
    Val v;
    v.null = false;
    switch (c.kind) {
    case Kind::Int: {
        if (c.scale > 0) { setText(c, QString::number(x), dst, what); return; }
        int64_t r = x;
        for (int k = 0; k < -c.scale; ++k) {
            if (r > INT64_MAX / 10 || r < INT64_MIN / 10)
                throw Error(QStringLiteral("%1 is out of range for %2").arg(x).arg(what.text()));
            r *= 10;
        }
        if ((c.type == SQL_SHORT && (r < -32768 || r > 32767))
            || (c.type == SQL_LONG && (r < INT32_MIN || r > INT32_MAX)))
            throw Error(QStringLiteral("%1 is out of range for %2").arg(x).arg(what.text()));
        v.i = r;
        break;
    }
    case Kind::Double: case Kind::Float: v.d = c.kind == Kind::Float ? double(float(x)) : double(x); break;
    case Kind::Bool: v.i = x ? 1 : 0; break;
    case Kind::Text: case Kind::BlobText: case Kind::Blob:
        setText(c, QString::number(x), dst, what);
        return;
    default:
        throw Error(QStringLiteral("%1 cannot be set from an integer").arg(what.text()));
    }
    dst = std::move(v);
}

// The shortest decimal form of x as an integer scaled by 10^fr, rounded half
// away from zero at the first digit beyond fr: the result of the text round
// trip (fromDouble, then the text parse) without building the text. False
// on overflow.
static bool shortestToScaled(double x, int fr, int64_t *out)
{
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    if (r.ec != std::errc())
        return false;
    const char *p = buf;
    const bool neg = p < r.ptr && *p == '-';
    if (neg)
        ++p;
    uint64_t m = 0;
    auto push = [&m](char ch) {
        if (m > (UINT64_MAX - 9) / 10)
            return false;
        m = m * 10 + uint64_t(ch - '0');
        return true;
    };
    bool anyDigit = false, roundUp = false;
    for (; p < r.ptr && *p != '.'; ++p) {
        if (*p < '0' || *p > '9' || !push(*p))
            return false;
        anyDigit = true;
    }
    int nf = 0;
    if (p < r.ptr) {   // the point
        for (++p; p < r.ptr; ++p) {
            if (*p < '0' || *p > '9')
                return false;
            anyDigit = true;
            if (nf < fr) {
                if (!push(*p))
                    return false;
                ++nf;
            } else if (nf == fr) {
                roundUp = *p >= '5';
                ++nf;
            }
        }
    }
    if (!anyDigit)
        return false;
    for (; nf < fr; ++nf)
        if (!push('0'))
            return false;
    if (roundUp)
        ++m;
    const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    if (m > limit)
        return false;
    *out = neg ? int64_t(uint64_t(0) - m) : int64_t(m);
    return true;
}

static void setFloat(const Col &c, double x, Val &dst, const What &what)
{
    Val v;
    v.null = false;
    switch (c.kind) {
    case Kind::Int: {
        const double scaled = std::round(x * std::pow(10.0, -c.scale));
        if (!(std::fabs(scaled) < 9.2e18))
            throw Error(QStringLiteral("%1 is out of range for %2").arg(x).arg(what.text()));
        // exact decimal rounding through the shortest text when the scale needs it
        if (c.scale < 0) {
            if (shortestToScaled(x, -c.scale, &v.i)
                && !(c.type == SQL_SHORT && (v.i < -32768 || v.i > 32767))
                && !(c.type == SQL_LONG && (v.i < INT32_MIN || v.i > INT32_MAX)))
                break;
            setText(c, text::fromDouble(x), dst, what);   // other forms, and the error
            return;
        }
        v.i = int64_t(scaled);
        break;
    }
    case Kind::Double: v.d = x; break;
    case Kind::Float: v.d = double(float(x)); break;
    case Kind::Bool: v.i = x != 0; break;
    case Kind::Text: case Kind::BlobText: case Kind::Blob:
        setText(c, text::fromDouble(x), dst, what);
        return;
    default:
        throw Error(QStringLiteral("%1 cannot be set from a number").arg(what.text()));
    }
    dst = std::move(v);
}

static void setDateTime(const Col &c, const QDateTime &x, Val &dst, const What &what)
{
    if (!x.isValid()) {
        if (c.kind == Kind::Text || c.kind == Kind::BlobText) { Val v; v.null = false; dst = v; }
        else dst.setNull();
        return;
    }
    constexpr int64_t ticksPerDay = 864000000;
    const int64_t day = x.date().toJulianDay() - 2400001;
    const int64_t tm = int64_t(x.time().msecsSinceStartOfDay()) * 10;
    switch (c.kind) {
    case Kind::Date: dst.null = false; dst.i = day; return;
    case Kind::Time: dst.null = false; dst.i = tm; return;
    case Kind::Timestamp: dst.null = false; dst.i = day * ticksPerDay + tm; return;
    default: setText(c, text::fromDateTime(x), dst, what); return;
    }
}

static What fieldWhat(Query::Impl *d, int i) { return What{"field", d->cols[size_t(i)].name}; }

void Field::setAsString(const QString &text)
{
    Query::Impl *d = m_q->d.get();
    Val &dst = writable(d, m_index);
    setText(d->cols[size_t(m_index)], text, dst, fieldWhat(d, m_index));
    d->curValsRow = -1;
}

void Field::setAsInteger(qint64 v)
{
    Query::Impl *d = m_q->d.get();
    Val &dst = writable(d, m_index);
    setInteger(d->cols[size_t(m_index)], v, dst, fieldWhat(d, m_index));
}

void Field::setAsFloat(double v)
{
    Query::Impl *d = m_q->d.get();
    Val &dst = writable(d, m_index);
    setFloat(d->cols[size_t(m_index)], v, dst, fieldWhat(d, m_index));
}

void Field::setAsDateTime(const QDateTime &v)
{
    Query::Impl *d = m_q->d.get();
    Val &dst = writable(d, m_index);
    setDateTime(d->cols[size_t(m_index)], v, dst, fieldWhat(d, m_index));
}

void Field::clear()
{
    Query::Impl *d = m_q->d.get();
    writable(d, m_index).setNull();
}

int Field::dataSize() const
{
    const Col &c = fieldCol(m_q->d.get(), m_index);
    return c.kind == Kind::Text ? c.chars : 0;
}

bool Field::isText() const
{
    const Kind k = fieldCol(m_q->d.get(), m_index).kind;
    return k == Kind::Text || k == Kind::BlobText;
}

// ----------------------------------------------------------------------- Param

static const Col &paramCol(Query::Impl *d, int name) { return d->inCols[size_t(d->nameCol[size_t(name)])]; }
static Val &paramVal(Query::Impl *d, int name, int row)
{
    if (!d->stmt)
        d->ensurePrepared();
    return d->pvals[size_t(row)][size_t(name)];
}
static What paramWhat(Query::Impl *d, int name) { return What{"parameter", d->parsed.names.at(name)}; }

void Param::setAsString(const QString &v)
{
    Query::Impl *d = m_q->d.get();
    Val &dst = paramVal(d, m_index, m_row);   // may prepare: before taking references
    setText(paramCol(d, m_index), v, dst, paramWhat(d, m_index));
}

void Param::setAsInteger(qint64 v)
{
    Query::Impl *d = m_q->d.get();
    Val &dst = paramVal(d, m_index, m_row);   // may prepare: before taking references
    setInteger(paramCol(d, m_index), v, dst, paramWhat(d, m_index));
}

void Param::setAsFloat(double v)
{
    Query::Impl *d = m_q->d.get();
    Val &dst = paramVal(d, m_index, m_row);   // may prepare: before taking references
    setFloat(paramCol(d, m_index), v, dst, paramWhat(d, m_index));
}

void Param::setAsDateTime(const QDateTime &v)
{
    Query::Impl *d = m_q->d.get();
    Val &dst = paramVal(d, m_index, m_row);   // may prepare: before taking references
    setDateTime(paramCol(d, m_index), v, dst, paramWhat(d, m_index));
}

// Strict UTF-8 (what QString::fromUtf8 keeps unchanged): no overlong forms,
// no surrogates, nothing above U+10FFFF.
static bool validUtf8(const std::string &s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) { ++p; continue; }
        int n;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c == 0xE0) { n = 2; lo = 0xA0; }
        else if (c == 0xED) { n = 2; hi = 0x9F; }
        else if (c >= 0xE1 && c <= 0xEF) n = 2;
        else if (c == 0xF0) { n = 3; lo = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) n = 3;
        else if (c == 0xF4) { n = 3; hi = 0x8F; }
        else return false;
        if (end - p <= n)
            return false;
        if (p[1] < lo || p[1] > hi)
            return false;
        for (int k = 2; k <= n; ++k)
            if (p[k] < 0x80 || p[k] > 0xBF)
                return false;
        p += n + 1;
    }
    return true;
}

// The value of `from` moved into column `to` as its text would be read
// there, for the pairs where that needs no text: false for the others.
static bool sameAsText(const Col &from, const Val &v, const Col &to, Val &out)
{
    static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool textFrom = from.kind == Kind::Text || from.kind == Kind::BlobText;
    const bool textTo = to.kind == Kind::Text || to.kind == Kind::BlobText || to.kind == Kind::Blob;
    if (textFrom && textTo) {
        if (!validUtf8(v.s))
            return false;
        out.null = false;
        out.s = v.s;
        if (to.kind == Kind::Text)
            cutUtf8(out.s, to.chars, to.length);
        return true;
    }
    if (from.kind == Kind::Int && from.scale <= 0 && v.i != INT64_MIN) {
        const int fs = -from.scale;
        if (to.kind == Kind::Int && to.scale <= 0) {
            // the decimal text, cut to the column's scale half away from zero
            const int fd = -to.scale;
            uint64_t m = v.i < 0 ? uint64_t(0) - uint64_t(v.i) : uint64_t(v.i);
            for (int k = fs; k < fd; ++k) {
                if (m > uint64_t(INT64_MAX) / 10)
                    return false;
                m *= 10;
            }
            if (fs > fd) {
                uint64_t p = 1;
                for (int k = 1; k < fs - fd; ++k)
                    p *= 10;
                const uint64_t firstDropped = (m / p) % 10;
                m = m / p / 10 + (firstDropped >= 5 ? 1 : 0);
            }
            const int64_t r = v.i < 0 ? -int64_t(m) : int64_t(m);
            if ((to.type == SQL_SHORT && (r < -32768 || r > 32767))
                || (to.type == SQL_LONG && (r < INT32_MIN || r > INT32_MAX)))
                return false;   // the text path gives the error
            out.null = false;
            out.i = r;
            return true;
        }
        if ((to.kind == Kind::Double || to.kind == Kind::Float) && fs <= 22
            && v.i > -(int64_t(1) << 53) && v.i < (int64_t(1) << 53)) {
            // exact operands: one correctly rounded division, as the text parse
            const double d = double(v.i) / kPow10[fs];
            out.null = false;
            out.d = to.kind == Kind::Float ? double(float(d)) : d;
            return true;
        }
        return false;
    }
    if ((from.kind == Kind::Double && to.kind == Kind::Double) || (from.kind == Kind::Float && to.kind == Kind::Float)) {
        if (!std::isfinite(v.d))
            return false;
        out.null = false;
        out.d = v.d;   // the shortest text reads back to the same number
        return true;
    }
    return false;
}

void Param::setFromField(const Field &field)
{
    Query::Impl *d = m_q->d.get();
    Val &dst = paramVal(d, m_index, m_row);   // may prepare: before taking references
    Query::Impl *sd = field.m_q->d.get();
    const Col &from = fieldCol(sd, field.m_index);
    const Val &v = fieldVal(sd, field.m_index);
    const Col &to = paramCol(d, m_index);
    if (!v.null && sameAsText(from, v, to, dst))
        return;
    setText(to, valToText(from, v), dst, paramWhat(d, m_index));
}

void Param::clear()
{
    Query::Impl *d = m_q->d.get();
    paramVal(d, m_index, m_row).setNull();
}

} // namespace db
