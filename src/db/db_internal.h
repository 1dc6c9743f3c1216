// Internal declarations of the database access layer (db_*.cpp only).
#pragma once

#include "db/db.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <QHash>
#include <QLocale>
#include <QMap>
#include <algorithm>
#include <cstdint>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <optional>
#include <vector>

namespace db {
namespace detail {

// The implementations of Connection and Query, for the layer's own files.
struct Access {
    using ConnectionImpl = Connection::Impl;
    using QueryImpl = Query::Impl;
    static ConnectionImpl *impl(const Connection &c) { return c.d.get(); }
    static QueryImpl *impl(const Query &q) { return q.d.get(); }
};

} // namespace detail

using ConnectionImpl = detail::Access::ConnectionImpl;
using QueryImpl = detail::Access::QueryImpl;

namespace detail {

Firebird::IMaster *master();
Firebird::IUtil *util();
const QLocale &locSys();    // QLocale::system(), read once

// Owns one status object; methods take &st.w.
struct Status {
    Firebird::ThrowStatusWrapper w;
    Status() : w(master()->getStatus()) {}
    ~Status() { w.dispose(); }
    Status(const Status &) = delete;
    Status &operator=(const Status &) = delete;
    Firebird::ThrowStatusWrapper *operator()() { return &w; }
};

// How a handle is let go of (its reference dropped, no server call) and how
// it is ended on the server. A successful detach, rollback, free or close
// releases the interface itself.
inline void letGo(Firebird::IXpbBuilder *p) { p->dispose(); }
template <class T> void letGo(T *p) { p->release(); }
inline void endOnServer(Firebird::IAttachment *p, Status &st) { p->detach(st()); }
inline void endOnServer(Firebird::ITransaction *p, Status &st) { p->rollback(st()); }
inline void endOnServer(Firebird::IStatement *p, Status &st) { p->free(st()); }
inline void endOnServer(Firebird::IResultSet *p, Status &st) { p->close(st()); }
inline void endOnServer(Firebird::IBlob *p, Status &st) { p->close(st()); }
template <class T> void endOnServer(T *p, Status &) { letGo(p); }   // metadata, builders

// Owns one reference of a Firebird interface (attachment, transaction,
// statement, result set, blob, metadata, builder). Going out of scope lets it
// go without a server call, so an error path never waits on a dead link;
// close() ends it on the server first.
template <class T>
class Handle {
public:
    Handle() = default;
    explicit Handle(T *p) : m_p(p) {}
    ~Handle() { reset(); }
    Handle(Handle &&o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    Handle &operator=(Handle &&o) noexcept
    {
        if (this != &o)
            reset(std::exchange(o.m_p, nullptr));
        return *this;
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    T *get() const { return m_p; }
    T *operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Lets go of the interface held (no server call) and holds p.
    void reset(T *p = nullptr)
    {
        if (m_p)
            letGo(m_p);
        m_p = p;
    }
    // Ends it on the server (detach, rollback, free, close); when that
    // fails, lets go of it all the same.
    void close()
    {
        if (!m_p)
            return;
        T *p = std::exchange(m_p, nullptr);
        Status st;
        try {
            endOnServer(p, st);
        } catch (...) {
            letGo(p);
        }
    }
    // close() on a live connection, reset() on a lost one.
    void drop(bool serverSide) { serverSide ? close() : reset(); }
    // Forgets it after a call that released it (a successful commit,
    // rollback, detach, free or close made by hand).
    void forget() { m_p = nullptr; }
    // A second reference to the same interface.
    Handle share() const
    {
        if (m_p)
            m_p->addRef();
        return Handle(m_p);
    }
private:
    T *m_p = nullptr;
};

QString formatStatus(Firebird::IStatus *s);
long firstGds(Firebird::IStatus *s);
bool hasGds(Firebird::IStatus *s, long gds);   // anywhere in the status
Error toError(const Firebird::FbException &e);
bool isConnectionLost(long gds);

// Set on the thread that sends a query's rows in the background: there the
// layer neither waits for itself nor drops a lost connection's handles (the
// thread that waits for it does).
bool inWorkerThread();
void setWorkerThread(bool on);

// Kinds of value the layer handles.
enum class Kind : uint8_t { Null, Int, Float, Double, Date, Time, Timestamp, Text, BlobText, Blob, Bool };

// A code page of one byte per character: the bytes of text in a column of
// character set NONE, which the server keeps as they were sent. Built from
// Qt's converter of that name; a byte the page leaves undefined stands for
// the code point of its own value, as Windows reads it.
struct CodePage {
    QString name;
    char16_t toUnicode[256];
    std::vector<int16_t> fromUnicode;   // per UTF-16 code unit: its byte, -1 when the page has none
    // Bytes of the page into UTF-8 (out is replaced).
    void decode(const char *p, size_t n, std::string &out) const;
    // UTF-8 into bytes of the page (out is replaced); false at the first
    // character the page has no byte for.
    bool encode(const std::string &utf8, std::string &out) const;
};
// The code page of that name, kept for the whole run; null when Qt does not
// know the name or the page has more than one byte for some character.
const CodePage *codePage(const QString &name);
// The error of a text the code page cannot hold, worded as the server's
// own refusal of a character a column's character set lacks.
[[noreturn]] void throwUntransliterable(const CodePage &page);

// One column of a message (output column or input parameter).
struct Col {
    QString name;       // alias (output) or parameter name
    QString field;      // source column name
    QString relation;   // source table
    unsigned type = 0;  // SQL_* without the null bit
    int subType = 0;
    int scale = 0;
    unsigned length = 0;
    unsigned charSet = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
    Kind kind = Kind::Null;
    int chars = 0;      // characters of a text column (0 = unlimited / not text)
    // Text of character set NONE: its bytes are in this code page (the
    // store's); null for every other column.
    const CodePage *codePage = nullptr;
};

// A decoded value. Int: scaled integer (scale from the column). Double/Float:
// d. Date: ISC_DATE in i. Time: ISC_TIME in i. Timestamp: date*864000000+time
// in i. Text/Blob: UTF-8 bytes in s (a column's code page is met only in
// the message buffers). Bool: i (0/1).
struct Val {
    bool null = true;
    int64_t i = 0;
    double d = 0;
    std::string s;
    void setNull() { null = true; i = 0; d = 0; s.clear(); }
};

// The columns of a message; text of character set NONE is read and written
// in `page`.
std::vector<Col> describe(Firebird::IMessageMetadata *meta, bool input, const CodePage *page);
// Input metadata with CHAR turned into VARCHAR (same length). On an
// attachment of character set NONE (rawText), text of any other character
// set travels as UTF8 too, so the server converts it as on a UTF8 attachment.
Handle<Firebird::IMessageMetadata> coerceInput(Firebird::IMessageMetadata *meta, bool rawText);
// Output metadata as the layer reads it: on an attachment of character set
// NONE, text of any other character set as UTF8; otherwise meta itself.
Handle<Firebird::IMessageMetadata> coerceOutput(Firebird::IMessageMetadata *meta, bool rawText);

// Text conversions by column.
QString valToText(const Col &c, const Val &v);
// Converts text into a value for column c; false when it does not convert.
// *lost (when given) is set when the value stored is not the whole text's:
// cut to a text column's length or rounded to a number column's scale.
bool textToVal(const Col &c, const QString &text, Val &out, bool *lost = nullptr);
// Converts a value of column `from` into column `to`'s kind.
bool convertVal(const Col &from, const Val &v, const Col &to, Val &out);

// Reads column c of a message buffer (blobs read through att/tra).
void readVal(const Col &c, const unsigned char *buf, Val &out,
             Firebird::IAttachment *att, Firebird::ITransaction *tra);
// Writes a value into a message buffer (blobs created through att/tra).
void writeVal(const Col &c, const Val &v, unsigned char *buf,
              Firebird::IAttachment *att, Firebird::ITransaction *tra);

// Compact row encoding.
void appendPacked(std::string &row, const Col &c, const Val &v);
void unpackRow(const std::vector<Col> &cols, const std::string &row, std::vector<Val> &out);
void unpackOne(const std::vector<Col> &cols, const std::string &row, int index, Val &out);

// Regional text of numbers (db_text.cpp).
QString scaledToText(int64_t v, int scale);
// *rounded (when given) is set when digits beyond the scale were not all zero.
bool textToScaled(const QString &text, int scale, int64_t *out, bool *rounded = nullptr);
QString shortest(double v);
QString shortest(float v);

// 10 to the power e: the same value as std::pow(10.0, e), from a table for
// the scales of NUMERIC and DECIMAL.
double pow10(int e);

QString quoteIdent(const QString &name);
int utf8Chars(const std::string &s);
// True when it cut something.
bool cutUtf8(std::string &s, int chars, unsigned maxBytes);
// UTF-8 text cut to what column c holds (its characters, and its bytes
// where the message carries UTF-8); true when it cut something.
bool cutToColumn(std::string &s, const Col &c);

// Marks a server call on a connection for the stall watchdog (null: none).
struct CallGuard {
    explicit CallGuard(ConnectionImpl *c);
    ~CallGuard();
    CallGuard(const CallGuard &) = delete;
    CallGuard &operator=(const CallGuard &) = delete;
    ConnectionImpl *c;
};

// A connection's place in the stall watchdog's list: taken while the
// connection has a stall time-out, given back when the time-out goes to 0
// and, at the latest, when the connection goes, so the list never holds a
// connection that no longer exists.
class StallWatch {
public:
    explicit StallWatch(ConnectionImpl *c) : m_c(c) {}
    ~StallWatch() { set(false); }
    StallWatch(const StallWatch &) = delete;
    StallWatch &operator=(const StallWatch &) = delete;
    void set(bool on);
private:
    ConnectionImpl *m_c;
    bool m_on = false;
};
int stallWatchedCount();

} // namespace detail

struct ParsedSql {
    QString converted;                 // with "?" markers
    QStringList names;                 // unique names, upper case
    std::vector<int> markerName;       // per "?" marker: index into names
    std::vector<std::pair<int, int>> spans;  // per marker: start, length in original text
};
ParsedSql parseSql(const QString &text);

struct Connection::Impl {
    Connection *self = nullptr;
    QString server, database, user, password;
    int timeoutMs = 15000;
    std::function<void()> pump;
    // Stall watchdog (db_attach.cpp): server calls in progress, when the
    // latest began, and whether the watchdog aborted the attachment. attMx
    // is held while the attachment is aborted or released.
    std::atomic<int> stallMs{0};
    int lockMs = 0;                       // lock time-out of the transactions to come (0: none)
    int traLockMs = 0;                    // the one the open transaction was started with
    std::atomic<int> inCall{0};
    std::atomic<int64_t> callSince{0};
    std::atomic<bool> stalled{false};
    std::mutex attMx;
    void dropAttachment(bool detach);     // att released (or detached) under attMx
    detail::Handle<Firebird::IAttachment> att;
    detail::Handle<Firebird::ITransaction> tra;
    bool explicitTx = false;
    std::vector<QueryImpl *> queries;
    QHash<QString, QStringList> pkCache;
    // Prepared DML of posts/deletes, keyed by statement text.
    struct Cached { detail::Handle<Firebird::IStatement> stmt; detail::Handle<Firebird::IMessageMetadata> in, out;
                    std::vector<detail::Col> inCols, outCols; unsigned inLen = 0, outLen = 0; };
    std::map<QString, Cached> dmlCache;
    // Text: the code page of columns of character set NONE (null when the
    // name given is not a code page of one byte per character: connect then
    // fails), the database's own character set as read at connect, and
    // whether the attachment speaks NONE (a database whose default is NONE:
    // the statement's text and every NONE value travel in the code page).
    QString codePageName = QStringLiteral("windows-1252");
    const detail::CodePage *page = detail::codePage(codePageName);
    QString dbCharSet;
    bool rawText = false;
    // The statement's text as the attachment reads it; an Error names a
    // character the code page lacks.
    QByteArray sqlBytes(const QString &sql) const;
    std::vector<detail::Col> columns(Firebird::IMessageMetadata *meta, bool input) const
    {
        return detail::describe(meta, input, page);
    }

