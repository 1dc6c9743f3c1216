// Dataset-oriented access to Firebird databases over the client library's
// OO API (firebird/Interface.h).
//
// Connection: one attachment and one transaction at a time.
//   - Automatic connect: open/execute/commit on a closed connection connects it.
//   - Automatic commit: a posted record, a deleted record or an executed
//     statement is committed at once unless an explicit unit of work is running
//     (startTransaction ... commitTransaction / rollback, or a UnitOfWork).
//   - Before a commit or rollback every open query on the connection reads the
//     rest of its rows into memory, so open results stay fully readable.
//   - The TCP connect and the attach are bounded by connectTimeoutMs; while the
//     program waits on the network the pump hook is called so a window stays
//     alive.
//
// Query: SQL text as lines, named parameters (":NAME", case-insensitive),
// open/close, navigation over a buffered result, fields read and written as
// text under the regional settings (QLocale::system()), append/insert/edit/
// post/cancel/delete on the SELECT's single table, array execution.
//
// Text form of values (QLocale::system(), group separators omitted):
//   integers and scaled numerics: all digits, regional decimal separator,
//     trailing fractional zeros dropped ("12,5", "3", "-0,001");
//   float/double: plain digits, never an exponent, with the fewest
//     fractional digits that read back to the same value ("100000", "0,1");
//   DATE: regional short date format with a four-digit year;
//   TIME: regional long time format without time zone;
//   TIMESTAMP: date, a blank, time;
//   CHAR: trailing blanks removed; NULL: empty text; BOOLEAN: "True"/"False".
// Writing text converts it back by the column's type; empty text into a
// non-text column stores NULL; text longer than a text column is cut to the
// column's length in characters. Text of a column of character set NONE is
// in the connection's code page (setCodePage).
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace db {

// The single error type of the layer. what()/message() hold Firebird's own
// formatted message (or the layer's, for things like a missing field).
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message);
    QString message() const { return m_message; }
    // Firebird's SQLCODE-independent GDS code of the first status entry, 0 if none.
    long gdsCode() const { return m_gds; }
    Error(const QString &message, long gds);
    // The database (as attached: "host:path") whose server raised it; empty
    // for the layer's own errors.
    QString banco() const { return m_banco; }
    void setBanco(const QString &banco) { m_banco = banco; }
    // The same error (codes, database, kind) in other words.
    Error(const QString &message, const Error &like);
    // A row another transaction holds: a lock time-out, an update conflict
    // or a deadlock, read from the server's status codes. The statement
    // undid itself and the connection stays usable; trying again once the
    // other transaction has ended may work.
    bool isLockConflict() const { return m_lockConflict; }
    void setLockConflict(bool on) { m_lockConflict = on; }
private:
    QString m_message;
    long m_gds = 0;
    QString m_banco;
    bool m_lockConflict = false;
};

class Query;

namespace detail {
struct Access;   // the layer's own files reach the implementation through it
}

class Connection {
public:
    Connection();
    ~Connection();                       // rolls back an unfinished unit of work, detaches
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Parameters. With a server set, database() is the path on that server
    // ("server:path" is attached); without one, database() is "host:path" or a
    // local path and is attached unchanged.
    void setServer(const QString &server);
    QString server() const;
    void setDatabase(const QString &database);
    QString database() const;
    void setUser(const QString &user);
    void setPassword(const QString &password);   // never logged or shown
    void setConnectTimeoutMs(int ms);             // default 15000
    int connectTimeoutMs() const;
    // A server call on this connection that has had no answer for ms is
    // given up: a watchdog thread aborts the attachment (the client closes
    // its side of the connection), the call fails as on a lost connection
    // and the error names the database. 0 (the default): wait for ever.
    void setStallTimeoutMs(int ms);
    // Connections the stall watchdog looks at now (for checks).
    static int stallWatchedCount();
    // Transactions started from now on wait for a row that another
    // attachment holds at most this long (whole seconds, rounded up; the
    // server's own lock time-out); the statement then fails with an Error
    // whose isLockConflict() is true. 0 (the default): as long as the row is
    // held. With a stall time-out, the wait is cut to the whole seconds
    // below it, so that a row in use is never taken for a silent server.
    void setLockTimeoutMs(int ms);
    int lockTimeoutMs() const;

