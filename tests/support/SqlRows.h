// Rows written straight into an existing safe with SQL, in one transaction,
// with names and contents encrypted under the safe's key: big safes take
// seconds this way, where the store's own imports would take minutes.
#pragma once

#include "crypto/Cryptor.h"
#include "db/CppSQLite3.h"
#include "safe/Entry.h"
#include "safe/SafeFormat.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zelbrin::test {

class SqlRows {
public:
    // Opens the safe at `safe`, made before with `password`; throws the
    // database layer's exception when it cannot.
    SqlRows(const std::string& safe, const std::string& password) : m_transaction(m_db)
    {
        m_db.Open(safe.c_str(), false);
        m_transaction.Begin();
        KeyFromPassword(m_key, Bytes(password), int(password.size()));
        m_dir = m_db.Prepare("INSERT INTO dir_tbl VALUES(?, ?, ?, ?, 1000, ?, ?);");
        m_data = m_db.Prepare("INSERT INTO data_tbl VALUES(?, 0, ?, ?, 0);");
        m_block = m_db.Prepare("INSERT INTO data_tbl VALUES(?, ?, ?, ?, 0);");
    }
    void Folder(int32_t id, int32_t parent, const std::u16string& name) { Entry(id, parent, EntryTypeFolder, name, 0); }
    // An empty file has no content row, as the store writes it.
    void File(int32_t id, int32_t parent, const std::u16string& name, const std::string& content)
    {
        Entry(id, parent, EntryTypeFile, name, int(content.size()));
        if (content.empty()) return;
        std::vector<unsigned char> buffer(content.size() + 100);
        int size = 0;
        EncryptBuffer(m_key, Bytes(content), int(content.size()), buffer.data(), int(buffer.size()), size);
        m_data.BindInt(1, id);
        m_data.BindInt(2, int(content.size()));
        m_data.BindBlob(3, buffer.data(), size);
        m_data.Execute();
    }
    // One content row of a file stored in blocks, each its own buffer; a cut
    // buffer loses its last 16 bytes (malformed). `len` < 0 stores the
    // content's own length.
    struct Block {
        int64_t number;
        std::string content;
        bool cut = false;
        int64_t len = -1;
    };
    // A file row stating `size` and `blocks`, and its content rows as given:
    // in any order, numbers missing or repeated, lens and size disagreeing.
    void BlockFile(int32_t id, int32_t parent, const std::string& name, int64_t size, int64_t blocks,
                   const std::vector<Block>& rows)
    {
        Entry(id, parent, EntryTypeFile, Wide(name), size, blocks);
        for (const Block& b : rows) {
            std::vector<unsigned char> buffer(b.content.size() + 100);
            int n = 0;
            EncryptBuffer(m_key, Bytes(b.content), int(b.content.size()), buffer.data(), int(buffer.size()), n);
            m_block.BindInt(1, id);
            m_block.BindInt64(2, b.number);
            m_block.BindInt64(3, b.len < 0 ? int64_t(b.content.size()) : b.len);
            m_block.BindBlob(4, buffer.data(), b.cut ? n - 16 : n);
            m_block.Execute();
        }
    }
    // ASCII names, widened as they are.
    void Folder(int32_t id, int32_t parent, const std::string& name) { Folder(id, parent, Wide(name)); }
    void File(int32_t id, int32_t parent, const std::string& name, const std::string& content)
    {
        File(id, parent, Wide(name), content);
    }
    // Nothing is stored until this; false when the commit failed.
    bool Commit() { return m_transaction.Commit(); }

private:
    static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
    void Entry(int32_t id, int32_t parent, int type, const std::u16string& name, int64_t size, int64_t blocks = -1)
    {
        unsigned char buffer[kNameBufferSize];
        int n = 0;
        EncryptText(m_key, name, buffer, sizeof buffer, n);
        m_dir.BindInt(1, id);
        m_dir.BindInt(2, parent);
        m_dir.BindInt(3, type);
        m_dir.BindBlob(4, buffer, n);
        m_dir.BindInt64(5, size);
        m_dir.BindInt64(6, blocks >= 0 ? blocks : type == EntryTypeFile ? 1 : 0);
        m_dir.Execute();
    }

    CppSQLite3DB m_db;
    CppSQLite3Transaction m_transaction;  // rolls back unless committed
    CryptoppAESCryptor m_key;
    CppSQLite3Statement m_dir, m_data, m_block;
};

}  // namespace zelbrin::test
