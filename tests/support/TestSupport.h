// Shared test helpers: a temporary folder removed with everything in it,
// small file helpers, and a tiny safe.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelbrin::test {

// Makes a fresh directory with mkdtemp and deletes the whole tree when the object goes out of
// scope. The functions further down fill and read files by plain string paths, the form operator/
// returns, so a test can hand one string both to them and to the code it checks. A failed mkdtemp
// or file write throws, while cleanup drops its errors.
class TempDir {
public:
    TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
    explicit TempDir(const std::filesystem::path& base)
    {
        // mkdtemp overwrites the six X's in place, so it needs a writable buffer; afterwards tmpl
        // holds the real name.
        std::string tmpl = (base / "zelbrin-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        // Make unreadable fixtures removable again before removing them.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 m_path, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // Changing permissions follows links, so a link is skipped to leave its target alone.
            // A folder gets its rights before the iterator steps into it, which lets the walk
            // reach what a locked folder holds.
            if (!it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// A temporary folder on tmpfs when there is one: tests that run many small
// transactions pay nothing for the engine's syncs there.
class FastTempDir : public TempDir {
public:
    FastTempDir()
        : TempDir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path())
    {
    }
    std::string str() const { return path().string(); }
};

inline std::vector<unsigned char> SeededBytes(size_t n, unsigned seed = 1)
{
    // The standard fixes mt19937's output, so the same n and seed give the same bytes on any
    // platform.
    std::mt19937 gen(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(gen());
    return v;
}

inline void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    WriteFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

inline std::vector<unsigned char> ReadFile(const std::string& path)
{
    // A path that cannot be opened reads as an empty vector, just like an empty file.
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace zelbrin::test
