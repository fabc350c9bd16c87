/*
 * Registers the program as the current user's handler for its safe files, and undoes that again.
 * Installing builds the texts in memory, writes them below the XDG data folder, edits the user's
 * mimeapps.list and refreshes the databases last, because the tools read the files just written.
 * Removing walks the same paths, so a path changed on one side must change on the other. No state
 * is kept between calls, and once the first file is written or removed a failed step lowers the
 * result without stopping the later ones.
 */
#include "util/DesktopIntegration.h"

#include "resources/Resources.h"
#include "util/PosixFile.h"
#include "util/SettingsStore.h"
#include "util/TextConv.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace zelbrin {

const char* const kSafeMimeType = "application/x-zelbrin-safe";
const char* const kDesktopEntryName = "zelbrin.desktop";
const char* const kMimePackageName = "zelbrin.xml";

namespace {

constexpr const char* kSafeIconName = "application-x-zelbrin-safe";
constexpr const char* kProgramIconName = "zelbrin";
constexpr const char* kDefaultGroup = "[Default Applications]";

// Carriage return counts as blank so that lines of a CRLF file still match group names and keys.
std::string Trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

std::string IconPath(const std::string& dataHome, const char* context, const char* name)
{
    return dataHome + "/icons/hicolor/scalable/" + context + "/" + name + ".svg";
}

// Writes a file of the association, making its folder first.
bool InstallFile(const std::string& path, const std::string& text)
{
    std::string folder = path.substr(0, path.find_last_of('/'));
    return MakeFolders(folder, 0700) && WriteFileAtomically(path, text, 0644);
}

// A file that is already gone counts as removed, so removal can be repeated. For a symbolic link,
// unlink takes away the link and leaves its target alone.
bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

// GLib refuses to load a desktop entry whose Exec key holds "%%" (the
// escaped '%' of a program path), so such a program is started through a
// link without '%' in the user's data folder. Empty when none can be made.
std::string LauncherPath(const std::string& dataHome, const std::string& programPath)
{
    const std::string link = dataHome + "/zelbrin/launcher/zelbrin";
    if (programPath.find('%') == std::string::npos) {
        // A link left by an earlier install from a path with '%' would now be stale.
        RemoveFile(link);
        return programPath;
    }
    // The link's own path ends up in the Exec key, so a '%' in the data folder would bring the
    // same refusal back.
    if (link.find('%') != std::string::npos || !MakeFolders(link.substr(0, link.find_last_of('/')), 0700)) return {};
    // symlink fails when the name exists, so the link is made beside the old one and renamed over
    // it. The launcher path thus never goes missing during an update.
    const std::string temporary = link + ".new";
    RemoveFile(temporary);
    if (symlink(programPath.c_str(), temporary.c_str()) != 0) return {};
    if (rename(temporary.c_str(), link.c_str()) != 0) {
        RemoveFile(temporary);
        return {};
    }
    return link;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets or removes our default-application line in the user's mimeapps.list,
// writing through a symbolic link and keeping the file's mode.
bool UpdateMimeApps(const std::string& desktopId)
{
    std::string configHome = XdgConfigHome();
    if (configHome.empty()) return false;
    std::string path = configHome + "/mimeapps.list";
    char resolved[PATH_MAX];
    // Fails when there is no such file yet, and the plain path is then kept for creating it.
    if (realpath(path.c_str(), resolved)) path = resolved;
    std::string text;
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    // Going on with empty text here would replace all the user's other defaults with our single
    // line.
    if (exists && !ReadWholeFile(path, text)) return false;
    if (!exists && desktopId.empty()) return true;
    std::string changed = SetDefaultApplication(text, kSafeMimeType, desktopId);
    if (exists && changed == text) return true;
    if (!exists && !MakeFolders(configHome, 0700)) return false;
    return WriteFileAtomically(path, changed, exists ? (st.st_mode & 07777) : 0644);
}

void RefreshDatabases(const std::string& dataHome)
{
    if (IsFolder(dataHome + "/mime")) RunProgram("update-mime-database", {dataHome + "/mime"});
    if (IsFolder(dataHome + "/applications"))
        RunProgram("update-desktop-database", {"-q", dataHome + "/applications"});
}

}  // namespace

bool QuoteExecArgument(const std::string& argument, std::string& out)
{
    if (!IsValidUtf8(argument)) return false;
    // Quoting rule of the Exec key first, then the escapes of string values.
    std::string quoted = "\"";
    for (char c : argument) {
        // Where char is signed, the bytes of non-ASCII characters are negative and would be
        // refused as control characters without this cast.
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n' && c != '\t' && c != '\r') || u == 0x7F) return false;
        // A path /opt/a$b becomes "/opt/a\$b" here and "/opt/a\\$b" after the second pass, so one
        // backslash in the path ends up as four. /opt/50% becomes "/opt/50%%".
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    out.clear();
    for (char c : quoted) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out.push_back(c);
        }
    }
    return true;
}

std::string DesktopEntryText(const std::string& programPath)
{
    std::string program;
    if (!QuoteExecArgument(programPath, program)) return {};
    // The %f stays outside the quoted argument and is not doubled, since it is a field code that
    // the desktop replaces with the chosen file.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=Zelbrin\n"
           "GenericName=File safe\n"
           "Comment=Keep private files in an encrypted safe\n"
           "Exec=" + program + " %f\n"
           "Icon=" + kProgramIconName + "\n"
           "Terminal=false\n"
           "MimeType=" + kSafeMimeType + ";\n"
           "Categories=Utility;\n";
}

