// migrate-client-mdb <folder> [<connection>]: copies the rooms and issue
// records of <folder>/Client.mdb and the card counter of <folder>/Option.ini
// into the shared store that <connection> names (by default the SharedStore
// of that Option.ini). Running it again changes nothing that the first run
// copied: a room keeps the later of its two times, a record is copied once,
// and the counter never moves back.
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "NorvikVersion.h"
#include "OptionUnit.h"
#include "SharedStoreConnectionUnit.h"
#include "SharedStoreUnit.h"
#include "SysOptionUnit.h"

namespace {

// Every row of a query on Client.mdb, each column as text ("" for null).
std::vector<std::vector<std::string>> ClientMdbRows(sqlite3 *database, const char *sql)
{
    // A failed prepare leaves no statement to finalize, so it throws at once.
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("Client.mdb: ") + sqlite3_errmsg(database));
    std::vector<std::vector<std::string>> rows;
    int result;
    // Steps until the result is no longer SQLITE_ROW. Only SQLITE_DONE means every row was read;
    // any other result throws, after the statement is finalized.
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        rows.emplace_back();
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const auto *text =
                reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
            // SQLite gives no text for a NULL column, and it is kept as "". The inserts'
            // nullif($n, '') then turns it back into SQL null.
            rows.back().emplace_back(text == nullptr ? "" : text);
        }
    }
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE)
        throw std::runtime_error(std::string("Client.mdb: ") + sqlite3_errmsg(database));
    return rows;
}

// Counts of rows the store reports as changed, not rows read, so a second run reports 0. CardNo is
// the store's counter after the raise, as text.
struct TCopied {
    size_t Rooms = 0;
    size_t Records = 0;
    std::string CardNo;
};

TCopied Migrate(const std::string &clientMdb, TSharedStoreConnection &store,
                const std::string &desk, int64_t currentCardNo)
{
    sqlite3 *database = nullptr;
    // On failure SQLite may still hand back a handle that holds the reason and must be closed. A
    // null handle means none could be allocated.
    if (sqlite3_open_v2(clientMdb.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const std::string reason = database != nullptr ? sqlite3_errmsg(database) : "no memory";
        sqlite3_close_v2(database);
        throw std::runtime_error("cannot open " + clientMdb + ": " + reason);
    }
    TCopied copied;
    try {
        // Both tables are read whole before the store's transaction begins, so reading Client.mdb
        // never fails halfway through the writes.
        const auto rooms = ClientMdbRows(database, "select RoomNo, LastCheckInTime from T_Room");
        // rowid comes first because it makes RecordKey. For example, desk "D1" and rowid 7 give
        // "D1/Client.mdb/7", so a rerun meets the same key and copies nothing.
        const auto records = ClientMdbRows(
            database, "select rowid, RegisterId, CardNo, RoomNo, CardType, LastCheckInTime,"
                      " CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime"
                      " from T_IssueCardRecord");
        store.Run("begin");
        // A new room is inserted. An existing room is updated, together with its Desk, only when
        // its stored time is null or earlier. For example, a stored 10:00 against 09:00 from
        // Client.mdb changes nothing and adds 0.
        for (const auto &room : rooms)
            copied.Rooms += static_cast<size_t>(
                store
                    .Run("insert into T_Room(RoomNo, LastCheckInTime, Desk)"
                         " values ($1, nullif($2, '')::timestamp, $3)"
                         " on conflict (RoomNo) do update set"
                         " LastCheckInTime = excluded.LastCheckInTime, Desk = excluded.Desk"
                         " where T_Room.LastCheckInTime is null"
                         " or T_Room.LastCheckInTime < excluded.LastCheckInTime",
                         {room[0], room[1], desk})
                    .RowsAffected);
        // Any IsCopy text other than "0" is stored as true. A conflicting RecordKey adds 0.
        for (const auto &record : records)
            copied.Records += static_cast<size_t>(
                store
                    .Run("insert into T_IssueCardRecord(RecordKey, RegisterId, CardNo, RoomNo,"
                         " CardType, LastCheckInTime, CheckInTime, CheckOutTime, IsCopy,"
                         " GuestName, OpratingTime, Desk) values ($1, $2, $3, $4,"
                         " nullif($5, '')::integer, nullif($6, '')::timestamp,"
                         " nullif($7, '')::timestamp, nullif($8, '')::timestamp, $9 <> '0', $10,"
                         " nullif($11, '')::timestamp, $12)"
                         " on conflict (RecordKey) do nothing",
                         {desk + "/Client.mdb/" + record[0], record[1], record[2], record[3],
                          record[4], record[5], record[6], record[7], record[8], record[9],
                          record[10], desk})
                    .RowsAffected);
        // greatest keeps the counter from moving back. With 500 in the store and 320 in
        // Option.ini, it stays 500 and CardNo is "500". When T_CardCounter has no row, at(0)
        // throws and commit is never reached.
        copied.CardNo = store
                            .Run("update T_CardCounter set CurrentCardNo ="
                                 " greatest(CurrentCardNo, $1) returning CurrentCardNo",
                                 {std::to_string(currentCardNo)})
                            .Rows.at(0)
                            .at(0);
        // Commit comes only after all three steps have succeeded.
        store.Run("commit");
    } catch (...) {
        // The file is closed on any failure before the exception goes on to main.
        sqlite3_close_v2(database);
        throw;
    }
    sqlite3_close_v2(database);
    return copied;
}

constexpr const char *kUsage =
    "usage: migrate-client-mdb FOLDER [CONNECTION]\n"
    "Copies the rooms and issue records of FOLDER/Client.mdb and the card counter of\n"
    "FOLDER/Option.ini into the shared store CONNECTION names (by default the\n"
    "SharedStore of that Option.ini). Running it again copies nothing twice.\n";

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("migrate-client-mdb " NORVIK_VERSION);
        return 0;
    }
    // A first argument starting with '-' is refused, so a mistyped option is never taken as a
    // folder. Exit code 2 marks a usage error.
    if (argc < 2 || argc > 3 || argv[1][0] == '-' || argv[1][0] == '\0') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string folder = argv[1];
    // Adds the separator the paths below need, so "data" becomes "data/Option.ini".
    if (folder.back() != '/')
        folder += '/';
    // The same Option.ini is read twice: TOption gives CurrentCardNo, and TSysOption gives
    // SharedStore and the desk.
    TOption option(folder + "Option.ini");
    option.Load();
    TSysOption sysOption(folder + "Option.ini");
    sysOption.Load();
    // A second argument overrides SharedStore.
    const std::string connection = argc == 3 ? argv[2] : sysOption.SharedStore;
    if (connection.empty()) {
        std::fprintf(stderr,
                     "migrate-client-mdb: %sOption.ini sets no SharedStore; name the "
                     "store as the second argument\n",
                     folder.c_str());
        return 2;
    }
    try {
        const std::string desk = DeskName(sysOption);
        TSharedStoreConnection store(connection, desk, option.CurrentCardNo);
        // Records are keyed and rooms marked with the desk name that the connection was opened
        // with.
        const TCopied copied = Migrate(folder + "Client.mdb", store, desk, option.CurrentCardNo);
        std::printf("%zu rooms and %zu issue records copied from %sClient.mdb as desk %s; "
                    "card counter at %s\n",
                    copied.Rooms, copied.Records, folder.c_str(), desk.c_str(),
                    copied.CardNo.c_str());
    } catch (const std::exception &error) {
        // Any failure from connecting through the commit exits with 1.
        std::fprintf(stderr, "migrate-client-mdb: %s\n", error.what());
        return 1;
    }
    return 0;
}
