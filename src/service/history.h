// The page history: every page a door reported, kept by tarnixd in an
// SQLite file (WAL, one transaction per page end, so a crash or a power cut
// loses at most the page that was ending), pruned to the last history_days.
// A file that cannot be opened or read leaves the service without history,
// told once; it never stops the service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/protocol.h"

struct sqlite3;

namespace tarnix::service {

class PageHistory {
public:
    using Clock = uint32_t (*)();  // Unix time in seconds
    PageHistory() = default;
    ~PageHistory();
    PageHistory(const PageHistory&) = delete;
    PageHistory& operator=(const PageHistory&) = delete;

    // Opens or creates the file, keeping days days of pages; false with one
    // line in error when it cannot (the history is then off).
    bool Open(const std::string& path, int days, std::string& error, Clock now = nullptr);
    bool Ok() const { return db_ != nullptr; }

    // One page that ended, in one transaction; pages older than the days
    // kept go in the same one. False (logged once per change) on failure.
    bool Add(const proto::HistoryEntry& page);
    // The pages that began at or after since, newest first, at most limit.
    std::vector<proto::HistoryEntry> Since(uint32_t since, int limit);

private:
    bool Exec(const char* sql, std::string& error);
    bool Check(std::string& error);
    void Failed(const char* what);

    sqlite3* db_ = nullptr;
    int days_ = 90;
    Clock now_ = nullptr;
    std::string path_;
    bool failing_ = false;  // the last write failed (and was logged)
};

// The outcome's name as the history shows it ("answered", "no answer",
// "caller gave up", "hung up", "carrier lost", ...).
const char* OutcomeName(proto::EndReason outcome);

}  // namespace tarnix::service
