// The real servers behind the fake driver's server mode (sql_fake_server.h).
#include "tests/support/sql_fake_server.h"

#include <libpq-fe.h>
#include <mysql.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <vector>

namespace kalvo::test {
namespace {

// ---- PostgreSQL -------------------------------------------------------------------------------

class PgBackend : public FakeSqlBackend {
    struct Session;
    // One prepared statement, handed to the caller as a void pointer. It can outlive its session:
    // after disconnect its session is null and the object waits for release to delete it.
    struct Statement {
        Session* session = nullptr;
        std::string name;
        PGresult* result = nullptr;
        // Index of the row that fetch returns next; execute sets it back to 0.
        int row = 0;
    };
    struct Session {
        PGconn* conn = nullptr;
        // Statements not yet released, so that disconnect can detach them.
        std::set<Statement*> statements;
        // Counts up for the life of the connection, so the name of a released statement is not
        // used again: k1, k2, k3.
        int next = 0;
    };

public:
    explicit PgBackend(const DbServer& s)
        : conninfo_("host=127.0.0.1 port=" + std::to_string(s.port()) + " user=" + s.user() +
                    " password=" + s.password() + " dbname=" + s.database()) {}

    // PostgreSQL numbers parameters from 1, so $1 takes inputs[0] in execute.
    std::string placeholder(int k) const override { return "$" + std::to_string(k); }

    void* connect(std::string* error) override {
        PGconn* conn = PQconnectdb(conninfo_.c_str());
        // PQconnectdb hands back a connection object even when the logon fails, so the status
        // decides. The failed object still needs PQfinish, after its message has been copied out.
        if (PQstatus(conn) != CONNECTION_OK) {
            *error = PQerrorMessage(conn);
            PQfinish(conn);
            return nullptr;
        }
        auto* s = new Session;
        s->conn = conn;
        return s;
    }

    void disconnect(void* session) override {
        auto* s = static_cast<Session*>(session);
        // The statements are detached, not deleted, because callers still hold their pointers and
        // pass them to release. The null session makes execute refuse, and the null result makes
        // fetch refuse.
        for (Statement* st : s->statements) {
            PQclear(st->result);
            st->result = nullptr;
            st->session = nullptr;
        }
        PQfinish(s->conn);
        delete s;
    }

    // Prepares under a name unique in the connection, so several statements can be open side by
    // side. The null type array leaves the server to infer the parameter types from the text.
    void* prepare(void* session, const std::string& text, int inputs,
                  std::string* error) override {
        auto* s = static_cast<Session*>(session);
        auto* st = new Statement;
        st->session = s;
        st->name = "k" + std::to_string(++s->next);
        PGresult* r = PQprepare(s->conn, st->name.c_str(), text.c_str(), inputs, nullptr);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok) *error = PQresultErrorMessage(r);
        // The error text belongs to the result, so it is copied before this clear.
        PQclear(r);
        if (!ok) {
            delete st;
            return nullptr;
        }
        s->statements.insert(st);
        return st;
    }

    // Works before and after disconnect. While the session lives, the server's copy is dropped and
    // the set entry erased, or disconnect would later touch a deleted object.
    void release(void* statement) override {
        auto* st = static_cast<Statement*>(statement);
        PQclear(st->result);
        if (st->session) {
            PQclear(PQexec(st->session->conn, ("DEALLOCATE " + st->name).c_str()));
            st->session->statements.erase(st);
        }
        delete st;
    }

    bool execute(void* statement, const std::vector<FakeSqlValue>& inputs, int64_t* affected,
                 std::string* error) override {
        auto* st = static_cast<Statement*>(statement);
        if (!st->session) {
            *error = "the session has ended";
            return false;
        }
        std::vector<const char*> values;
        // The pointers refer into inputs, which outlives the call. A null pointer sends SQL NULL,
        // which differs from an empty text.
        for (const FakeSqlValue& v : inputs) values.push_back(v.null ? nullptr : v.text.c_str());
        PQclear(st->result);
        st->row = 0;
        st->result = PQexecPrepared(st->session->conn, st->name.c_str(), int(values.size()),
                                    values.data(), nullptr, nullptr, 0);
        // Both a command and a query count as success. A query reports 0 affected rows; a command
        // reports the count from its tag, so an UPDATE of three rows gives 3.
        const ExecStatusType status = PQresultStatus(st->result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            *error = PQresultErrorMessage(st->result);
            PQclear(st->result);
            // Without this, fetch and the next PQclear would use a freed result; PQclear accepts
            // null.
            st->result = nullptr;
            return false;
        }
        *affected = status == PGRES_TUPLES_OK ? 0 : atoll(PQcmdTuples(st->result));
        return true;
    }