    void ensureConnected();
    void settle();                        // waits for rows sent in the background
    void takeWorkerError();               // waits for them; throws the failure of such rows
    void dropWorkerErrors();
    Firebird::ITransaction *transaction();
    void beforeTransactionEnd();          // every open query reads its rest
    void commitNow();
    void rollbackNow();
    void autoCommit();                    // commit unless a unit of work runs
    void autoFail();                      // after a failed automatic statement
    void dropStatements();
    void freeDml();                       // the cached DML, freed on the server
    void detachQuiet();
    void lost();                          // connection lost: drop handles
    [[noreturn]] void raise(const Firebird::FbException &e);
    QStringList primaryKey(const QString &table);
    Cached &dml(const QString &sql);
    QString attachString() const;
    // Whole seconds of the server's lock time-out for lockMs (0: none),
    // kept below the stall time-out: a wait for a row in use must end as
    // such before it could be taken for a server that stopped answering.
    int lockSeconds() const
    {
        if (lockMs <= 0)
            return 0;
        const int s = (lockMs + 999) / 1000;
        return stallMs > 0 ? std::min(s, std::max(1, (stallMs - 1) / 1000)) : s;
    }

    // Last: the first to go, so the watchdog lets go of the connection
    // before anything it looks at is destroyed.
    detail::StallWatch watch{this};
};

struct Query::Impl {
    Query *self = nullptr;
    Connection *connection = nullptr;
    ConnectionImpl *c = nullptr;        // null once the connection is destroyed

