#include "service/history.h"

#include <sqlite3.h>

#include <ctime>
#include <string>

#include "service/log.h"

namespace tarnix::service {

namespace {

uint32_t SystemNow() { return static_cast<uint32_t>(std::time(nullptr)); }

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS pages ("
    " id INTEGER PRIMARY KEY,"
    " node INTEGER NOT NULL,"
    " caller BLOB NOT NULL,"       // code page 437, as the door gave it
    " start INTEGER NOT NULL,"     // Unix time
    " end INTEGER NOT NULL,"
    " outcome INTEGER NOT NULL,"   // the door's end reason, 0: the door went unsaid
    " answered_by TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS pages_start ON pages(start);";

// Finalises a statement on every way out.
struct Statement {
    sqlite3_stmt* s = nullptr;
    ~Statement() { sqlite3_finalize(s); }
};

}  // namespace

const char* OutcomeName(proto::EndReason outcome) {
    switch (outcome) {
        case proto::EndReason::None: return "door gone";
        case proto::EndReason::Idle: return "hung up (idle)";
        default: return proto::EndReasonName(outcome);
    }
}

PageHistory::~PageHistory() {
    if (db_) sqlite3_close(db_);
}

bool PageHistory::Exec(const char* sql, std::string& error) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    error = msg ? msg : sqlite3_errmsg(db_);
    sqlite3_free(msg);
    return false;
}

// A damaged file answers the quick check with what is wrong, not "ok".
bool PageHistory::Check(std::string& error) {
    Statement q;
    if (sqlite3_prepare_v2(db_, "PRAGMA quick_check;", -1, &q.s, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db_);
        return false;
    }
    const int rc = sqlite3_step(q.s);
    const auto* first = rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(q.s, 0)) : nullptr;
    if (first && std::string(first) == "ok") return true;
    error = first ? std::string("damaged: ") + first : sqlite3_errmsg(db_);
    return false;
}

bool PageHistory::Open(const std::string& path, int days, std::string& error, Clock now) {
    now_ = now ? now : SystemNow;
    days_ = days;
    path_ = path;
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        error = "history_file " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "cannot open");
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_busy_timeout(db_, 200);
    std::string why;
    // WAL with a sync at every commit: a page that ended is on the disk.
    const bool ok = Exec("PRAGMA journal_mode=WAL;", why) && Exec("PRAGMA synchronous=FULL;", why) &&
                    Exec(kSchema, why) && Check(why);
    if (!ok) {
        error = "history_file " + path + ": " + why;
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    return true;
}

void PageHistory::Failed(const char* what) {
    if (!failing_)
        Log("page history %s: %s failed: %s (pages are not kept until it works again)",
            path_.c_str(), what, sqlite3_errmsg(db_));
    failing_ = true;
}

bool PageHistory::Add(const proto::HistoryEntry& page) {
    if (!db_) return false;
    std::string why;
    if (!Exec("BEGIN IMMEDIATE;", why)) {
        Failed("begin");
        return false;
    }
    bool ok = false;
    {
        Statement ins;
        if (sqlite3_prepare_v2(db_,
                               "INSERT INTO pages(node, caller, start, end, outcome, answered_by)"
                               " VALUES (?, ?, ?, ?, ?, ?);",
                               -1, &ins.s, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(ins.s, 1, page.node);
            sqlite3_bind_blob(ins.s, 2, page.caller.data(), static_cast<int>(page.caller.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_int64(ins.s, 3, page.start);
            sqlite3_bind_int64(ins.s, 4, page.end);
            sqlite3_bind_int(ins.s, 5, static_cast<int>(page.outcome));
            sqlite3_bind_text(ins.s, 6, page.answeredBy.c_str(),
                              static_cast<int>(page.answeredBy.size()), SQLITE_TRANSIENT);
            ok = sqlite3_step(ins.s) == SQLITE_DONE;
        }
    }
    if (ok) {
        Statement del;
        const int64_t oldest = static_cast<int64_t>(now_()) - static_cast<int64_t>(days_) * 86400;
        ok = sqlite3_prepare_v2(db_, "DELETE FROM pages WHERE end < ?;", -1, &del.s, nullptr) ==
             SQLITE_OK;
        if (ok) {
            sqlite3_bind_int64(del.s, 1, oldest);
            ok = sqlite3_step(del.s) == SQLITE_DONE;
        }
    }
    if (!ok) {
        Failed("writing a page");
        Exec("ROLLBACK;", why);
        return false;
    }
    if (!Exec("COMMIT;", why)) {
        Failed("commit");
        Exec("ROLLBACK;", why);
        return false;
    }
    if (failing_) Log("page history %s: writing again", path_.c_str());
    failing_ = false;
    return true;
}

std::vector<proto::HistoryEntry> PageHistory::Since(uint32_t since, int limit) {
    std::vector<proto::HistoryEntry> out;
    if (!db_) return out;
    Statement q;
    if (sqlite3_prepare_v2(db_,
                           "SELECT node, caller, start, end, outcome, answered_by FROM pages"
                           " WHERE start >= ? ORDER BY start DESC, id DESC LIMIT ?;",
                           -1, &q.s, nullptr) != SQLITE_OK) {
        Failed("reading");
        return out;
    }
    sqlite3_bind_int64(q.s, 1, since);
    sqlite3_bind_int(q.s, 2, limit);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
        proto::HistoryEntry e;
        e.node = static_cast<uint16_t>(sqlite3_column_int(q.s, 0));
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(q.s, 1));
        e.caller.assign(blob ? blob : "", static_cast<size_t>(sqlite3_column_bytes(q.s, 1)));
        e.start = static_cast<uint32_t>(sqlite3_column_int64(q.s, 2));
        e.end = static_cast<uint32_t>(sqlite3_column_int64(q.s, 3));
        const int outcome = sqlite3_column_int(q.s, 4);
        e.outcome = outcome >= 0 && outcome <= static_cast<int>(proto::EndReason::Failure)
                        ? static_cast<proto::EndReason>(outcome)
                        : proto::EndReason::None;
        const auto* who = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 5));
        e.answeredBy = who ? who : "";
        // What the protocol carries: a name the file holds longer is cut.
        if (e.caller.size() > proto::kMaxText) e.caller.resize(proto::kMaxText);
        if (e.answeredBy.size() > proto::kMaxText) e.answeredBy.resize(proto::kMaxText);
        out.push_back(std::move(e));
    }
    if (rc != SQLITE_DONE) Failed("reading");
    return out;
}

}  // namespace tarnix::service