    // Text of columns of character set NONE (a database that stores the
    // bytes it is sent) is read and written in this code page, Qt's name
    // ("windows-1252", the default; "IBM850", "ISO-8859-15"...); a text
    // the page has no byte for is refused when it is sent, as the server
    // refuses a character a column's own set lacks. A name that is not a
    // code page of one byte per character makes connect() fail. Text of
    // every other character set is converted by the server, as before.
    void setCodePage(const QString &name);
    QString codePage() const;
    // The database's default character set ("NONE", "UTF8", "WIN1252"...),
    // read when it is connected; empty while not connected. A database of
    // NONE is attached in NONE, so the text of its statements and of
    // expressions over its columns is in the code page too; others in UTF8.
    QString characterSet() const;

    void connect();           // Error with Firebird's message on failure
    void disconnect();        // commits pending automatic work; rolls back an unfinished unit of work
    bool connected() const;

    // Called after every successful connect.
    std::function<void()> afterConnect;
    // Called repeatedly while waiting on the network (connect).
    void setPumpHook(std::function<void()> hook);

    // Commits whatever is pending (and ends a unit of work if one is running).
    // Harmless when nothing is pending. Connects first when closed.
    void commit();

    // Explicit unit of work: automatic commit is suspended until commitTransaction()
    // or rollback(). Connects first when closed. Error when one is already running
    // (no nesting; use savepoints inside it). A transaction that commitRetaining()
    // kept open serves it when it was started with the lock time-out now set;
    // otherwise it is ended first (it holds nothing uncommitted).
    void startTransaction();
    bool inTransaction() const;
    void commitTransaction();
    void rollback();          // undoes everything since the last commit
    // Commits like commitTransaction() but keeps the transaction open for the
    // next unit of work, which then starts without a round trip to the server.
    void commitRetaining();

    // Savepoints inside the current transaction (for undoing one row). Use them
    // inside a unit of work: an automatic commit ends the transaction and its
    // savepoints.
    void savepoint(const QString &name);
    void rollbackToSavepoint(const QString &name);
    void releaseSavepoint(const QString &name);

private:
    struct Impl;
    friend struct detail::Access;
    std::unique_ptr<Impl> d;
};

// A unit of work on a connection for the length of a scope:
//
//     db::UnitOfWork uow(connection);   // startTransaction()
//     ...                               // statements of the unit
//     uow.commit();                     // commitTransaction()
//
// A unit that was not committed when the object goes (an exception, an early
// return) is rolled back; the destructor never throws. On a connection that
// was lost meanwhile there is nothing left to roll back.
class UnitOfWork {
public:
    explicit UnitOfWork(Connection &connection);   // Error as startTransaction()
    // The same, its transaction waiting for a locked row at most
    // lockTimeoutMs (see Connection::setLockTimeoutMs) whatever the
    // connection's own setting.
    UnitOfWork(Connection &connection, int lockTimeoutMs);
    ~UnitOfWork();
    UnitOfWork(const UnitOfWork &) = delete;
    UnitOfWork &operator=(const UnitOfWork &) = delete;

    void commit();     // Error as commitTransaction(); the unit then still rolls back
    void rollback();   // Error as Connection::rollback()
    bool finished() const { return m_finished; }
private:
    Connection &m_connection;
    bool m_finished = false;
};

enum class RecordState { Inactive, Browse, Edit, Insert };

class Query;

// A column of the current record (or of the pending record while editing or
// inserting). Obtained from Query::field(); valid until the query is closed
// or opened again: a Field used after that raises an Error.
class Field {
public:
    QString name() const;
    bool isNull() const;
    QString asString() const;   // NULL -> ""
    qint64 asInteger() const;   // NULL -> 0; text converted, Error when not a number
    double asFloat() const;     // NULL -> 0
    QDateTime asDateTime() const;

    // Writes go to the pending record (Edit or Insert state; Error otherwise).
    // A text that does not convert raises an Error naming the column and the value.
    // setAsString and setAsFloat return true when the value stored lost part
    // of the one given: text cut to the column's length, digits rounded to
    // its scale.
    bool setAsString(const QString &text);
    void setAsInteger(qint64 v);
    bool setAsFloat(double v);
    void setAsDateTime(const QDateTime &v);
    void clear();               // NULL

    // Column description
    int dataSize() const;       // characters for text columns, 0 for others
    bool isText() const;
    int decimals() const;       // digits after the point of a scaled number column, 0 for others
private:
    friend class Query;
    friend class Param;
    Field(Query *q, int index, quint64 generation) : m_q(q), m_index(index), m_generation(generation) {}
    Query *m_q;
    int m_index;
    quint64 m_generation;   // the query's result the column belongs to
};

