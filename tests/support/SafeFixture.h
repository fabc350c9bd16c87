// A tiny safe in a temporary folder, created and opened with a password.
#pragma once

#include "safe/EntryManager.h"
#include "safe/SafeFormat.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace zelbrin::test {

// Widens each byte to one UTF-16 unit without decoding UTF-8, so it suits ASCII text. The unsigned
// cast keeps byte 0xE9 at 0x00E9, where a signed char would be sign-extended to 0xFFE9.
inline std::u16string U(const char* s)
{
    std::u16string out;
    while (*s) out.push_back(static_cast<unsigned char>(*s++));
    return out;
}

struct SafeFixture : ::testing::Test {
    // Comes first because safePath is built from it; members are destroyed in reverse order, so
    // mgr also goes before the folder object.
    TempDir dir;
    std::string safePath = dir / "test.zbn";
    std::string password = "correct horse";
    CDBEntryManager mgr;

    void SetUp() override
    {
        ASSERT_TRUE(mgr.CreateDatabase(safePath, Bytes(password), int(password.size())));
        Open(password);
    }
    bool Open(const std::string& pw)
    {
        // Closing first lets a test call Open again on the same manager with another password.
        mgr.CloseDatabase();
        mgr.SetPassword(Bytes(pw), int(pw.size()));
        return mgr.OpenDatabase(safePath);
    }
    DirPtr Root()
    {
        DirPtr root = mgr.GetRoot();
        if (root) root->EnsureChildrenLoaded(root);
        return root;
    }
    // Stores a row directly through the statement routines.
    void AddRow(int32_t id, int32_t parent, int type, const std::u16string& name, int32_t size = 0,
                const std::string& content = "")
    {
        unsigned char buf[kNameBufferSize];
        int n = 0;
        CryptoppAESCryptor c;
        KeyFromPassword(c, Bytes(password), int(password.size()));
        // A failure here leaves AddRow before any row is stored, but the calling test goes on.
        ASSERT_TRUE(EncryptText(c, name, buf, sizeof buf, n));
        if (type == EntryTypeFolder)
            mgr.InsertFolderRow(id, parent, buf, n, 1000);
        else if (type == EntryTypeFile)
            mgr.InsertFileRows(id, parent, buf, n, 1000, size, Bytes(content), int(content.size()));
        else {
            // Other type values go in as plain SQL over a separate connection, where size and
            // content are not used.
            CppSQLite3DB db;
            db.Open(safePath.c_str());
            CppSQLite3Statement st = db.Prepare("INSERT INTO dir_tbl VALUES(?, ?, ?, ?, 0, 0, 0);");
            st.BindInt(1, id);
            st.BindInt(2, parent);
            st.BindInt(3, type);
            st.BindBlob(4, buf, n);
            st.Execute();
        }
    }
};

}  // namespace zelbrin::test
