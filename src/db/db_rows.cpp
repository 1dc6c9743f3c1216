// Results of the database access layer: the cursor read into compact rows
// kept in memory, navigation, and editing of the SELECT's single table.
#include "db/db_internal.h"

using namespace Firebird;
using namespace db::detail;

namespace db {

// Safe to repeat: with neither a cursor nor a transaction of its own there is nothing to do. The
// cursor goes first because it lives inside that transaction.
void Query::Impl::closeCursor(bool serverSide)
{
    if (!rs && !ownTra)
        return;
    CallGuard guard(c);
    rs.drop(serverSide);
    ownTra.drop(serverSide);   // the snapshot ends with its cursor (it changed nothing)
}

// Reads one row from the cursor and appends it, packed, to `rows`. It returns false at the end or
// without a cursor; `cur` is left to the caller.
bool Query::Impl::fetchOne()
{
    if (allFetched || !rs)
        return false;
    ConnectionImpl *cn = conn();
    Status st;
    CallGuard guard(cn);
    try {
        // Any result other than a row ends the reading. The cursor is closed at once and
        // allFetched makes later calls return without asking the server.
        if (rs->fetchNext(st(), outBuf.data()) != IStatus::RESULT_OK) {
            closeCursor();
            allFetched = true;
            return false;
        }
        std::string row;
        // The size of the previous row is the guess for this one, which spares most reallocations;
        // the first row starts with 64 bytes.
        row.reserve(rows.empty() ? 64 : rows.back().size());
        for (const Col &col : cols) {
            readVal(col, outBuf.data(), scratch, cn->att.get(), cursorTransaction());
            appendPacked(row, col, scratch);
        }
        rows.push_back(std::move(row));
    } catch (const FbException &e) {
        // The cursor is of no use after an error, so it is closed before the error is passed on.
        // Only during the first try of open() can throwIfStale() turn it into a retry.
        closeCursor();
        allFetched = true;
        throwIfStale(e);
        cn->raise(e);
    }
    return true;
}

// Reads until the end. Afterwards the cursor is closed and all remaining rows are in memory.
void Query::Impl::fetchRest()
{
    while (fetchOne()) {
    }
}

// Gives the pending values while editing or inserting, otherwise the unpacked current row, or
// all-empty values when there is no row. The reference points to a shared buffer that the next
// call for another row overwrites, so copy it to keep it.
const std::vector<Val> &Query::Impl::currentVals() const
{
    if (state == RecordState::Edit || state == RecordState::Insert)
        return pending;
    if (cur >= 0 && size_t(cur) < rows.size()) {
        // The unpacked row is cached by its index in `rows`. Whoever inserts, erases or replaces
        // rows must set curValsRow to -1, or the values of another row would be returned.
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

void Query::Impl::checkActive() const
{
    if (!active)
        throw Error(QStringLiteral("Operação impossível com a consulta fechada"));
}

// Called before the current row changes: a record being edited is posted first. When post()
// throws, the move does not take place.
void Query::Impl::checkBrowse()
{
    if (state == RecordState::Edit || state == RecordState::Insert)
        self->post();
}

// Table of the SELECT and its updatable columns.
QString Query::Impl::table() const
{
    // The first column that comes straight from a table decides which table is written. With a
    // join, the columns of the other tables are then not updatable; expressions have no relation
    // or field and are skipped.
    QString t;
    for (const Col &col : cols) {
        if (col.relation.isEmpty() || col.field.isEmpty())
            continue;
        if (t.isEmpty())
            t = col.relation;
    }
    if (t.isEmpty())
        throw Error(QStringLiteral("A consulta não tem uma tabela para gravar"));
    return t;
}

// Compares the relation name with the one table() chose; a computed column has no field name and
// is never written.
bool Query::Impl::updatable(const Col &col, const QString &t) const
{
    return col.relation == t && !col.field.isEmpty();
}

// WHERE clause identifying the row with `orig`; fills the columns whose
// original values become parameters.
QString Query::Impl::keyWhere(const QString &t, std::vector<int> &keyCols, bool &rows1)
{
    // Prefers the primary key. If the result lacks one of its columns, it falls back to comparing
    // the other columns of the table. keyCols holds the column indexes in the order of the "?"
    // marks, and callers must append the parameters in that same order.
    keyCols.clear();
    rows1 = false;
    const QStringList pk = conn()->primaryKey(t);
    if (!pk.isEmpty()) {
        QStringList parts;
        for (const QString &f : pk) {
            int found = -1;
            for (size_t i = 0; i < cols.size(); ++i)
                if (updatable(cols[i], t) && cols[i].field == f) { found = int(i); break; }
            // A partial key could match several rows, so one missing column discards what was
            // gathered and leads to the fallback below.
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
        // Blobs are left out of the comparison, and a column selected twice is compared once.
        if (!updatable(col, t) || col.kind == Kind::Blob || col.kind == Kind::BlobText || seen.contains(col.field))
            continue;
        seen << col.field;
        keyCols.push_back(int(i));
        // IS NOT DISTINCT FROM also matches NULL with NULL, where "=" would find no row.
        parts << quoteIdent(col.field) + QStringLiteral(" IS NOT DISTINCT FROM ?");
    }
    if (parts.isEmpty())
        throw Error(QStringLiteral("Não foi possível identificar a linha da tabela %1").arg(t));
    // Without a key, identical rows may match together. The flag tells the caller to add ROWS 1,
    // so that just one of them is changed or deleted.
    rows1 = true;
    return parts.join(QStringLiteral(" AND "));
}

// Lists each updatable column once, with its index in retCols at the same position. runDml() later
// copies a returned value to the repeated columns as well. An empty string means there is nothing
// to return.
QString Query::Impl::returningList(const QString &t, std::vector<int> &retCols) const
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
int Query::Impl::runDml(const QString &sql, const std::vector<std::pair<int, const Val *>> &params,
           const std::vector<int> &retCols, std::vector<Val> *vals, bool countRows)
{
    // The first number of each pair is an index into `cols`, which gives the type the value is
    // held in; the k-th pair fills the k-th "?" of the statement.
    ConnectionImpl *cn = conn();
    ITransaction *tr = cn->transaction();
    ConnectionImpl::Cached &cd = cn->dml(sql);
    std::vector<unsigned char> ib(cd.inLen), ob(cd.outLen);
    Status st;
    CallGuard guard(cn);
    int affected = 0;
    try {
        for (size_t k = 0; k < params.size() && k < cd.inCols.size(); ++k) {
            const Col &src = cols[size_t(params[k].first)];
            Val cv;
            // The server may describe the parameter with another type or scale than the result
            // column, so the value is converted first. A value that does not fit throws here,
            // before anything is executed.
            if (!convertVal(src, *params[k].second, cd.inCols[k], cv))
                throw Error(QStringLiteral("'%1' não é um valor válido para o campo %2")
                                .arg(valToText(src, *params[k].second), src.name));
            writeVal(cd.inCols[k], cv, ib.data(), cn->att.get(), tr);
        }
        const bool hasOut = !cd.outCols.empty();
        cd.stmt->execute(st(), tr, cd.in.get(), ib.data(), hasOut ? cd.out.get() : nullptr, hasOut ? ob.data() : nullptr);
        // With countRows false the number of records is not asked for and 1 is returned, as post()
        // does for an INSERT.
        affected = countRows ? int(cd.stmt->getAffectedRecords(st())) : 1;
        // When no record was hit, the output buffer holds no returned row and `vals` stays
        // untouched.
        if (hasOut && vals && affected > 0) {
            for (size_t k = 0; k < cd.outCols.size() && k < retCols.size(); ++k) {
                Val v;
                readVal(cd.outCols[k], ob.data(), v, cn->att.get(), tr);
                const Col &dst = cols[size_t(retCols[k])];
                // The returned value is given to every result column that shows the same field, so
                // a field selected twice keeps the same value in both places. A value that cannot
                // be converted leaves the earlier one in place.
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

// ----------------------------------------------------------------------- Query

namespace {
// The first open of a statement found the server still holding its earlier
// cursor (see Query::open).
struct StaleCursor {};
}

// Called from the handlers of openCursor() and fetchOne(). The exchange clears the flag, so one
// open() can ask for a new try only once; in any other case it returns and the caller raises the
// error. textDirty forces ensurePrepared() to prepare again.
void Query::Impl::throwIfStale(const FbException &e)
{
    if (std::exchange(openingFirstTry, false) && hasGds(e.getStatus(), isc_dsql_cursor_open_err)) {
        textDirty = true;
        throw StaleCursor();
    }
}

// Opens the cursor on the prepared statement, with the input message already filled by
// buildInput(), and sets up `cols` and the row buffer for fetchOne().
void Query::Impl::openCursor(ConnectionImpl *cn)
{
    Status st;
    CallGuard guard(cn);
    try {
        ITransaction *tr = nullptr;
        // With a snapshot of its own, the query reads in a separate read-only transaction whose
        // view stays fixed, whatever the connection's transaction does meanwhile. Otherwise the
        // cursor belongs to the connection's transaction.
        if (ownSnapshot) {
            Handle<IXpbBuilder> tpb(util()->getXpbBuilder(st(), IXpbBuilder::TPB, nullptr, 0));
            tpb->insertTag(st(), isc_tpb_read);
            tpb->insertTag(st(), isc_tpb_concurrency);
            tpb->insertTag(st(), isc_tpb_nowait);
            ownTra.reset(cn->att->startTransaction(st(), tpb->getBufferLength(st()), tpb->getBuffer(st())));
            tr = ownTra.get();
        } else {
            tr = cn->transaction();
        }
        rs.reset(stmt->openCursor(st(), tr, in.get(), inBuf.data(), out.get(), 0));
        cols = cn->columns(out.get(), false);
        outBuf.assign(out->getMessageLength(st()), 0);
    } catch (const FbException &e) {
        // Also ends the snapshot transaction if it had been started, so a failed open leaves none
        // behind.
        closeCursor();
        throwIfStale(e);
        cn->raise(e);
    }
}

// The client sends the close of a cursor along with its next call to the
// server, and the server's answer to an open may come with the first row.
// When that close failed on the server (as it does on an attachment shut
// down meanwhile), the server still holds the cursor open and refuses the
// open with "Attempt to reopen an open cursor". The statement is then
// prepared again once: that says what became of the attachment, or starts
// afresh on a live one.
void Query::open()
{
    // Two passes at most: StaleCursor is thrown only while openingFirstTry is set, and the second
    // pass sets it to false.
    if (d->active)
        close();
    ++d->generation;   // Fields taken before belong to another result
    for (bool firstTry = true;; firstTry = false) {
        d->ensurePrepared();
        ConnectionImpl *cn = d->conn();
        if (d->stmtType != isc_info_sql_stmt_select && d->stmtType != isc_info_sql_stmt_select_for_upd)
            throw Error(QStringLiteral("O comando não retorna linhas; abrir precisa de um SELECT"));
        d->buildInput(d->pvals, 0);
        // Minus one stands for "not counted yet"; the count of an earlier result must not survive.
        d->snapshotCount = -1;
        d->openingFirstTry = firstTry;
        // Clears the flag however this pass ends, exceptions included. A fetch after open() could
        // otherwise throw StaleCursor with nobody there to catch it.
        struct Ends {
            bool &flag;
            ~Ends() { flag = false; }
        } ends{d->openingFirstTry};
        try {
            d->openCursor(cn);
            d->rows.clear();
            d->dropped = 0;
            d->hold = 0;
            d->curValsRow = -1;
            d->allFetched = false;
            d->active = true;
            d->state = RecordState::Browse;
            // The first row is read inside the try because the refusal of the open may only arrive
            // with it. It also tells right away whether the result is empty.
            d->fetchOne();
            break;
        } catch (const StaleCursor &) {
            // Undoes what was set before the failed fetch, so the next pass starts from a closed
            // query.
            d->active = false;
            d->state = RecordState::Inactive;
        }
    }
    // An empty result has cur = -1 and eof set from the start; otherwise the first row is current.
    // Observers are told before afterOpen runs.
    d->cur = d->rows.empty() ? -1 : 0;
    d->eof = d->rows.empty();
    d->notify(QueryEvent::Opened);
    if (afterOpen)
        afterOpen(*this);
}

// Discards the rows and any pending record without posting it. On a closed query it only resets
// the state again, with no Closed event.
void Query::close()
{
    const bool was = d->active;
    // Fields handed out earlier carry the old number and can be told apart from those of the next
    // result.
    ++d->generation;
    // The server is involved only while the attachment still exists.
    d->closeCursor(d->c && d->c->att);
    d->allFetched = true;
    d->rows.clear();
    // clear() keeps the capacity of the vector; this asks for the memory of a large result to be
    // given back.
    d->rows.shrink_to_fit();
    d->dropped = 0;
    d->hold = 0;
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

// Observers hear of it only when rows were really added.
void Query::fetchAll()
{
    d->checkActive();
    const size_t before = d->rows.size();
    d->fetchRest();
    if (d->rows.size() != before)
        d->notify(QueryEvent::RowsChanged);
}

// Counts the rows read so far, including those let go: 100 dropped and 50 in memory give 150. It
// is the total only once everything has been fetched.
int Query::recordCount() const { return d->dropped + int(d->rows.size()); }

// The transaction of a cursor is chosen when it opens, so a change closes an open result; it takes
// effect at the next open().
void Query::setOwnSnapshot(bool on)
{
    if (on != d->ownSnapshot && d->active)
        close();
    d->ownSnapshot = on;
}

// Total number of rows of the open result. The number is kept until the next open(), so repeated
// calls cost nothing.
int Query::snapshotRowCount()
{
    d->checkActive();
    if (d->snapshotCount >= 0)
        return d->snapshotCount;
    if (!d->ownTra) {   // every row read already, or no snapshot of its own
        fetchAll();
        return d->snapshotCount = recordCount();
    }
    ConnectionImpl *cn = d->conn();
    // The line breaks matter: if the text ends in a "--" comment, the closing parenthesis on the
    // same line would become part of that comment.
    const QByteArray sql = cn->sqlBytes(QStringLiteral("SELECT COUNT(*) FROM (\n") + d->parsed.converted + QStringLiteral("\n)"));
    Status st;
    CallGuard guard(cn);
    try {
        // Counting in the cursor's own transaction sees the same data as the cursor, so rows
        // committed by others in between do not change the number.
        Handle<IStatement> count(cn->att->prepare(st(), d->ownTra.get(), 0, sql.constData(), SQL_DIALECT_V6, 0));
        Handle<IMessageMetadata> out(count->getOutputMetadata(st()));
        const std::vector<Col> oc = cn->columns(out.get(), false);
        std::vector<unsigned char> buf(out->getMessageLength(st()));
        // Reuses the input message that open() filled, so the count runs with the same parameter
        // values as the cursor.
        count->execute(st(), d->ownTra.get(), d->in.get(), d->inBuf.data(), out.get(), buf.data());
        Val n;
        readVal(oc[0], buf.data(), n, cn->att.get(), d->ownTra.get());
        count.close();
        d->snapshotCount = int(n.i);
    } catch (const FbException &e) {
        cn->raise(e);
    }
    return d->snapshotCount;
}
// Turns on letting go of rows already passed, keeping `behind` of them; a negative number counts
// as 0. Any earlier hold is cancelled, so holdFrom() has to come after this call.
void Query::setForwardOnly(bool on, int behind)
{
    d->forwardOnly = on;
    d->behind = on ? std::max(0, behind) : 0;
    d->hold = 0;
}

// Record numbers start at 1, so 0 or less means no hold. open() and close() cancel it as well.
void Query::holdFrom(int recNo) { d->hold = std::max(0, recNo); }

int Query::bufferedRowCount() const { return int(d->rows.size()); }

// Frees rows that a forward-only reader has passed. next() calls it just before it fetches beyond
// the rows in memory.
void Query::Impl::letGoBehind()
{
    if (!forwardOnly || rows.empty())
        return;
    // The row about to be read is dropped + rows.size() + 1; the rows from
    // `from` on stay.
    const int next = dropped + int(rows.size()) + 1;
    // With behind = 100 and 200 rows read, the next record is 201 and `from` is 101. So n = 100:
    // records 1 to 100 go, dropped becomes 100 and cur moves from 199 to 99, which is still record
    // 200.
    int from = next - behind;
    // A hold can only keep more rows. With a hold at 51 in that example, n is 50, less than the
    // window, and nothing is released yet.
    if (hold > 0)
        from = std::min(from, hold);
    // Let go of in chunks of the window: a window's worth of rows at once.
    const int n = std::min(int(rows.size()), from - 1 - dropped);
    // Erasing at the front moves all remaining rows, so waiting for a full chunk keeps that cost
    // from recurring with each record.
    if (n < std::max(1, behind))
        return;
    rows.erase(rows.begin(), rows.begin() + n);
    dropped += n;
    // cur is an index into `rows` and shifts with them, so the record number stays the same. The
    // cached row is known by its old index and must be forgotten.
    cur -= n;
    curValsRow = -1;
}

// Record number counted from 1 over the whole result, including rows let go: dropped = 100 and cur
// = 49 give 150. It is 0 when closed or without a current row.
int Query::recNo() const { return d->active && d->cur >= 0 ? d->dropped + d->cur + 1 : 0; }

// Rows let go cannot be read again from the cursor, so going back to one is an error rather than a
// silent jump.
static void refuseLetGo(int dropped, int recNo)
{
    if (recNo <= dropped)
        throw Error(QStringLiteral("O registro %1 já foi deixado para trás (leitura só para a frente)").arg(recNo));
}

// Throws once record 1 has been let go. Otherwise it needs no server call, because the first row
// is still in memory.
void Query::first()
{
    d->checkActive();
    d->checkBrowse();
    refuseLetGo(d->dropped, 1);
    d->cur = d->rows.empty() ? -1 : 0;
    d->eof = d->rows.empty();
    d->notify(QueryEvent::Scrolled);
}

// Moves within the rows in memory and fetches one more only at their end. A record being edited is
// posted first.
void Query::next()
{
    d->checkActive();
    d->checkBrowse();
    if (d->cur + 1 < int(d->rows.size())) {
        ++d->cur;
    } else {
        d->letGoBehind();
        if (!d->fetchOne()) {
            // At the end, only eof changes: the last row stays current and no Scrolled event is
            // sent.
            d->eof = true;
            return;
        }
        ++d->cur;
    }
    d->eof = false;
    d->notify(QueryEvent::Scrolled);
}

bool Query::eof() const { return !d->active || d->eof; }
bool Query::isEmpty() const { return !d->active || d->rows.empty(); }

// Goes to a record number counted from 1, reading as many rows as needed to get there. Rows
// fetched on the way stay in memory even when the record turns out not to exist.
void Query::moveTo(int recNo)
{
    d->checkActive();
    d->checkBrowse();
    refuseLetGo(d->dropped, recNo);
    while (d->dropped + int(d->rows.size()) < recNo && d->fetchOne()) {
    }
    if (recNo < 1 || recNo > d->dropped + int(d->rows.size()))
        throw Error(QStringLiteral("O registro %1 não existe").arg(recNo));
    // Turns the record number into an index: with 100 rows dropped, record 150 is at index 49.
    d->cur = recNo - 1 - d->dropped;
    d->eof = false;
    d->notify(QueryEvent::Scrolled);
}

int Query::fieldCount() const { return int(d->cols.size()); }
QString Query::fieldName(int i) const { return i >= 0 && i < int(d->cols.size()) ? d->cols[size_t(i)].name : QString(); }

// Ignores case and returns the first match, so of two columns with the same name only the first
// can be reached by name. Returns -1 when there is none.
int Query::fieldIndex(const QString &name) const
{
    for (size_t i = 0; i < d->cols.size(); ++i)
        if (d->cols[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// The Field carries the current generation, which open() and close() advance, so it belongs to
// this result only. Take a new one after reopening.
Field Query::field(const QString &name)
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("Campo %1 não encontrado").arg(name));
    return Field(this, i, d->generation);
}

Field Query::field(int i)
{
    if (i < 0 || i >= int(d->cols.size()))
        throw Error(QStringLiteral("Campo número %1 fora dos limites").arg(i));
    return Field(this, i, d->generation);
}

// `row` is an index into the rows in memory, not a record number. For the row being edited the
// pending value is shown; a place out of range gives an empty string.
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

// Like displayText(), but it always shows the row as stored, even while that row is being edited.
QString Query::storedText(int row, int column) const
{
    if (row < 0 || row >= int(d->rows.size()) || column < 0 || column >= int(d->cols.size()))
        return QString();
    Val v;
    unpackOne(d->cols, d->rows[size_t(row)], column, v);
    return valToText(d->cols[size_t(column)], v);
}

// Looks at the stored row; a place out of range counts as null.
bool Query::displayIsNull(int row, int column) const
{
    if (row < 0 || row >= int(d->rows.size()) || column < 0 || column >= int(d->cols.size()))
        return true;
    Val v;
    unpackOne(d->cols, d->rows[size_t(row)], column, v);
    return v.null;
}

namespace {

// A new, empty record to fill; appended at the end or inserted at the current row.
void startNewRecord(QueryImpl *d, bool appendMode)
{
    // A record still being edited is posted first. The new one lives only in `pending` until
    // post() puts it into `rows`, so cancel() has no row to remove.
    d->checkActive();
    d->checkBrowse();
    d->pending.assign(d->cols.size(), Val());
    // Marks which fields received a value. post() writes only those, so the defaults of the table
    // apply to the others.
    d->assigned.assign(d->cols.size(), 0);
    d->appendMode = appendMode;
    d->state = RecordState::Insert;
    d->notify(QueryEvent::StateChanged);
}

} // namespace

void Query::append() { startNewRecord(d.get(), true); }
void Query::insert() { startNewRecord(d.get(), false); }

// Does nothing if a record is already being edited or inserted. Without a current row it starts a
// new record instead.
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
    // The values before the change are kept to find the row in the WHERE clause, even when a key
    // column is edited.
    d->orig = d->pending;
    d->assigned.assign(d->cols.size(), 0);
    d->state = RecordState::Edit;
    d->notify(QueryEvent::StateChanged);
}

// Writes the pending record with an INSERT or UPDATE, then stores the row as the server returned
// it. An error before the state changes leaves the record pending, so the caller can correct it or
// call cancel().
void Query::post()
{
    if (d->state != RecordState::Edit && d->state != RecordState::Insert)
        throw Error(QStringLiteral("O registro não está em edição nem em inclusão"));
    if (beforePost)
        beforePost(*this);   // may refuse the record: it stays pending
    ConnectionImpl *cn = d->conn();
    const QString t = d->table();
    std::vector<int> retCols;
    const QString ret = d->returningList(t, retCols);
    // Starts from what was typed; runDml() then overwrites it with the RETURNING values, so
    // defaults and changes made by triggers show up in the stored row.
    std::vector<Val> vals = d->pending;
    std::vector<std::pair<int, const Val *>> params;
    QStringList setCols;
    QStringList seen;
    for (size_t i = 0; i < d->cols.size(); ++i) {
        // Only fields that were assigned and belong to the table are written. When a field was
        // selected twice, the first assigned copy supplies the value, since SQL accepts a column
        // only once in the list.
        if (!d->assigned[i] || !d->updatable(d->cols[i], t) || seen.contains(d->cols[i].field))
            continue;
        seen << d->cols[i].field;
        setCols << quoteIdent(d->cols[i].field);
        // These are pointers into `pending`, which must not be resized or cleared before runDml()
        // has returned.
        params.emplace_back(int(i), &d->pending[i]);
    }
    const QString returning = ret.isEmpty() ? QString() : QStringLiteral(" RETURNING ") + ret;
    if (d->state == RecordState::Insert) {
        QString sql;
        // With nothing assigned there is no column list to write, so the server fills in the whole
        // row.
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
        // An appended row goes after the rows read so far, an inserted one before the current row.
        // With three rows and cur = 1, append gives index 3 and insert gives index 1.
        if (d->appendMode || d->cur < 0) {
            at = d->appendMode ? int(d->rows.size()) : 0;
        } else {
            at = d->cur;
        }
        d->rows.insert(d->rows.begin() + at, std::move(row));
        d->cur = at;
        d->eof = false;
    } else {
        // With no field assigned nothing is sent to the server, but the edit still ends normally
        // below.
        if (!setCols.isEmpty()) {
            std::vector<int> keyCols;
            bool rows1 = false;
            const QString where = d->keyWhere(t, keyCols, rows1);
            QStringList sets;
            for (const QString &c : setCols)
                sets << c + QStringLiteral(" = ?");
            const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(quoteIdent(t), sets.join(QStringLiteral(", ")), where)
                                + (rows1 ? QStringLiteral(" ROWS 1") : QString()) + returning;
            // The key values follow the SET values because their "?" marks come later in the text.
            // They are the original values: the server's row does not have the new ones yet.
            for (int k : keyCols)
                params.emplace_back(k, &d->orig[size_t(k)]);
            const int n = d->runDml(sql, params, retCols, &vals);
            // No row matched: it was deleted, or a compared column was changed meanwhile. The
            // state is still Edit here and the typed values remain.
            if (n == 0)
                throw Error(QStringLiteral("Registro não encontrado ou alterado por outro usuário (tabela %1)").arg(t));
            std::string row;
            for (size_t i = 0; i < d->cols.size(); ++i)
                appendPacked(row, d->cols[i], vals[i]);
            d->rows[size_t(d->cur)] = std::move(row);
        }
    }
    // The edit is closed before the commit and the events, so observers and afterPost find the
    // query in Browse with the new row in place.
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

// `rows` was never touched by the edit, so dropping the pending values is enough to restore the
// display. Outside an edit it does nothing.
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

// Deletes the current row on the server first and from memory only when that succeeded. A pending
// edit is discarded, not posted.
void Query::remove()
{
    d->checkActive();
    if (d->state == RecordState::Edit || d->state == RecordState::Insert)
        cancel();
    if (d->cur < 0)
        throw Error(QStringLiteral("Nada a excluir: a consulta está vazia"));
    ConnectionImpl *cn = d->conn();
    const QString t = d->table();
    // A copy, because the parameters point into it and currentVals() returns a shared buffer.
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
        throw Error(QStringLiteral("Registro não encontrado ou alterado por outro usuário (tabela %1)").arg(t));
    d->rows.erase(d->rows.begin() + d->cur);
    d->curValsRow = -1;
    // After the last row in memory is deleted, the next one is fetched into its place. With three
    // rows and cur = 2, a fetched row lands at index 2; with no more rows cur becomes 1, and
    // deleting the only row gives -1.
    if (d->cur >= int(d->rows.size())) {
        if (!d->fetchOne())
            d->cur = int(d->rows.size()) - 1;
    }
    d->eof = d->rows.empty();
    cn->autoCommit();
    d->notify(QueryEvent::RowsChanged);
}

RecordState Query::state() const { return d->state; }

} // namespace db