    QStringList lines;

    // Prepared statement of the current text.
    detail::Handle<Firebird::IStatement> stmt;
    detail::Handle<Firebird::IMessageMetadata> in;
    detail::Handle<Firebird::IMessageMetadata> out;
    unsigned stmtType = 0;
    QString preparedText;
    bool textDirty = true;     // text changed since the last prepare
    int nameHint = -1;         // last parameter looked up
    ParsedSql parsed;
    std::vector<detail::Col> inCols;             // per marker
    std::vector<int> nameCol;            // per name: index of its first marker
    unsigned inLen = 0;
    std::vector<unsigned char> inBuf;

    // Parameter values [row][name].
    using Rows = std::vector<std::vector<detail::Val>>;
    int arraySize = 1;
    Rows pvals;

    // A group of rows ready to send: the statement that takes it (an EXECUTE
    // BLOCK of `rows` rows, or the statement itself for one row) and its
    // message, filled.
    struct Group {
        Firebird::IStatement *stmt = nullptr;
        Firebird::IMessageMetadata *in = nullptr;
        Firebird::IMessageMetadata *out = nullptr;   // one row of a statement with output
        std::vector<unsigned char> buf;
        int rows = 0;
    };
    // Array execution in the background: the groups in flight, the worker
    // sending them and what it failed with.
    bool background = false;
    std::vector<Group> flight;
    std::thread worker;
    std::exception_ptr workerError;