// Parameter of the prepared statement (single execution, or row `row` of an
// array execution).
class Param {
public:
    // setAsString, setAsFloat and setFromField return true when the value
    // stored lost part of the one given (cut to the parameter's length,
    // rounded to its scale).
    bool setAsString(const QString &v);
    void setAsInteger(qint64 v);
    bool setAsFloat(double v);
    void setAsDateTime(const QDateTime &v);
    // The value setAsString(field.asString()) gives, without going through
    // the text where the value does not need it (text into text, a number
    // into a number column).
    bool setFromField(const Field &field);
    void clear();
    // The value it holds, in the text form of a field of its type.
    QString asString() const;
    bool isNull() const;
    // The parameter's type: characters of a text, digits after the point of
    // a scaled number (0 for others).
    bool isText() const;
    int dataSize() const;
    int decimals() const;
private:
    friend class Query;
    Param(Query *q, int index, int row) : m_q(q), m_index(index), m_row(row) {}
    Query *m_q;
    int m_index;
    int m_row;
};

enum class QueryEvent { Opened, Closed, RowsChanged, Scrolled, StateChanged };

class Query {
public:
    explicit Query(Connection &connection);
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    Connection &connection() const;

    // SQL text as lines. Changing the text closes the query and drops the
    // prepared statement.
    void clearSql();
    void addSql(const QString &line);
    void setSql(const QStringList &lines);
    QString sqlLine(int i) const;
    int sqlCount() const;
    QStringList sql() const;
    QString sqlText() const;    // lines joined by "\n"

    // SELECT
    void open();                // first row current (eof() when empty)
    void close();               // discards a pending record
    bool active() const;
    void fetchAll();            // afterwards recordCount() is exact
    int recordCount() const;    // rows read so far
    // A SELECT read in a read-only snapshot transaction of the query's own,
    // started by open(): the connection's commits neither end it nor make
    // the query read its rest first, so the rows are read as the caller
    // moves on, while the program does other work; the snapshot ends when
    // the last row has been read or the query is closed.
    void setOwnSnapshot(bool on);
    // Rows of the open result: counted by the server in the query's own
    // snapshot (no row is read for it), or, without one, every row read.
    int snapshotRowCount();
    // Reading forward only: the rows behind the current one are let go as
    // next() moves on, so a long result is never held whole. first() and
    // moveTo() back to a row let go raise an Error; recNo() and
    // recordCount() go on counting every row read. With `behind`, the
    // latest rows read before the current one are kept too (moveTo() back
    // to them, a view of the latest rows): at least `behind` of them, let
    // go of `behind` at a time, so at most twice that many.
    void setForwardOnly(bool on, int behind = 0);
    // Reading forward only: the rows from recNo on are kept besides, for a
    // caller that will come back to them, until it holds from a later row
    // (0: none).
    void holdFrom(int recNo);
    // Rows of the result held in memory now (those displayText() shows):
    // every row read, or, forward only, those kept behind the current one,
    // the held ones and the current one. The first of them is the row
    // recordCount() - bufferedRowCount() + 1.
    int bufferedRowCount() const;
    int recNo() const;          // current record number from 1 (0 when none)
    void first();
    void next();
    bool eof() const;           // past the last row (true at once for an empty result)
    bool isEmpty() const;
    void moveTo(int recNo);     // 1-based; for grids that select a row

    int fieldCount() const;
    QString fieldName(int i) const;
    Field field(const QString &name);  // case-insensitive; Error naming the field when missing
    Field field(int i);
    int fieldIndex(const QString &name) const;  // -1 when missing
    // Text of any buffered row without moving (for views). row 0-based.
    QString displayText(int row, int column) const;
    // The same as it was read or last written, without the pending edit.
    QString storedText(int row, int column) const;
    bool displayIsNull(int row, int column) const;

    // Editing the SELECT's single table (primary key, else all old values, decide the row).
    void append();
    void insert();
    void edit();
    void post();                // INSERT or UPDATE; automatic commit
    void cancel();
    void remove();              // DELETE of the current row; automatic commit
    RecordState state() const;

