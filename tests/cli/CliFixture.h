// A temp folder with a safe made by the tool, and ways to look into a safe
// with the entry manager.
#pragma once

#include "CliRunner.h"
#include "safe/EntryManager.h"
#include "safe/Transfer.h"
#include "support/TestSupport.h"
#include "util/TextConv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace zelbrin::test {

// Lines of a text, without their "\n".
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Every entry of a safe, "d /path" or "f /path size", sorted; empty when the
// safe does not open with the password.
inline std::vector<std::string> SafeTree(const std::string& safe, const std::string& password)
{
    CDBEntryManager mgr;
    mgr.SetPassword(Bytes(password), int(password.size()));
    if (!mgr.OpenDatabase(safe)) return {};
    std::vector<std::string> out;
    WalkEntries(mgr.GetRoot(), "/", [&](const WalkItem& item) {
        if (item.entry->IsFolder())
            out.push_back("d " + item.path);
        else
            out.push_back("f " + item.path + " " + std::to_string(item.entry->GetSize()));
        return WalkNext::Into;
    });
    std::sort(out.begin(), out.end());
    return out;
}

// The content of a file in a safe, read through the manager.
inline std::string SafeContent(const std::string& safe, const std::string& password, const std::string& path)
{
    CDBEntryManager mgr;
    mgr.SetPassword(Bytes(password), int(password.size()));
    if (!mgr.OpenDatabase(safe)) return "<no safe>";
    EntryPtr e = ResolveEntryPath(mgr, path).entry;
    FilePtr file = AsFile(e);
    if (!file) return "<not found>";
    std::string content(size_t(std::max<int64_t>(file->GetSize(), 0)), '\0');
    int size = int(content.size());
    if (!mgr.ReadFileData(file, reinterpret_cast<unsigned char*>(content.data()), size)) return "<unreadable>";
    return content;
}

// Every file and folder below a disk folder, "d rel" or "f rel <content>", sorted.
inline std::vector<std::string> DiskTree(const std::string& root)
{
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::string rel = std::filesystem::relative(e.path(), root).string();
        if (e.is_directory()) {
            out.push_back("d " + rel);
        } else {
            auto bytes = ReadFile(e.path().string());
            out.push_back("f " + rel + " " + std::string(bytes.begin(), bytes.end()));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A new safe in a temporary folder of type `Dir`, and the tool run on it.
template <class Dir>
struct CliSafeFixture : ::testing::Test {
    Dir dir;
    std::string safe = dir / "s.zbn";
    std::string password = "secret";

    void SetUp() override { ASSERT_EQ(Z({"create", safe}).status, 0); }

    // Runs the tool with the password in the environment.
    CliResult Z(const std::vector<std::string>& args, CliOptions options = {})
    {
        options.env.emplace("ZELBRIN_PASSWORD", password);
        return RunCli(args, options);
    }
    std::vector<std::string> Tree() { return SafeTree(safe, password); }
    std::string Content(const std::string& path) { return SafeContent(safe, password, path); }
    std::string Disk(const std::string& name, const std::string& content)
    {
        std::string path = dir / name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFile(path, content);
        return path;
    }
};

using CliTest = CliSafeFixture<TempDir>;

// A run that succeeded and said nothing on standard error.
#define EXPECT_OK(result)                                                   \
    do {                                                                    \
        const auto& r_ = (result);                                          \
        EXPECT_EQ(r_.status, 0) << r_.err;                                  \
        EXPECT_EQ(r_.err, "");                                              \
    } while (0)

// A run that failed with status 1 and exactly one line on standard error,
// "zelbrin-cli: " and then the expected text.
#define EXPECT_FAILS(result, text)                                          \
    do {                                                                    \
        const auto& r_ = (result);                                          \
        EXPECT_EQ(r_.status, 1) << r_.err;                                  \
        EXPECT_EQ(r_.err, std::string("zelbrin-cli: ") + (text) + "\n");    \
    } while (0)

}  // namespace zelbrin::test
