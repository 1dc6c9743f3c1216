// Statements of the database access layer: named parameters, preparing,
// parameter values into the input message, single execution.
#include "db/db_internal.h"

#include <QRegularExpression>

using namespace Firebird;
using namespace db::detail;

namespace db {

// ------------------------------------------------------------ named parameters
ParsedSql parseSql(const QString &text)
{
    // Copies the text and replaces each ":NAME" with "?", leaving literals and comments as they
    // are. "A = :X OR B = :x AND C = :Y" gives three marks, the names X and Y, and markerName 0,
    // 0, 1: one entry per mark, pointing into the names.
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
        // Without an input list the limit falls right after the BLOCK keyword, so no ":NAME" is
        // replaced at all.
        fimParametros = m.capturedEnd(0);
        if (m.capturedLength(1) > 0) {
            // Finds the parenthesis that closes the list by counting depth. In "(A NUMERIC(9,2) =
            // :A)" the depth goes 1, 2, 1, 0, so the parentheses of the type do not end the list
            // early.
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
                    // A doubled quote is part of the literal: 'it''s :X' is copied whole and :X in
                    // it is no parameter.
                    if (j + 1 < n && text.at(j + 1) == c) { j += 2; continue; }
                    break;
                }
                ++j;
            }
            // Steps past the closing quote. An unterminated literal runs to the end of the text
            // and is left for the server to report.
            j = std::min(j + 1, n);
            out += text.mid(i, j - i);
            i = j;
            continue;
        }
        // A line comment is copied up to the line break, which the loop then copies as an ordinary
        // character.
        if (c == QLatin1Char('-') && i + 1 < n && text.at(i + 1) == QLatin1Char('-')) {
            int j = text.indexOf(QLatin1Char('\n'), i);
            if (j < 0) j = n;
            out += text.mid(i, j - i);
            i = j;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && text.at(i + 1) == QLatin1Char('*')) {
            int j = text.indexOf(QLatin1String("*/"), i + 2);
            // A block comment that is never closed takes the rest of the text.
            j = j < 0 ? n : j + 2;
            out += text.mid(i, j - i);
            i = j;
            continue;
        }
        // The colon must be followed by a letter or underscore, so an array slice such as [1:2]
        // stays as written.
        if (c == QLatin1Char(':') && i + 1 < n && isStart(text.at(i + 1)) && i < fimParametros) {
            int j = i + 1;
            while (j < n && isPart(text.at(j)))
                ++j;
            // Names are kept in upper case, so :Id and :ID are the same parameter and share one
            // value.
            const QString name = text.mid(i + 1, j - i - 1).toUpper();
            int idx = int(p.names.indexOf(name));
            if (idx < 0) {
                idx = int(p.names.size());
                p.names << name;
            }
            p.markerName.push_back(idx);
            // Position and length of the marker in the original text, colon included: ":AB" at
            // position 10 gives (10, 3).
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

// Releases everything tied to the prepared statement. It waits for background rows first, since
// they use the statement, and closes the cursor before the statement that produced it. The
// parameter names and values stay, so the query can be prepared again with them.
void Query::Impl::dropPrepared(bool serverSide)
{
    settle();
    closeCursor(serverSide);
    freeBlocks(serverSide);
    if (stmt) {
        CallGuard guard(c);
        stmt.drop(serverSide);
    }
    // The number of affected records can only be asked of the statement. When that goes before
    // anyone asked, the count becomes -1, meaning unknown.
    if (rowsAffectedPending) {
        rowsAffectedPending = false;
        rowsAffected = -1;
    }
    in.reset();
    out.reset();
    execOutCols.clear();
    preparedText.clear();
    textDirty = true;
    allFetched = true;
}

// Gives `pvals` one row per array line and one value per name. Values already there are kept; new
// places start empty.
void Query::Impl::sizeParams()
{
    const size_t names = size_t(parsed.names.size());
    if (pvals.size() != size_t(arraySize))
        pvals.resize(size_t(arraySize));
    for (auto &r : pvals)
        if (r.size() != names)
            r.resize(names);
}

// Prepares the statement if the text changed or no usable statement exists. Methods that need
// parameter types or run the statement call it first.
void Query::Impl::ensurePrepared()
{
    if (stmt && !textDirty && c && c->att)
        return;   // no wait for rows in flight: the next rows are filled meanwhile
    ConnectionImpl *cn = conn();
    const QString t = text();
    // Kept from before the new parse: when the list of names is the same, the values already set
    // survive the new prepare; otherwise their positions no longer fit and they are cleared.
    const QStringList oldNames = parsed.names;
    dropPrepared();
    if (t.trimmed().isEmpty())
        throw Error(QStringLiteral("A consulta não tem texto SQL"));
    parsed = parseSql(t);
    if (parsed.names != oldNames)
        pvals.clear();
    ITransaction *tr = cn->transaction();
    Status st;
    CallGuard guard(cn);
    try {
        const QByteArray sql = cn->sqlBytes(parsed.converted);
        stmt.reset(cn->att->prepare(st(), tr, 0, sql.constData(), SQL_DIALECT_V6,
                                    IStatement::PREPARE_PREFETCH_METADATA));
        stmtType = stmt->getType(st());
        const Handle<IMessageMetadata> in0(stmt->getInputMetadata(st()));
        in = coerceInput(in0.get(), cn->rawText);
        const Handle<IMessageMetadata> out0(stmt->getOutputMetadata(st()));
        out = coerceOutput(out0.get(), cn->rawText);
        // Taken from the coerced metadata, not from what the server described, because inBuf is
        // laid out according to it.
        inCols = cn->columns(in.get(), true);
        inLen = in->getMessageLength(st());
        inBuf.assign(inLen, 0);
    } catch (const FbException &e) {
        // A half-prepared statement is not kept: dropPrepared() also marks the text dirty, so the
        // next call starts over.
        dropPrepared();
        cn->raise(e);
    }
    // A plain "?" in the text is counted by the server but not by parseSql(). "A = ? AND B = :X"
    // has two inputs and one named marker, and is refused because the first one could not be given
    // a value.
    if (inCols.size() != parsed.markerName.size()) {
        dropPrepared();
        throw Error(QStringLiteral("Os parâmetros do comando devem ter todos um nome (\":NOME\")"));
    }
    // Maps each name to its first marker. The type of that marker is the one its value is held in,
    // and buildInput() converts it for the others.
    nameCol.assign(size_t(parsed.names.size()), -1);
    for (size_t k = 0; k < parsed.markerName.size(); ++k) {
        const int n = parsed.markerName[k];
        if (nameCol[size_t(n)] < 0)
            nameCol[size_t(n)] = int(k);
        inCols[k].name = parsed.names.at(n);
    }
    preparedText = t;
    // Cleared only after all checks have passed, so a failure above cannot leave the statement
    // looking ready.
    textDirty = false;
    sizeParams();
}

// Writes one row of parameter values into inBuf. The statement must be prepared and the row must
// exist in `values`.
void Query::Impl::buildInput(const Rows &values, int row)
{
    ConnectionImpl *cn = c;
    const auto &vals = values[size_t(row)];
    CallGuard guard(cn);   // a blob parameter is written to the server here
    try {
        for (size_t k = 0; k < inCols.size(); ++k) {
            const int n = parsed.markerName[k];
            const Col &src = inCols[size_t(nameCol[size_t(n)])];
            const Val &v = vals[size_t(n)];
            // The first marker of a name, and others of the same kind and scale, take the value as
            // it is. If :X is compared first with an integer and then with a text column, the
            // second marker gets a converted copy.
            if (int(k) == nameCol[size_t(n)] || (src.kind == inCols[k].kind && src.scale == inCols[k].scale)) {
                writeVal(inCols[k], v, inBuf.data(), cn->att.get(), cn->tra.get());
            } else {
                Val cv;
                if (!convertVal(src, v, inCols[k], cv))
                    throw Error(QStringLiteral("'%1' não é um valor válido para o parâmetro %2")
                                    .arg(valToText(src, v), inCols[k].name));
                writeVal(inCols[k], cv, inBuf.data(), cn->att.get(), cn->tra.get());
            }
        }
    } catch (const FbException &e) {
        cn->raise(e);
    }
}

// Fills the input message and executes once in the connection's current transaction, which the
// caller must have started. Returned columns are received into a local buffer and dropped.
int Query::Impl::runSingle(const Rows &values, int row, bool countRows)
{
    ConnectionImpl *cn = c;
    buildInput(values, row);
    Status st;
    CallGuard guard(cn);
    try {
        std::vector<unsigned char> ob;
        const bool hasOut = out && out->getCount(st()) > 0;
        if (hasOut)
            ob.resize(out->getMessageLength(st()));
        stmt->execute(st(), cn->tra.get(), in.get(), inBuf.data(), hasOut ? out.get() : nullptr, hasOut ? ob.data() : nullptr);
        // Without countRows the result is just 1; execSql() leaves the real count to
        // rowsAffected().
        return countRows ? int(stmt->getAffectedRecords(st())) : 1;
    } catch (const FbException &e) {
        cn->raise(e);
    }
}

// Looks for a name near the last hit before searching the whole list. After A of (A, B, C), a
// request for A or B is answered with one or two comparisons. Returns -1 if the name is unknown
// and leaves the hint as it was.
int Query::Impl::findName(const QString &name)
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

// ----------------------------------------------------------------------- Query

void Query::execSql()
{
    // Executes the statement without keeping a result; an open cursor of this query is closed
    // first.
    if (d->active)
        close();
    d->ensurePrepared();
    ConnectionImpl *cn = d->conn();
    ITransaction *tr = cn->transaction();
    if (d->stmtType == isc_info_sql_stmt_select || d->stmtType == isc_info_sql_stmt_select_for_upd) {
        d->buildInput(d->pvals, 0);
        Status st;
        CallGuard guard(cn);
        try {
            // A SELECT is opened and closed at once, without fetching a row.
            Handle<IResultSet> r(d->stmt->openCursor(st(), tr, d->in.get(), d->inBuf.data(), d->out.get(), 0));
            r->close(st());
            // A successful close() already released the interface, so the handle must let go of it
            // without releasing it again.
            r.forget();
            d->rowsAffected = 0;
            d->rowsAffectedPending = false;
        } catch (const FbException &e) {
            cn->raise(e);
        }
    } else {
        d->rowsAffected = d->runSingle(d->pvals, 0, false);
        // The count is not requested now; rowsAffected() asks for it on demand, which saves a
        // server call when nobody reads it.
        d->rowsAffectedPending = true;
    }
    cn->autoCommit();
}

// Executes a statement that returns a single row directly into a buffer, without a cursor. The
// values are read with outputInteger() and stay until the next successful run.
void Query::execSingleton()
{
    if (d->active)
        close();
    d->ensurePrepared();
    ConnectionImpl *cn = d->conn();
    ITransaction *tr = cn->transaction();
    d->buildInput(d->pvals, 0);
    Status st;
    CallGuard guard(cn);
    try {
        std::vector<unsigned char> ob(d->out ? d->out->getMessageLength(st()) : 0);
        d->stmt->execute(st(), tr, d->in.get(), d->inBuf.data(), d->out.get(), ob.data());
        d->execOut.clear();
        // The column descriptions are built once per prepared statement; dropPrepared() clears
        // them.
        if (d->execOutCols.empty())
            d->execOutCols = cn->columns(d->out.get(), false);
        for (const Col &col : d->execOutCols) {
            Val v;
            readVal(col, ob.data(), v, cn->att.get(), tr);
            // Only the integer member of each value is kept, and NULL becomes an empty optional.
            d->execOut.push_back(v.null ? std::optional<int64_t>() : std::optional<int64_t>(v.i));
        }
        d->rowsAffected = 0;
        d->rowsAffectedPending = false;
    } catch (const FbException &e) {
        cn->raise(e);
    }
    cn->autoCommit();
}

int Query::outputCount() const { return int(d->execOut.size()); }

std::optional<qint64> Query::outputInteger(int i) const
{
    if (i < 0 || i >= int(d->execOut.size()))
        throw Error(QStringLiteral("Valor de saída número %1 fora dos limites").arg(i));
    return d->execOut[size_t(i)];
}

// Fetches the pending count at the first call and remembers it. It is -1 when the server cannot be
// asked or the request fails.
int Query::rowsAffected() const
{
    d->settle();
    if (d->rowsAffectedPending) {
        d->rowsAffectedPending = false;
        d->rowsAffected = -1;
        if (d->stmt && d->c && d->c->att) {
            Status st;
            CallGuard guard(d->c);
            try {
                d->rowsAffected = int(d->stmt->getAffectedRecords(st()));
            } catch (const FbException &) {
            }
        }
    }
    return d->rowsAffected;
}

// Uses the parsed names when the statement is ready. Otherwise it parses the text on the spot, so
// asking for the number neither prepares nor needs a connection.
int Query::paramCount() const
{
    if (!d->textDirty && d->stmt)
        return int(d->parsed.names.size());
    return int(parseSql(d->text()).names.size());
}

Param Query::param(const QString &name) { return param(name, 0); }

// Types come from the server, so this prepares the statement and the complete SQL text must be set
// before. An unknown name or a row outside the array throws.
Param Query::param(const QString &name, int row)
{
    d->ensurePrepared();
    const int i = d->findName(name);
    if (i < 0)
        throw Error(QStringLiteral("Parâmetro %1 não encontrado").arg(name));
    if (row < 0 || row >= d->arraySize)
        throw Error(QStringLiteral("Linha %1 de parâmetros fora dos limites (%2 linhas)").arg(row).arg(d->arraySize));
    return Param(this, i, row);
}

// The index stays valid until the SQL text changes; with paramAt() it spares the search by name
// when many rows are filled.
int Query::paramIndex(const QString &name)
{
    d->ensurePrepared();
    const int i = d->findName(name);
    if (i < 0)
        throw Error(QStringLiteral("Parâmetro %1 não encontrado").arg(name));
    return i;
}

Param Query::paramAt(int index, int row)
{
    d->ensurePrepared();
    if (index < 0 || index >= int(d->parsed.names.size()))
        throw Error(QStringLiteral("Parâmetro número %1 fora dos limites").arg(index));
    if (row < 0 || row >= d->arraySize)
        throw Error(QStringLiteral("Linha %1 de parâmetros fora dos limites (%2 linhas)").arg(row).arg(d->arraySize));
    return Param(this, index, row);
}

// At least one row always exists. Existing values are kept, except those of rows cut off by a
// smaller size; before the first prepare the resizing is left to ensurePrepared().
void Query::setArraySize(int n)
{
    d->arraySize = std::max(1, n);
    if (d->stmt)
        d->sizeParams();
}

int Query::arraySize() const { return d->arraySize; }

} // namespace db
