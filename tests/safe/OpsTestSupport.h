// Helpers for the entry operation tests: reading the safe's rows through a
// second connection, and comparing disk trees.
#pragma once

#include "support/SafeFixture.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zelbrin::test {

inline int64_t Scalar(const std::string& safe, const std::string& sql)
{
    CppSQLite3DB db;
    db.Open(safe.c_str(), false);
    CppSQLite3Query q = db.Query(sql.c_str());
    return q.AtEnd() ? -1 : std::strtoll(q.TextColumn(0, "0"), nullptr, 10);
}

inline std::vector<unsigned char> StoredData(const std::string& safe, int32_t fileId)
{
    CppSQLite3DB db;
    db.Open(safe.c_str(), false);
    CppSQLite3Statement st = db.Prepare("SELECT data FROM data_tbl WHERE file_id = ?;");
    st.BindInt(1, fileId);
    CppSQLite3Query q = st.Query();
    if (q.AtEnd()) return {};
    int n = 0;
    const unsigned char* p = q.BlobColumn(0, n);
    return std::vector<unsigned char>(p, p + n);
}

// Every item below `root`: relative path -> "D" for a folder, "F:" and the
// bytes for a file, "L:" and the link text for a symbolic link.
inline std::map<std::string, std::string> DiskTree(const std::string& root)
{
    std::map<std::string, std::string> out;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            out[rel] = "L:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "D";
        else {
            auto bytes = ReadFile(it->path().string());
            out[rel] = "F:" + std::string(bytes.begin(), bytes.end());
        }
    }
    return out;
}

// For a child process: the files it writes hold at most `bytes` (the disk
// is "full" beyond, also for root), and `manager` opens the safe at `path`.
// False when the safe does not open.
inline bool OpenWithFileSizeLimit(CDBEntryManager& manager, const std::string& path, const std::string& password,
                                  rlim_t bytes)
{
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    manager.SetPassword(Bytes(password), int(password.size()));
    return manager.OpenDatabase(path);
}

// Names of the hidden temporary files the export leaves while it writes.
inline std::vector<std::string> TempLeftovers(const std::string& folder)
{
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.path().filename().string().rfind(".zelbrin-", 0) == 0) out.push_back(e.path().string());
    return out;
}

}  // namespace zelbrin::test