std::string MimePackageText()
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                       "  <mime-type type=\"") + kSafeMimeType + "\">\n"
           "    <comment>Zelbrin safe</comment>\n"
           "    <sub-class-of type=\"application/vnd.sqlite3\"/>\n"
           "    <icon name=\"" + kSafeIconName + "\"/>\n"
           "    <glob pattern=\"*.zbn\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

std::string SetDefaultApplication(const std::string& text, const std::string& mimeType, const std::string& desktopId)
{
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        // After a last line without a newline this steps past the end and stops the loop. The
        // result ends every line with a newline, so such a text comes back one byte longer.
        pos = end + 1;
    }
    const std::string ours = desktopId.empty() ? std::string() : mimeType + "=" + desktopId + ";";
    std::vector<std::string> out;
    bool inGroup = false, placed = false;
    int groupsSeen = 0;
    long insertAt = -1;  // after the last entry of the first [Default Applications] group
    for (const std::string& line : lines) {
        std::string trimmed = Trim(line);
        if (!trimmed.empty() && trimmed.front() == '[') {
            // Any other group header ends ours, so the same key under another group is left alone.
            inGroup = trimmed == kDefaultGroup;
            out.push_back(line);
            if (inGroup && groupsSeen++ == 0) insertAt = static_cast<long>(out.size());
            continue;
        }
        size_t eq = trimmed.find('=');
        // The first match is replaced where it stands and later duplicates are dropped, also in a
        // repeated group. With an empty desktopId every match is dropped.
        if (inGroup && eq != std::string::npos && Trim(trimmed.substr(0, eq)) == mimeType) {
            if (!ours.empty() && !placed) out.push_back(ours);
            placed = true;
            continue;
        }
        out.push_back(line);
        // Blank lines and comments do not move the insertion point. For the group header, "a=b",
        // an empty line and "[Other]" it stays at 2, so our line lands right below "a=b" and not
        // after the gap.
        if (inGroup && groupsSeen == 1 && !trimmed.empty() && trimmed.front() != '#')
            insertAt = static_cast<long>(out.size());
    }
    if (!ours.empty() && !placed) {
        if (insertAt >= 0) {
            out.insert(out.begin() + insertAt, ours);
        } else {
            if (!out.empty() && !Trim(out.back()).empty()) out.emplace_back();
            out.emplace_back(kDefaultGroup);
            out.push_back(ours);
        }
    }
    std::string result;
    for (const std::string& line : out) result += line + "\n";
    return result;
}

bool RunProgram(const std::string& program, const std::vector<std::string>& arguments, std::string* output,
                int timeoutSeconds)
{
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into `words`, which must not change until the program has been spawned.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as its
    // standard output does not inherit the flag.
    if (output && pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    UniqueFd readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output) posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process holds a write end, the read loop would see no end of output and would run
    // into the deadline.
    writeEnd.Close();
    if (spawned != 0) return false;

    // One deadline covers both reading the output and waiting for the exit.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    auto msLeft = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Never negative, because poll takes a negative timeout as waiting forever.
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    };
    if (output) {
        output->clear();
        char buffer[4096];
        for (;;) {
            struct pollfd fd{readEnd.Get(), POLLIN, 0};
            int ready = poll(&fd, 1, msLeft());
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            ssize_t got = ReadSome(readEnd.Get(), buffer, sizeof buffer);
            if (got <= 0) break;
            output->append(buffer, static_cast<size_t>(got));
        }
        readEnd.Close();
    }
    int status = 0;
    for (;;) {
        // waitpid has no timeout of its own, so the child is polled every 5 ms until the deadline.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return false;
        if (msLeft() == 0) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise remain as a zombie.
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool InstallDesktopAssociation(const std::string& programPath)
{
    std::string dataHome = XdgDataHome();
    // The path is checked before LauncherPath touches the disk, so a program that cannot be quoted
    // leaves nothing behind.
    if (dataHome.empty() || programPath.empty() || programPath[0] != '/' || DesktopEntryText(programPath).empty())
        return false;
    std::string launcher = LauncherPath(dataHome, programPath);
    std::string entry = launcher.empty() ? std::string() : DesktopEntryText(launcher);
    if (entry.empty()) return false;
    bool ok = InstallFile(dataHome + "/mime/packages/" + kMimePackageName, MimePackageText());
    // `ok` stands after the call because the other order would skip the remaining files once one
    // has failed.
    ok = InstallFile(IconPath(dataHome, "mimetypes", kSafeIconName), kSafeIconSvg) && ok;
    ok = InstallFile(IconPath(dataHome, "apps", kProgramIconName), kProgramIconSvg) && ok;
    ok = InstallFile(dataHome + "/applications/" + kDesktopEntryName, entry) && ok;
    ok = UpdateMimeApps(kDesktopEntryName) && ok;
    RefreshDatabases(dataHome);
    return ok;
}

bool RemoveDesktopAssociation()
{
    std::string dataHome = XdgDataHome();
    if (dataHome.empty()) return false;
    bool ok = RemoveFile(dataHome + "/mime/packages/" + kMimePackageName);
    ok = RemoveFile(dataHome + "/applications/" + kDesktopEntryName) && ok;
    ok = RemoveFile(IconPath(dataHome, "mimetypes", kSafeIconName)) && ok;
    ok = RemoveFile(IconPath(dataHome, "apps", kProgramIconName)) && ok;
    ok = RemoveFile(dataHome + "/zelbrin/launcher/zelbrin") && ok;
    // An empty id makes UpdateMimeApps drop the line instead of setting it.
    ok = UpdateMimeApps("") && ok;
    RefreshDatabases(dataHome);
    return ok;
}

}  // namespace zelbrin