    // Result.
    detail::Handle<Firebird::IResultSet> rs;
    // Reading in a read-only snapshot transaction of the query's own: the
    // cursor's transaction while it is open, and the count of its rows.
    bool ownSnapshot = false;
    detail::Handle<Firebird::ITransaction> ownTra;
    int snapshotCount = -1;
    std::vector<unsigned char> outBuf;
    std::vector<detail::Col> cols;
    std::deque<std::string> rows;
    bool forwardOnly = false;
    int behind = 0;            // forward only: rows kept behind the next one read
    int hold = 0;              // forward only: rows from this one on are kept (0: none)
    int dropped = 0;           // rows let go before rows[0] (forward only)
    bool active = false;
    bool allFetched = true;
    bool eof = true;
    int cur = -1;
    quint64 generation = 0;    // changes with every open and close: Fields of an older result are refused
    mutable std::vector<detail::Val> curVals;
    mutable int curValsRow = -1;
    detail::Val scratch;

    // Editing.
    RecordState state = RecordState::Inactive;
    std::vector<detail::Val> pending;
    std::vector<char> assigned;
    std::vector<detail::Val> orig;
    bool appendMode = false;

    int rowsAffected = 0;
    bool rowsAffectedPending = false;
    std::vector<std::optional<int64_t>> execOut;   // integer outputs of the last execSingleton()
    std::vector<detail::Col> execOutCols;          // its output columns, described once per prepare   // execSql ran; the count is asked of the server on demand
    std::map<int, std::function<void(QueryEvent)>> observers;
    int nextObserver = 1;