    // Returns 1 with a row, 0 past the last one and -1 on error. The whole result is already in
    // the client, so this just steps an index: two rows give 1, 1, 0.
    int fetch(void* statement, std::vector<FakeSqlValue>* row, std::string* error) override {
        auto* st = static_cast<Statement*>(statement);
        if (!st->result || PQresultStatus(st->result) != PGRES_TUPLES_OK) {
            *error = "no result to fetch from";
            return -1;
        }
        if (st->row >= PQntuples(st->result)) return 0;
        row->clear();
        for (int c = 0; c < PQnfields(st->result); ++c) {
            FakeSqlValue v;
            v.null = PQgetisnull(st->result, st->row, c) != 0;
            if (!v.null) v.text = PQgetvalue(st->result, st->row, c);
            row->push_back(v);
        }
        ++st->row;
        return 1;
    }

    // Uses a session of its own, so it needs no open session and shares no transaction with one.
    // Rows that the text returns are discarded.
    bool run(const std::string& sql, std::string* error) override {
        void* session = connect(error);
        if (!session) return false;
        PGresult* r = PQexec(static_cast<Session*>(session)->conn, sql.c_str());
        const ExecStatusType status = PQresultStatus(r);
        const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!ok) *error = PQresultErrorMessage(r);
        PQclear(r);
        disconnect(session);
        return ok;
    }

private:
    std::string conninfo_;
};

// ---- MariaDB ----------------------------------------------------------------------------------

class MariaBackend : public FakeSqlBackend {
    struct Session;
    // Has the same life cycle as the PostgreSQL statement: disconnect closes the handle and clears
    // session, release deletes the object.
    struct Statement {
        Session* session = nullptr;
        MYSQL_STMT* stmt = nullptr;
        int columns = 0;
        // The buffers, lengths and null flags are bound by execute and filled by fetch, so they
        // must live in the statement and not be resized in between.
        std::vector<std::vector<char>> buffers;
        std::vector<unsigned long> lengths;
        std::vector<my_bool> nulls;
    };
    struct Session {
        MYSQL* conn = nullptr;
        std::set<Statement*> statements;
    };

public:
    explicit MariaBackend(const DbServer& s) : server_(s) {}

    std::string placeholder(int) const override { return "?"; }

    void* connect(std::string* error) override {
        MYSQL* conn = mysql_init(nullptr);
        if (!conn) {
            *error = "mysql_init failed";
            return nullptr;
        }
        // CLIENT_FOUND_ROWS makes an UPDATE count the rows it matched, not those it changed.
        // Setting a value a row already has counts as 1, as in PostgreSQL.
        if (!mysql_real_connect(conn, "127.0.0.1", server_.user().c_str(),
                                server_.password().c_str(), server_.database().c_str(),
                                unsigned(server_.port()), nullptr, CLIENT_FOUND_ROWS)) {
            *error = mysql_error(conn);
            mysql_close(conn);
            return nullptr;
        }
        auto* s = new Session;
        s->conn = conn;
        return s;
    }

    void disconnect(void* session) override {
        auto* s = static_cast<Session*>(session);
        // Handles are closed while the connection is still open; the objects stay for release,
        // which sees the null session and skips the handle.
        for (Statement* st : s->statements) {
            mysql_stmt_close(st->stmt);
            st->stmt = nullptr;
            st->session = nullptr;
        }
        mysql_close(s->conn);
        delete s;
    }

    void* prepare(void* session, const std::string& text, int inputs,
                  std::string* error) override {
        auto* s = static_cast<Session*>(session);
        MYSQL_STMT* stmt = mysql_stmt_init(s->conn);
        // Without a statement handle the reason can be read from the connection alone; otherwise
        // it is on the handle and must be copied before the close.
        if (!stmt || mysql_stmt_prepare(stmt, text.c_str(), text.size()) != 0) {
            *error = stmt ? mysql_stmt_error(stmt) : mysql_error(s->conn);
            if (stmt) mysql_stmt_close(stmt);
            return nullptr;
        }
        // execute sizes its bind array by the inputs, while the library reads as many binds as the
        // statement has markers, so a difference is refused here.
        if (int(mysql_stmt_param_count(stmt)) != inputs) {
            *error = "parameter count differs from the markers";
            mysql_stmt_close(stmt);
            return nullptr;
        }
        auto* st = new Statement;
        st->session = s;
        st->stmt = stmt;
        // Zero means the statement yields no result set; execute and fetch choose their path by
        // it.
        st->columns = int(mysql_stmt_field_count(stmt));
        s->statements.insert(st);
        return st;
    }

    void release(void* statement) override {
        auto* st = static_cast<Statement*>(statement);
        if (st->session) {
            mysql_stmt_close(st->stmt);
            st->session->statements.erase(st);
        }
        delete st;
    }