    // Statement without result (also used for DML with parameters).
    void execSql();
    // Rows the last execution changed. After execSql() the server is asked
    // when this is called (no round trip otherwise); -1 once the statement
    // was dropped or its connection lost before anyone asked.
    int rowsAffected() const;
    // A statement that returns one row (an EXECUTE BLOCK whose RETURNS it
    // SUSPENDs once, a singleton SELECT), run in one round trip: the row
    // comes with the answer to the execute. Its values, as integers, are
    // outputInteger(i) (nullopt for NULL). An Error when it returns more
    // than one row.
    void execSingleton();
    int outputCount() const;
    std::optional<qint64> outputInteger(int i) const;

    // Named parameters of the current SQL text (":NAME"), case-insensitive.
    int paramCount() const;
    Param param(const QString &name);
    // Array execution: set the row count, fill param(name, row), then
    // execute(n) runs the statement for rows 0..n-1 inside the current
    // transaction, several rows per round trip (EXECUTE BLOCK, message and
    // text under 64 KB); automatic commit afterwards. Text written into a
    // parameter follows the same conversion rules as a field of that type
    // (empty text -> NULL for non-text, cut to the length of a text
    // parameter, Error naming the parameter and the value when it does not convert).
    // After execute(n), rowsAffected() is the number of rows executed (n).
    // A group the server refuses is undone whole; in automatic-commit mode the
    // whole execute(n) is rolled back.
    void setArraySize(int n);
    int arraySize() const;
    Param param(const QString &name, int row);
    // The same by position: the index of a name, looked up once for many rows.
    int paramIndex(const QString &name);
    Param paramAt(int index, int row);
    void execute(int times);

    // Array execution in the background, inside a unit of work: execute()
    // hands the rows to a thread of their own and returns, so the caller fills
    // the next rows meanwhile. Any later use of the connection waits for rows
    // in flight; their failure is thrown by the next execute(), by
    // waitForExecution() and by the commit (which then commits nothing).
    void setBackgroundExecution(bool on);
    void waitForExecution();

    // Hooks
    std::function<void(Query &)> afterOpen;
    std::function<void(Query &)> afterPost;
    // Runs before post() writes the pending record; an exception it throws
    // refuses the record, which stays pending.
    std::function<void(Query &)> beforePost;
    // Observers (views): called on open/close/row changes/scrolling/state.
    int addObserver(std::function<void(QueryEvent)> observer) const;
    void removeObserver(int id) const;

private:
    struct Impl;
    friend class Field;
    friend class Param;
    friend class Connection;
    friend struct detail::Access;
    std::unique_ptr<Impl> d;
};

// Names under the reserved ".invalid" domain never resolve: neither the
// probe nor the ping sends them to the resolver.
bool isReservedInvalidName(const QString &host);

// Whether the servers of databases ("host:path", "host/port:path") take a
// TCP connection at their port, with the same bounded connect that comes
// before every attach; all of them at once.
struct ServerAnswer {
    enum Kind {
        Answers,    // the server's port took the connection
        Local,      // a local database: no server to ask
        Refused,    // the host refused the connection (nothing listens there)
        NoAnswer,   // no answer within the time-out
        NotFound,   // the host's name does not resolve
        Failed      // another network error (detail)
    };
    Kind kind = NoAnswer;
    QString address;   // host:port asked
    QString detail;    // the system's words, for Failed
};

class ServerProbe {
public:
    // Starts one connect per distinct host and port at once.
    ServerProbe(const QStringList &databases, int timeoutMs);
    ~ServerProbe();
    ServerProbe(const ServerProbe &) = delete;
    ServerProbe &operator=(const ServerProbe &) = delete;
    // Waits for the answers (at most the time-out since the start, and a
    // name lookup that hangs a second more), calling pump meanwhile; in the
    // order of the databases.
    std::vector<ServerAnswer> wait(const std::function<void()> &pump = {});

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Called on the connecting thread after every attach attempt, successful or
// not. The client library changes process-wide state at its first attach (it
// installs signal handlers of its own); the hook lets the program put its own
// back.
void setAttachHook(void (*hook)());

// Regional text forms used by the layer (exposed for callers and tests).
namespace text {
QString fromDouble(double v);
bool toDouble(const QString &s, double *out);        // regional decimal separator
QString fromDate(const QDate &d);
QString fromTime(const QTime &t);                    // long time format
QString fromDateTime(const QDateTime &dt);
bool toDate(const QString &s, QDate *out);
bool toTime(const QString &s, QTime *out);
bool toDateTime(const QString &s, QDateTime *out);   // a date alone is midnight
QString shortDateFormat();
QString longTimeFormat();
} // namespace text

} // namespace db