    // Array execution blocks by group size.
    struct Block {
        detail::Handle<Firebird::IStatement> stmt;
        detail::Handle<Firebird::IMessageMetadata> in;
        std::vector<detail::Col> cols;
        std::vector<unsigned char> buf;
    };
    std::map<std::string, Block> blocks;   // by group size and text widths
    int refusedCap = 0;          // group size cap after the server refused a block
    std::vector<int> widths;     // per marker: declared characters of a text parameter (0: the column's)

    // Statement and parameters (db_statement.cpp), buffered rows and editing
    // (db_rows.cpp), array execution (db_array.cpp), the rest (db_query.cpp).
    ConnectionImpl *conn();
    // Waits for the rows in flight. Their failure stays recorded for the
    // next execute() of this query and for the connection's commit.
    void settle();
    // The failure of the background work, once.
    void rethrowWorkerError();
    void notify(QueryEvent e);
    QString text() const;
    void freeBlocks(bool serverSide);
    void closeCursor(bool serverSide = true);
    void openCursor(ConnectionImpl *cn);
    void throwIfStale(const Firebird::FbException &e);
    bool openingFirstTry = false;   // an open's first try, until its first row
    // The transaction the cursor reads in.
    Firebird::ITransaction *cursorTransaction() const { return ownTra ? ownTra.get() : c->tra.get(); }
    void dropPrepared(bool serverSide = true);
    void textChanged();
    void sizeParams();
    void ensurePrepared();
    void buildInput(const Rows &values, int row);
    bool fetchOne();
    void fetchRest();
    // Forward only, before the row after the current one is read: lets go
    // of the rows neither the window behind it nor the hold keeps, once
    // they are a window's worth (every row behind without a window).
    void letGoBehind();

    const std::vector<detail::Val> &currentVals() const;
    void checkActive() const;
    void checkBrowse();
    // Table of the SELECT and its updatable columns.
    QString table() const;
    bool updatable(const detail::Col &col, const QString &t) const;
    // WHERE clause identifying the row with `orig`; fills the columns whose
    // original values become parameters.
    QString keyWhere(const QString &t, std::vector<int> &keyCols, bool &rows1);
    QString returningList(const QString &t, std::vector<int> &retCols) const;
    // Runs a cached DML statement: parameters from (column index, value),
    // returning values into `vals`.
    int runDml(const QString &sql, const std::vector<std::pair<int, const detail::Val *>> &params,
               const std::vector<int> &retCols, std::vector<detail::Val> *vals, bool countRows = true);
    QString rowStatement(int r) const;
    static bool utf8Text(const detail::Col &col);
    static QString typeDecl(const detail::Col &col, int width = 0);
    // Text parameters are declared only as wide as the longest value of the
    // rows being executed (rounded up to a power of two), so wide columns do
    // not shrink the groups: the message carries each VARCHAR at its declared size.
    void computeWidths(const Rows &values, int times);
    std::string blockKey(int g) const;
    int computeBlockRows();
    Block &block(int g);
    // Prepares the group of g rows; false when the server refuses it (too
    // many contexts for a statement such as UPDATE OR INSERT, a block too
    // large): the caller then tries smaller groups.
    bool tryBlock(int g);
    int runSingle(const Rows &values, int row, bool countRows = true);
    // Rows 0..times-1 of src in groups as large as the server takes, their
    // messages filled (blocks are prepared here; nothing is sent).
    std::vector<Group> groups(const Rows &src, int times);
    // Sends the groups in order; the rows sent.
    int send(std::vector<Group> &gs);
    int findName(const QString &name);
};

// Hooks of a query used by its connection (db_query.cpp).
void queryFetchRest(QueryImpl *q);
void queryDropStatements(QueryImpl *q);
void queryDetachConnection(QueryImpl *q);
void queryForgetConnection(QueryImpl *q);
void querySettle(QueryImpl *q);
std::exception_ptr queryTakeWorkerError(QueryImpl *q);

} // namespace db