    bool execute(void* statement, const std::vector<FakeSqlValue>& inputs, int64_t* affected,
                 std::string* error) override {
        auto* st = static_cast<Statement*>(statement);
        if (!st->session) {
            *error = "the session has ended";
            return false;
        }
        // Drops what is left of the previous result, so the statement can run again before all its
        // rows were fetched.
        mysql_stmt_free_result(st->stmt);
        // The binds hold addresses of elements in lengths and nulls, so all three vectors get
        // their full size first and do not grow afterwards.
        std::vector<MYSQL_BIND> binds(inputs.size());
        std::vector<unsigned long> lengths(inputs.size());
        std::vector<my_bool> nulls(inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i) {
            memset(&binds[i], 0, sizeof binds[i]);
            binds[i].buffer_type = MYSQL_TYPE_STRING;
            // The cast is needed because the same struct also describes output buffers; for a
            // parameter the library just reads the text.
            binds[i].buffer = const_cast<char*>(inputs[i].text.data());
            lengths[i] = inputs[i].text.size();
            binds[i].buffer_length = lengths[i];
            binds[i].length = &lengths[i];
            nulls[i] = inputs[i].null;
            binds[i].is_null = &nulls[i];
        }
        if ((!binds.empty() && mysql_stmt_bind_param(st->stmt, binds.data()) != 0) ||
            mysql_stmt_execute(st->stmt) != 0) {
            *error = mysql_stmt_error(st->stmt);
            return false;
        }
        *affected = 0;
        if (st->columns == 0) {
            *affected = int64_t(mysql_stmt_affected_rows(st->stmt));
            return true;
        }
        // Every column as a string into buffers of the column's display size.
        MYSQL_RES* meta = mysql_stmt_result_metadata(st->stmt);
        std::vector<MYSQL_BIND> out(size_t(st->columns));
        // A statement may be executed repeatedly, so the storage is rebuilt before the new
        // addresses are bound.
        st->buffers.assign(size_t(st->columns), {});
        st->lengths.assign(size_t(st->columns), 0);
        st->nulls.assign(size_t(st->columns), 0);
        for (int c = 0; c < st->columns; ++c) {
            const MYSQL_FIELD* f = meta ? mysql_fetch_field_direct(meta, unsigned(c)) : nullptr;
            // One byte more than the column's length: a length of 10 gives 11 bytes. Without
            // metadata the size is 257.
            st->buffers[size_t(c)].assign(size_t(f ? f->length : 256) + 1, '\0');
            memset(&out[size_t(c)], 0, sizeof out[size_t(c)]);
            out[size_t(c)].buffer_type = MYSQL_TYPE_STRING;
            out[size_t(c)].buffer = st->buffers[size_t(c)].data();
            out[size_t(c)].buffer_length = st->buffers[size_t(c)].size();
            out[size_t(c)].length = &st->lengths[size_t(c)];
            out[size_t(c)].is_null = &st->nulls[size_t(c)];
        }
        if (meta) mysql_free_result(meta);
        // Storing brings all rows to the client, which leaves the connection free for other
        // statements while this one is still being fetched.
        if (mysql_stmt_bind_result(st->stmt, out.data()) != 0 ||
            mysql_stmt_store_result(st->stmt) != 0) {
            *error = mysql_stmt_error(st->stmt);
            return false;
        }
        return true;
    }

    int fetch(void* statement, std::vector<FakeSqlValue>* row, std::string* error) override {
        auto* st = static_cast<Statement*>(statement);
        if (!st->session || st->columns == 0) {
            *error = "no result to fetch from";
            return -1;
        }
        // Writes the next row into the buffers that execute bound. Truncation is accepted as a
        // row, and the copy below is limited to what fits.
        const int rc = mysql_stmt_fetch(st->stmt);
        if (rc == MYSQL_NO_DATA) return 0;
        if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) {
            *error = mysql_stmt_error(st->stmt);
            return -1;
        }
        row->clear();
        for (int c = 0; c < st->columns; ++c) {
            FakeSqlValue v;
            v.null = st->nulls[size_t(c)] != 0;
            if (!v.null) {
                // The reported length is that of the full value, which can exceed the buffer. A
                // value of 300 bytes in a 257-byte buffer is cut to 256.
                v.text.assign(st->buffers[size_t(c)].data(),
                              std::min<size_t>(st->lengths[size_t(c)],
                                               st->buffers[size_t(c)].size() - 1));
            }
            row->push_back(v);
        }
        return 1;
    }

    bool run(const std::string& sql, std::string* error) override {
        void* session = connect(error);
        if (!session) return false;
        MYSQL* conn = static_cast<Session*>(session)->conn;
        const bool ok = mysql_real_query(conn, sql.c_str(), sql.size()) == 0;
        if (!ok) {
            *error = mysql_error(conn);
        } else if (MYSQL_RES* r = mysql_store_result(conn)) {
            // A query's rows are fetched just to be freed; a statement without a result set gives
            // null and skips this.
            mysql_free_result(r);
        }
        disconnect(session);
        return ok;
    }

private:
    // A reference, read again at each connect, so the DbServer must outlive this backend.
    const DbServer& server_;
};

}  // namespace

// Any kind other than kPostgres gets the MariaDB backend.
std::unique_ptr<FakeSqlBackend> makeFakeSqlBackend(const DbServer& server, DbServer::Kind kind) {
    if (kind == DbServer::Kind::kPostgres) return std::make_unique<PgBackend>(server);
    return std::make_unique<MariaBackend>(server);
}

}  // namespace kalvo::test
