/*
 * Checks the path, size, date and whole-file helpers, mostly through tables of inputs with their
 * expected results. Where a helper returns a flag and fills an output, the output starts with a
 * marker text, so the test can tell a value that was left alone from one that was cleared. The
 * last two tests work on real files in a temporary folder. The date test changes the process's
 * time zone and puts it back, as the tests in one run share the environment.
 */
#include "util/PathUtil.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelbrin;
using namespace zelbrin::test;

TEST(PathUtil, FormatSize)
{
    // The rows sit on both sides of each change of unit. Bytes are shown up to 1499, then units of
    // 1024 rounded down: 1023999 / 1024 is 999.99, shown as 999 KB. KB lasts up to and including
    // 838860800 bytes (819,200 KB); one byte more gives 800 MB.
    struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1499, "1499 B"},
        {1500, "1 KB"},
        {1023999, "999 KB"},
        {1024000, "1,000 KB"},
        {1048575, "1,023 KB"},
        {1005 * 1024, "1,005 KB"},    // the zeros of a thousands group stay
        {1029120, "1,005 KB"},
        {120000000, "117,187 KB"},
        {838860800, "819,200 KB"},
        {838860801, "800 MB"},
        {1073741824, "1,024 MB"},
        {4294967295u, "4,095 MB"},
        {4294967296u, "4,096 MB"},    // totals past 32 bits do not wrap
        {1099511627776u, "1,048,576 MB"},
    };
    for (auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

TEST(PathUtil, FormatDateTimeInLocalTime)
{
    const char* old = std::getenv("TZ");
    // Copied at once, because the setenv calls below may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    // The C library rereads TZ here; a conversion such as localtime_r need not do it by itself, so
    // each change of TZ is followed by this call.
    tzset();
    EXPECT_EQ(FormatDateTime(0), "1970-1-1 00:00");
    EXPECT_EQ(FormatDateTime(1173427500), "2007-3-9 08:05");
    EXPECT_EQ(FormatDateTime(1735689540), "2024-12-31 23:59");
    // Negative times are valid and count back from 1970, so they must not be taken for an error.
    EXPECT_EQ(FormatDateTime(-60), "1969-12-31 23:59");
    setenv("TZ", "JST-9", 1);  // UTC+9, no daylight saving; needs no zone files
    tzset();
    EXPECT_EQ(FormatDateTime(0), "1970-1-1 09:00");
    // A time no calendar can hold gives an empty text, not garbage.
    EXPECT_EQ(FormatDateTime(INT64_MAX), "");
    // An unset TZ and an empty one mean different things, so the null pointer decides whether the
    // variable is set again or removed.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(PathUtil, SplitPath)
{
    // Repeated slashes collapse and a trailing one is dropped, so "/data/" splits into "/" and
    // "data". A backslash is an ordinary character. A bare name succeeds with an empty folder;
    // only a path without any name fails.
    struct {
        const char* path;
        const char* folder;
        const char* name;
        bool ok;
    } cases[] = {
        {"/data/report.txt", "/data", "report.txt", true},
        {"/report.txt", "/", "report.txt", true},
        {"data/report.txt", "data", "report.txt", true},
        {"/data/", "/", "data", true},
        {"//srv//share/x", "/srv/share", "x", true},
        {"report.txt", "", "report.txt", true},
        {"back\\slash/a\\b", "back\\slash", "a\\b", true},
        {"", "", "", false},
        {"/", "", "", false},
        {"///", "", "", false},
    };
    for (auto& c : cases) {
        // The failing rows expect empty texts in place of "junk": SplitPath clears its outputs on
        // failure, while JoinPath and SplitExtension leave theirs as they were.
        std::string folder = "junk", name = "junk";
        EXPECT_EQ(SplitPath(c.path, folder, name), c.ok) << c.path;
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

TEST(PathUtil, JoinPath)
{
    // Exactly one slash ends up between the parts, whichever side brought one. A name with a
    // leading slash still lands below the folder and does not replace it.
    struct {
        const char* folder;
        const char* name;
        const char* joined;  // nullptr: false and the output untouched
    } cases[] = {
        {"/", "x.txt", "/x.txt"},
        {"/data", "/x.txt", "/data/x.txt"},
        {"/data/", "x", "/data/x"},
        {"/data", "x", "/data/x"},
        {"rel", "a\\b", "rel/a\\b"},
        {"", "x", nullptr},
        {"/data", "", nullptr},
    };
    for (auto& c : cases) {
        std::string out = "untouched";
        EXPECT_EQ(JoinPath(c.folder, c.name, out), c.joined != nullptr) << c.folder << " + " << c.name;
        EXPECT_EQ(out, c.joined ? c.joined : "untouched");
    }
}

TEST(PathUtil, SplitExtensionOnDiskAndEntryNames)
{
    // The last dot divides the name, and empty pieces between dots vanish: "a..b.c" gives "a.b"
    // and "c", ".profile" gives "profile" with no extension. Slashes mean nothing here, as the
    // "/some.dir/file" row shows, so callers must pass a bare name and not a path.
    struct {
        const char* name;
        const char* base;
        const char* extension;
        bool ok;
    } cases[] = {
        {"report.final.txt", "report.final", "txt", true},
        {"archive", "archive", "", true},
        {".profile", "profile", "", true},
        {"a..b", "a", "b", true},
        {"name.", "name", "", true},
        {"a..b.c", "a.b", "c", true},
        {"/some.dir/file", "/some", "dir/file", true},
        {"...", "keep", "keep", false},
        {"", "keep", "keep", false},
    };
    for (auto& c : cases) {
        std::string base = "keep", extension = "keep";
        EXPECT_EQ(SplitExtension(std::string(c.name), base, extension), c.ok) << c.name;
        EXPECT_EQ(base, c.base) << c.name;
        EXPECT_EQ(extension, c.extension) << c.name;
    }
    // The UTF-16 overload has to keep the emoji's surrogate pair and the accented extension whole.
    std::u16string base, extension;
    ASSERT_TRUE(SplitExtension(std::u16string(u"\U0001F600 \u0444\u043E\u0442\u043E.jp\u00E9g"), base, extension));
    EXPECT_EQ(base, u"\U0001F600 \u0444\u043E\u0442\u043E");
    EXPECT_EQ(extension, u"jp\u00E9g");
}

TEST(PathUtil, MakeNumberedName)
{
    // The number goes before the last extension, so "a.tar.gz" becomes "a.tar (1).gz". The name is
    // taken apart as in the table for SplitExtension, hence ".profile" loses its dot and "..." is
    // refused.
    struct {
        const char* name;
        int counter;
        const char* numbered;  // nullptr: false and the output untouched
    } cases[] = {
        {"report.txt", 1, "report (1).txt"},
        {"report.txt", 2, "report (2).txt"},
        {"Photos", 3, "Photos (3)"},
        {"a.tar.gz", 1, "a.tar (1).gz"},
        {".profile", 2, "profile (2)"},
        {"name.", 10, "name (10)"},
        {"...", 1, nullptr},
        {"", 1, nullptr},
    };
    for (auto& c : cases) {
        std::string out = "untouched";
        EXPECT_EQ(MakeNumberedName(std::string(c.name), c.counter, out), c.numbered != nullptr) << c.name;
        EXPECT_EQ(out, c.numbered ? c.numbered : "untouched");
    }
    std::u16string out;
    ASSERT_TRUE(MakeNumberedName(std::u16string(u"\u0444\u043E\u0442\u043E \U0001F600.jpg"), 12, out));
    EXPECT_EQ(out, u"\u0444\u043E\u0442\u043E \U0001F600 (12).jpg");
}

TEST(PathUtil, WholeFileFunctions)
{
    TempDir dir;
    std::string empty = dir / "empty", data = dir / "data", missing = dir / "no/such/file";

    // Zero bytes written is a success and is told apart from -1, the result for a failure.
    EXPECT_EQ(WriteWholeFile(empty, "x", 0), 0);
    EXPECT_EQ(GetFileSize(empty), 0);
    EXPECT_EQ(WriteWholeFile(missing, "x", 1), -1);
    EXPECT_EQ(GetFileSize(missing), -1);

    auto bytes = SeededBytes(100000);
    EXPECT_EQ(WriteWholeFile(data, bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));
    EXPECT_EQ(ReadFile(data), bytes);
    EXPECT_EQ(WriteWholeFile(data, bytes.data(), 10), 10) << "an existing file is truncated";
    EXPECT_EQ(GetFileSize(data), 10);

    // The filler shows where the read stopped: with a capacity of 4 the fifth byte must still be
    // 0xEE, although the file holds 10.
    std::vector<unsigned char> buffer(64, 0xEE);
    EXPECT_EQ(ReadWholeFile(data, buffer.data(), 4), 4);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 4, buffer.begin()));
    EXPECT_EQ(buffer[4], 0xEE) << "nothing beyond the capacity";
    EXPECT_EQ(ReadWholeFile(data, buffer.data(), 64), 10);
    EXPECT_EQ(ReadWholeFile(missing, buffer.data(), 64), -1);

    // Sizes beyond 32 bits (a sparse file costs nothing).
    std::string big = dir / "big";
    ASSERT_EQ(WriteWholeFile(big, "", 0), 0);
    // 3 GiB is 3221225472, above the signed 32-bit maximum of 2147483647, so a size kept in an int
    // would come out wrong.
    ASSERT_EQ(truncate(big.c_str(), 3LL << 30), 0);
    EXPECT_EQ(GetFileSize(big), 3LL << 30);

    // A folder or a FIFO is not a file; nothing blocks on the FIFO.
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& p : {dir.path().string(), fifo}) {
        EXPECT_EQ(GetFileSize(p), -1) << p;
        EXPECT_EQ(ReadWholeFile(p, buffer.data(), 64), -1) << p;
    }
    // A plain open of a FIFO for writing waits until a reader comes, so the helper has to open
    // without blocking and report the refusal.
    EXPECT_EQ(WriteWholeFile(fifo, "x", 1), -1) << "no reader: refused, not hung";
}

TEST(PathUtil, GetStreamSizeKeepsThePosition)
{
    TempDir dir;
    std::string path = dir / "f";
    WriteFile(path, std::string(1234, 'a'));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    // Starts away from both ends, so a size counted from the current position (1217) or a stream
    // left rewound or at its end would show.
    ASSERT_EQ(std::fseek(f, 17, SEEK_SET), 0);
    EXPECT_EQ(GetStreamSize(f), 1234);
    EXPECT_EQ(std::ftell(f), 17);
    std::fclose(f);
    EXPECT_EQ(GetStreamSize(nullptr), -1);
}
