// Internal declarations of the database access layer (db_*.cpp only).
#pragma once

#include "db/db.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <QHash>
#include <QLocale>
#include <QMap>
#include <cstdint>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace db {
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

QString formatStatus(Firebird::IStatus *s);
long firstGds(Firebird::IStatus *s);
Error toError(const Firebird::FbException &e);
bool isConnectionLost(long gds);

// Set on the thread that sends a query's rows in the background: there the
// layer neither waits for itself nor drops a lost connection's handles (the
// thread that waits for it does).
bool inWorkerThread();
void setWorkerThread(bool on);

// Kinds of value the layer handles.
enum class Kind : uint8_t { Null, Int, Float, Double, Date, Time, Timestamp, Text, BlobText, Blob, Bool };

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
};

// A decoded value. Int: scaled integer (scale from the column). Double/Float:
// d. Date: ISC_DATE in i. Time: ISC_TIME in i. Timestamp: date*864000000+time
// in i. Text/Blob: UTF-8 bytes in s. Bool: i (0/1).
struct Val {
    bool null = true;
    int64_t i = 0;
    double d = 0;
    std::string s;
    void setNull() { null = true; i = 0; d = 0; s.clear(); }
};

std::vector<Col> describe(Firebird::IMessageMetadata *meta, bool input);
// Input metadata with CHAR turned into VARCHAR (same length). Caller releases.
Firebird::IMessageMetadata *coerceInput(Firebird::IMessageMetadata *meta);

// Text conversions by column.
QString valToText(const Col &c, const Val &v);
// Converts text into a value for column c; false (with *why) when it does not convert.
bool textToVal(const Col &c, const QString &text, Val &out);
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

QString quoteIdent(const QString &name);
int utf8Chars(const std::string &s);
void cutUtf8(std::string &s, int chars, unsigned maxBytes);

// Marks a server call on a connection for the stall watchdog (null: none).
struct CallGuard {
    explicit CallGuard(Connection::Impl *c);
    ~CallGuard();
    CallGuard(const CallGuard &) = delete;
    CallGuard &operator=(const CallGuard &) = delete;
    Connection::Impl *c;
};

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
    // Stall watchdog (db_connection.cpp): server calls in progress, when the
    // latest began, and whether the watchdog aborted the attachment. attMx
    // is held while the attachment is aborted or released.
    int stallMs = 0;
    std::atomic<int> inCall{0};
    std::atomic<int64_t> callSince{0};
    std::atomic<bool> stalled{false};
    std::mutex attMx;
    void dropAttachment(bool detach);     // att released (or detached) under attMx
    Firebird::IAttachment *att = nullptr;
    Firebird::ITransaction *tra = nullptr;
    bool explicitTx = false;
    std::vector<Query::Impl *> queries;
    QHash<QString, QStringList> pkCache;
    // Prepared DML of posts/deletes, keyed by statement text.
    struct Cached { Firebird::IStatement *stmt = nullptr; Firebird::IMessageMetadata *in = nullptr, *out = nullptr;
                    std::vector<detail::Col> inCols, outCols; unsigned inLen = 0, outLen = 0; };
    std::map<QString, Cached> dmlCache;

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
    void detachQuiet();
    void lost();                          // connection lost: drop handles
    [[noreturn]] void raise(const Firebird::FbException &e);
    QStringList primaryKey(const QString &table);
    Cached &dml(const QString &sql);
    QString attachString() const;
};

} // namespace db
