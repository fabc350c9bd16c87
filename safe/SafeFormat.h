// The stored form of a safe: its tag, buffer sizes and statement texts.
// The statement texts are part of the file format (the engine keeps the
// CREATE statements, tab runs included, as the tables' definitions).
#pragma once

#include <cstdint>

namespace zelbrin {

constexpr const char* kVersionTag = "ZBNDB_V001";
// Encrypted names are made in, and must fit, a 2048-byte area.
constexpr int kNameBufferSize = 2048;
// Loading decrypts names into a 4096-byte area holding at most 4094 bytes.
constexpr int kLoadNameArea = 4096;
constexpr int kLoadNameCapacity = 4094;

// A 64-bit time is stored as its low 32 bits, signed.
inline int LowDate(int64_t t) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(t))); }

namespace sql {

#define ZB_TABS5 "\t\t\t\t\t"
#define ZB_TABS13 "\t\t\t\t\t\t\t\t\t\t\t\t\t"
#define ZB_TABS14 "\t\t\t\t\t\t\t\t\t\t\t\t\t\t"

constexpr const char* kCreateVersion = "CREATE TABLE version_tbl (version VARCHAR(100));";
constexpr const char* kCreatePassCheck = "CREATE TABLE pass_chk_tbl (pass_check BLOB);";
constexpr const char* kCreateDir = "CREATE TABLE dir_tbl (id INTEGER, parent_id INTEGER, type INTEGER, " ZB_TABS5
                                   " name BLOB, modify_date INTEGER, size INTEGER, blocks INTEGER);";
constexpr const char* kCreateData =
    "CREATE TABLE data_tbl (file_id INTEGER, data_id INTEGER, len INTEGER, data BLOB, compress INTEGER);";
constexpr const char* kDropVersion = "DROP TABLE version_tbl;";
constexpr const char* kDropPassCheck = "DROP TABLE pass_chk_tbl;";
constexpr const char* kDropDir = "DROP TABLE dir_tbl;";
constexpr const char* kDropData = "DROP TABLE data_tbl;";
// New safes have pages of 32 KiB: a big content is written through an
// eighth of the page operations of 4 KiB pages (about 2.5 times as fast),
// and every engine of the format's era opens pages up to 32 KiB (64 KiB,
// some 12% faster still, needs a later one). Safes of other page sizes
// are read and written as they are.
constexpr const char* kNewSafePageSize = "PRAGMA page_size = 32768;";
constexpr const char* kInsertTag = "INSERT INTO version_tbl VALUES('ZBNDB_V001');";

constexpr const char* kInsertFolder = "INSERT INTO dir_tbl (id, parent_id, type, " ZB_TABS13
                                      "name, modify_date, size, blocks) " ZB_TABS13 " VALUES(?, ?, ?, ?, ?, 0, 0);";
constexpr const char* kInsertFile = "INSERT INTO dir_tbl (id, parent_id, type, " ZB_TABS13
                                    "name, modify_date, size, blocks) " ZB_TABS13 " VALUES(?, ?, ?, ?, ?, ?, ?);";
constexpr const char* kInsertData =
    "INSERT INTO data_tbl (file_id, data_id, len, data, compress) " ZB_TABS14 " VALUES(?, ?, ?, ?, 0);";
constexpr const char* kUpdateParent = "UPDATE dir_tbl SET parent_id = ? " ZB_TABS14 "WHERE id = ?;";
constexpr const char* kUpdateParentName = "UPDATE dir_tbl SET parent_id = ?, " ZB_TABS14 "name = ? WHERE id = ?;";
constexpr const char* kUpdateParentNameDate =
    "UPDATE dir_tbl SET parent_id = ?, " ZB_TABS14 "name = ?, modify_date = ? WHERE id = ?;";
constexpr const char* kUpdateData = "UPDATE data_tbl SET len = ?, data = ? WHERE file_id = ? and data_id = ?;";
constexpr const char* kSelectAllNames = "SELECT id, parent_id, name FROM dir_tbl";
constexpr const char* kSelectAllData = "SELECT file_id, data_id, len, data FROM data_tbl";

#undef ZB_TABS5
#undef ZB_TABS13
#undef ZB_TABS14

}  // namespace sql
}  // namespace zelbrin
