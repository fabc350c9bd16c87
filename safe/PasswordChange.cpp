// Password change: every stored name and content buffer re-encrypted under
// the new key, with the new pass check, in one exclusive transaction.
#include "safe/EntryManager.h"

#include "safe/OpsSupport.h"
#include "safe/StoredBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zelbrin {

using ops::OpFailure;

namespace {

struct StoredBuffer {
    int64_t rowId;
    int64_t len;  // the content row's len column (unused for names)
};

// Rows of `table` whose `column` holds a buffer to re-encrypt. A NULL holds
// no secret and is left alone; any other non-BLOB value is malformed.
std::vector<StoredBuffer> BuffersOf(CppSQLite3DB& db, const char* sql)
{
    std::vector<StoredBuffer> rows;
    CppSQLite3Query q = db.Query(sql);
    while (!q.AtEnd()) {
        std::string type = q.TextColumn(1);
        if (type == "blob")
            rows.push_back({q.Int64Column(0), q.ColumnCount() > 2 ? q.Int64Column(2) : 0});
        else if (type != "null")
            throw OpFailure{ErrDatabase};
        q.Next();
    }
    return rows;
}

}  // namespace

bool CDBEntryManager::ChangePassword(const unsigned char* password, int length)
{
    if (!password || length < 1) return false;
    if (length > kMaxPasswordBytes) {
        SetErrorCode(ErrBadPassword);  // never cut a password
        return false;
    }
    if (!m_open) {
        SetErrorCode(ErrNotOpen);
        return false;
    }
    m_cancelled = false;
    m_progressInfo.currentPath.clear();
    Locked<CryptoppAESCryptor> newKey;
    CryptoppAESCryptor& newCryptor = *newKey;
    KeyFromPassword(newCryptor, password, length);
    std::vector<unsigned char> chunk;
    ops::WipeOnExit wipeChunk(chunk);
    auto rekeyAll = [&] {
        // Buffers are rewritten by rowid; in a damaged file two rows can share
        // one, and a rewrite would re-key one buffer twice and another never,
        // losing both. A damaged file is left as it is.
        {
            CppSQLite3Query check = m_db.Query("PRAGMA quick_check;");
            if (check.AtEnd() || std::strcmp(check.TextColumn(0), "ok") != 0) throw OpFailure{ErrDatabase};
        }
        unsigned char digest[kSha1Size];
        Sha1Digest(password, static_cast<size_t>(length), digest);
        WritePassCheck(digest);

        // Each buffer is rewritten in place, where it is, chunk by chunk: the
        // old key reads it, the new key writes it, its size stays. Rows are
        // addressed by rowid, so two rows sharing an id in a damaged safe are
        // each rewritten once. A buffer that is not of the format's size for
        // its length cannot be decrypted soundly: the change fails and rolls
        // back rather than store garbage under the new key.
        auto rekey = [&](const char* table, const char* column, const StoredBuffer& row, bool report) {
            CppSQLite3Blob blob(m_db, table, column, row.rowId, true);
            BufferReader reader(blob, m_cryptor);
            if (!reader.Valid()) throw OpFailure{ErrDatabase};
            const uint32_t plainLength = reader.Length();
            BufferWriter writer(blob, newCryptor, plainLength);
            while (reader.Done() < plainLength) {
                size_t n = std::min<size_t>(static_cast<size_t>(kContentChunk), plainLength - reader.Done());
                chunk.resize(std::max(chunk.size(), n));
                reader.Read(chunk.data(), n);
                writer.Write(chunk.data(), n);
                if (report) {
                    m_progressInfo.bytesDone += static_cast<int64_t>(n);
                    if (!ReportProgress()) throw OpFailure{ErrCancelled};
                }
            }
            blob.Close();
            return plainLength;
        };

        for (const StoredBuffer& row : BuffersOf(m_db, "SELECT rowid, typeof(name) FROM dir_tbl;"))
            rekey("dir_tbl", "name", row, false);
        for (const StoredBuffer& row : BuffersOf(m_db, "SELECT rowid, typeof(data), len FROM data_tbl;")) {
            uint32_t plainLength = rekey("data_tbl", "data", row, true);
            if (row.len != plainLength) {
                // Keep the row's len in step with its buffer.
                char sql[96];
                std::snprintf(sql, sizeof sql, "UPDATE data_tbl SET len = ? WHERE rowid = %lld;",
                              static_cast<long long>(row.rowId));
                CppSQLite3Statement st = m_db.Prepare(sql);
                st.BindInt(1, static_cast<int>(plainLength));
                st.Execute();
            }
        }
    };
    // The window runs a password change off its own thread: the tree is left
    // alone (another program's changes reach it with the next operation).
    int error = RunWrite(rekeyAll, false);
    if (error) {
        SetErrorCode(error);
        return false;
    }
    SetPassword(password, length);
    return true;
}

}  // namespace zelbrin
