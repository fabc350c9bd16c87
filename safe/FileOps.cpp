// File content: importing disk files, exporting them back, and reading and
// rewriting a file's stored content.
//
// Content never sits in memory whole: it moves between the disk and the
// safe's encrypted buffers (one data_tbl row per block) in chunks of
// kContentChunk bytes through incremental BLOB I/O, encrypted or decrypted
// chunk by chunk.
#include "safe/EntryManager.h"

#include "safe/ContentBlocks.h"
#include "safe/OpsSupport.h"
#include "safe/ReadAhead.h"
#include "safe/SafeFormat.h"
#include "safe/StoredBuffer.h"
#include "util/PathUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace zelbrin {

using ops::OpFailure;

namespace ops {

int FreeNumberedName(const DirPtr& folder, const std::u16string& name, std::u16string& out)
{
    std::u16string candidate = name;
    for (int32_t counter = 1; folder->ContainsName(candidate); ++counter) {
        if (!MakeNumberedName(name, counter, candidate)) return ErrNameExists;
        if (!IsValidEntryName(candidate)) return ErrBadName;
    }
    out = candidate;
    return 0;
}

// Permission bits for a new exported file: 0666 less the process's umask,
// read without changing it (umask() would race with other threads).
mode_t NewFileMode()
{
    mode_t mask = 022;
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(f);
    }
    return 0666 & ~mask;
}

}  // namespace ops

namespace {

ContentLimits g_limits;

}  // namespace

const ContentLimits& CurrentContentLimits() { return g_limits; }

void internal::SetContentLimitsForTest(const ContentLimits& limits) { g_limits = limits; }

int64_t BlockCount(int64_t size, const ContentLimits& limits)
{
    if (size <= limits.oneBuffer) return 1;
    return (size + limits.blockBytes - 1) / limits.blockBytes;
}

namespace {

constexpr size_t kChunk = static_cast<size_t>(kContentChunk);
constexpr int kTypeInteger = 1;

// Whether `bytes` more can be written to the file system holding the safe at
// `safePath`. A system that cannot say is given the benefit of the doubt:
// the write itself then fails cleanly if the disk fills.
bool RoomFor(const std::string& safePath, int64_t bytes)
{
    int64_t free = CurrentContentLimits().freeSpace;
    // Not asked for a small file, which would cost a folder import of many
    // more than it could ever save.
    if (free < 0 && bytes < static_cast<int64_t>(kChunk)) return true;
    if (free < 0) {
        std::string folder, leaf;
        struct statvfs vfs {};
        if (!SplitPath(safePath, folder, leaf) || ::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0)
            return true;
        free = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
    }
    return bytes <= free;
}

// Opens an import source. Only a regular file (a link to one included) is
// opened, and without blocking; a FIFO, socket or device never is.
// Returns the descriptor, or none with the manager error in `error`.
UniqueFd OpenSource(const std::string& path, struct stat& st, int& error)
{
    bool found = false;
    UniqueFd fd = path.empty() ? UniqueFd() : OpenRegularForReading(path, &st, &found);
    error = found ? ErrSourceUnreadable : ErrSourceMissing;
    return fd;
}

}  // namespace

// ---------------------------------------------------------------- shared members

int CDBEntryManager::ContentBlocks(const FilePtr& file, std::vector<ContentBlock>& blocks)
{
    blocks.clear();
    const int64_t size = file->GetSize();
    if (size < 0) return ErrDatabase;  // a size no content can have
    if (size == 0) return 0;
    const int32_t id = file->GetId();
    std::vector<RowIndex::Block> rows;  // block number and rowid, by number
    CppSQLite3Statement st;
    if (Index().Sound()) {
        st = m_db.Prepare("SELECT blocks, typeof(blocks) FROM dir_tbl WHERE rowid = ?;");
        st.BindInt64(1, m_index.DirRow(id));
        if (int64_t first = m_index.DataRow(id); first >= 0) rows.push_back({0, first});
        const std::vector<RowIndex::Block>& later = m_index.LaterBlocks(id);
        rows.insert(rows.end(), later.begin(), later.end());
    } else {
        CppSQLite3Statement data = m_db.Prepare("SELECT data_id, rowid FROM data_tbl WHERE file_id = ?;");
        data.BindInt(1, id);
        for (CppSQLite3Query q = data.Query(); !q.AtEnd(); q.Next()) {
            if (q.ColumnType(0) != kTypeInteger) return ErrDatabase;
            rows.push_back({q.Int64Column(0), q.Int64Column(1)});
        }
        std::sort(rows.begin(), rows.end(),
                  [](const RowIndex::Block& a, const RowIndex::Block& b) { return a.number < b.number; });
        st = m_db.Prepare("SELECT blocks, typeof(blocks) FROM dir_tbl WHERE id = ? AND type = ?;");
        st.BindInt(1, id);
        st.BindInt(2, EntryTypeFile);
    }
    // A stored count of 1 or less (or none) is one block, as files of one
    // buffer have always been stored.
    int64_t expected = 1;
    {
        CppSQLite3Query q = st.Query();
        if (!q.AtEnd() && std::strcmp(q.TextColumn(1), "integer") == 0)
            expected = std::max<int64_t>(1, q.Int64Column(0));
    }
    if (static_cast<int64_t>(rows.size()) != expected) return ErrDatabase;  // a block missing or extra
    CppSQLite3Statement lenOf = m_db.Prepare("SELECT len, typeof(len) FROM data_tbl WHERE rowid = ?;");
    int64_t total = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].number != static_cast<int64_t>(i)) return ErrDatabase;  // a block repeated or out of the run
        lenOf.BindInt64(1, rows[i].rowid);
        CppSQLite3Query q = lenOf.Query();
        if (q.AtEnd() || std::strcmp(q.TextColumn(1), "integer") != 0) return ErrDatabase;
        const int64_t length = q.Int64Column(0);
        if (length < 0 || length > kMaxContentBytes || length > size - total) return ErrDatabase;
        total += length;
        blocks.push_back({rows[i].rowid, length});
    }
    if (total != size) return ErrDatabase;
    // Every block's buffer is checked before the first byte leaves, so a
    // damaged block further on never leaves a file cut short.
    if (blocks.size() > 1)
        for (const ContentBlock& block : blocks) {
            CppSQLite3Blob blob(m_db, "data_tbl", "data", block.rowId, false);
            BufferReader reader(blob, m_cryptor);
            if (!reader.Valid() || reader.Length() != block.length) return ErrDatabase;
        }
    return 0;
}

int64_t CDBEntryManager::ContentRowId(int32_t fileId)
{
    if (Index().Sound()) return m_index.DataRow(fileId);
    CppSQLite3Statement st;
    CppSQLite3Query q = SelectContentRow(st, "rowid", fileId);
    return q.AtEnd() ? -1 : q.Int64Column(0);
}

int CDBEntryManager::PrepareNewChild(const DirPtr& parent, const std::u16string& name)
{
    if (!parent || !parent->IsFolder()) return ErrNotOpen;
    if (int error = Refresh()) return error;
    if (!IsLive(parent)) return NotLiveError(parent);
    if (!IsValidEntryName(name)) return ErrBadName;
    return LoadChildrenOf(parent);
}

bool CDBEntryManager::ReportProgress()
{
    if (!m_progress) return !m_cancelled;
    bool goOn = false;
    try {
        goOn = m_progress(m_progressInfo);
    } catch (...) {
        goOn = false;
    }
    if (!goOn) m_cancelled = true;
    return !m_cancelled;
}

void CDBEntryManager::NoteFailure(const std::string& path, int error) { m_failures.push_back({path, error}); }

// ---------------------------------------------------------------- ImportFile

FilePtr CDBEntryManager::ImportFile(DirPtr parent, const std::string& sourcePath, const std::u16string& name,
                                    ConflictMode mode)
{
    m_cancelled = false;
    return DoImportFile(parent, sourcePath, name, mode);
}

FilePtr CDBEntryManager::ReplaceFileContent(const FilePtr& file, const std::string& sourcePath)
{
    m_cancelled = false;
    if (!file || file->IsFolder() || !IsLive(file)) {
        SetErrorCode(NotLiveError(file));
        return nullptr;
    }
    const std::u16string name = file->GetName();  // the entry's own may change in a reload
    return DoImportFile(file->GetParent(), sourcePath, name, ConflictOverwrite, file->GetId());
}

FilePtr CDBEntryManager::DoImportFile(const DirPtr& parent, const std::string& sourcePath, const std::u16string& name,
                                      ConflictMode mode, int32_t replaceId)
{
    // The name clash is settled before the source is looked at, and again
    // on the file as it is once the write holds the lock.
    std::u16string entryName;
    EntryPtr existing;
    auto settle = [&]() -> int {
        if (int error = PrepareNewChild(parent, name)) return error;
        entryName = name;
        if (replaceId != 0) {
            // The file itself, under the name it has now (another program
            // may have renamed it); gone when removed or moved away.
            existing = parent->FindChildById(replaceId);
            if (!existing || existing->IsFolder()) return ErrEntryGone;
            entryName = existing->GetName();
            return 0;
        }
        existing = parent->FindChildByName(name);
        if (!existing) return 0;
        if (mode == ConflictRename) {
            existing = nullptr;
            return ops::FreeNumberedName(parent, name, entryName);
        }
        // A file never replaces a folder: that would drop a whole subtree.
        return mode == ConflictOverwrite && !existing->IsFolder() ? 0 : ErrNameExists;
    };
    if (int error = settle()) {
        SetErrorCode(error);
        return nullptr;
    }

    // A small file a folder import read ahead comes whole; any other is
    // opened here.
    FileReadAhead::File ahead;
    const bool readAhead = m_readAhead && m_readAhead->Take(sourcePath, ahead);
    ops::WipeOnExit wipeAhead(ahead.content);
    struct stat& st = ahead.st;
    int error = 0;
    UniqueFd fd;
    if (!readAhead) {
        fd = OpenSource(sourcePath, st, error);
        if (!fd.IsOpen()) {
            SetErrorCode(error);
            return nullptr;
        }
    }
    const int64_t size = st.st_size;
    const ContentLimits& limits = CurrentContentLimits();
    const int64_t blocks = BlockCount(size, limits);
    const int64_t blockBytes = blocks > 1 ? limits.blockBytes : size;
    if (!RoomFor(m_path, size)) {
        SetErrorCode(ErrNoSpace);
        return nullptr;
    }
    const int64_t now = ops::Now();
    m_progressInfo.currentPath = sourcePath;
    m_progressInfo.currentSize = size;
    m_progressInfo.currentDone = 0;

    // A batch holding much content commits before a big file joins it.
    CommitBatchIfDue("", size);
    int32_t id = 0;
    // Content of one chunk is read whole, and bound whole without a BLOB
    // handle, before anything is written.
    const bool whole = blocks == 1 && size <= kContentChunk;
    // One that shrank or grew is not stored: its size, the stored length and
    // the bytes stored always agree with what the file was.
    auto notGrown = [&] {
        unsigned char extra = 0;
        return readAhead || ReadFull(fd.Get(), &extra, 1) == 0;
    };
    error = RunWrite(
        [&] {
            if (int e = settle()) throw OpFailure{e};
            unsigned char encryptedName[kNameBufferSize];
            int nameSize = 0;
            if (!EncryptName(entryName, encryptedName, nameSize)) throw OpFailure{ErrBadName};
            std::vector<unsigned char>& plain = ahead.content;
            if (whole && !readAhead) {
                plain.resize(static_cast<size_t>(size));
                if (ReadFull(fd.Get(), plain.data(), plain.size()) != size || !notGrown())
                    throw OpFailure{ErrSourceUnreadable};
            }
            if (whole && size > 0) {
                m_progressInfo.bytesDone += size;
                m_progressInfo.currentDone = size;
                if (!ReportProgress()) throw OpFailure{ErrCancelled};
            }
            if (existing) {
                id = existing->GetId();
                DeleteFileRows(id);
            } else {
                id = GenerateEntryId(parent);
                if (id == 0) throw OpFailure{ErrDatabase};
            }
            if (whole) {
                InsertFileRows(id, parent->GetId(), encryptedName, nameSize, now, size, plain.data(),
                               static_cast<int>(size));
                return;
            }
            InsertFileRow(id, parent->GetId(), encryptedName, nameSize, now, size, blocks);
            std::vector<int64_t> lengths;
            for (int64_t block = 0; block < blocks; ++block)
                lengths.push_back(std::min(blockBytes, size - block * blockBytes));
            EncryptingReadAhead source(fd.Get(), m_cryptor, lengths, kContentChunk);
            // The block is made zero-filled at the end of the safe, then
            // filled in order: the file's pages before what is left of it
            // (and before what the engine may still hold in its cache) are
            // written for good, and go to the disk while the rest is made.
            // A file that fits the engine's cache gains nothing from it.
            constexpr int64_t kEngineCache = 16 << 20;
            const int safeFd = size > 2 * kEngineCache ? FindOpenDescriptor(m_db.FileName()) : -1;
            WriteBehind writeBehind(safeFd, false);
            auto pushBehind = [&](int64_t blockLeft) {
                struct stat safeSt {};
                if (safeFd >= 0 && ::fstat(safeFd, &safeSt) == 0)
                    writeBehind.DoneUpTo(safeSt.st_size - blockLeft - kEngineCache);
            };
            for (int64_t block = 0; block < blocks; ++block) {
                const int64_t length = lengths[static_cast<size_t>(block)];
                CppSQLite3Blob blob(m_db, "data_tbl", "data", InsertContentBlock(id, block, length), true);
                BufferWriter writer(blob, m_cryptor, static_cast<uint32_t>(length));
                while (writer.Done() < length) {
                    EncryptingReadAhead::Chunk chunk;
                    if (!source.Next(chunk)) throw OpFailure{ErrSourceUnreadable};
                    writer.WriteEncrypted(chunk.encrypted, chunk.plainBytes);
                    pushBehind(length - writer.Done());
                    m_progressInfo.bytesDone += static_cast<int64_t>(chunk.plainBytes);
                    m_progressInfo.currentDone += static_cast<int64_t>(chunk.plainBytes);
                    if (!ReportProgress()) throw OpFailure{ErrCancelled};
                }
                blob.Close();
            }
            if (!notGrown()) throw OpFailure{ErrSourceUnreadable};
        },
        true, whole ? BatchUndo::NothingWrittenBeforeFailure : BatchUndo::Savepoint);
    if (error) {
        SetErrorCode(error);
        return nullptr;
    }

    if (existing) parent->RemoveChild(existing);
    auto entry = std::make_shared<CFileEntry>(this, parent, id, entryName, now, size);
    parent->AddChild(entry);
    if (int lost = CommitBatchIfDue(sourcePath)) {
        SetErrorCode(lost);
        return nullptr;
    }
    ++m_progressInfo.filesDone;
    ReportProgress();  // a stop asked for here applies to what follows
    return entry;
}

// ---------------------------------------------------------------- ExportFile

bool CDBEntryManager::ExportFile(FilePtr file, const std::string& targetPath, bool overwrite)
{
    m_cancelled = false;
    if (!file || file->IsFolder() || !IsLive(file)) {
        SetErrorCode(NotLiveError(file));
        return false;
    }
    std::string folder, leaf;
    UniqueFd dirFd;
    if (SplitPath(targetPath, folder, leaf) && leaf != "." && leaf != "..")
        dirFd.Reset(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.IsOpen()) {
        // No folder to write in: what is at the path (if anything) says why.
        struct stat st {};
        SetErrorCode(::lstat(targetPath.c_str(), &st) == 0 && !overwrite ? ErrTargetExists : ErrWriteFailed);
        return false;
    }
    return DoExportFile(file, dirFd.Get(), leaf, targetPath, overwrite, ops::NewFileMode());
}

bool CDBEntryManager::DoExportFile(const FilePtr& file, int dirFd, const std::string& leaf,
                                   const std::string& shownPath, bool overwrite, mode_t newMode)
{
    if (!file || file->IsFolder() || !IsLive(file)) {
        SetErrorCode(NotLiveError(file));
        return false;
    }
    // A new file is written in place. Over anything already there,
    // everything goes to a temporary file beside the target, which replaces
    // the target only once complete: a failure leaves the old file as it was,
    // and a link at the target is replaced itself, never followed. Both are
    // named within the target's folder, so no path length limits the depth.
    AtomicFile out;
    bool exists = false;
    if (!out.CreateNewIn(dirFd, leaf, newMode)) {
        struct stat existing {};
        exists = errno == EEXIST && ::fstatat(dirFd, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && !overwrite) {
            SetErrorCode(ErrTargetExists);
            return false;
        }
        if (exists && S_ISDIR(existing.st_mode)) {
            SetErrorCode(ErrWriteFailed);  // a file cannot replace a folder
            return false;
        }
        // A replaced file keeps its permissions, as when it is written over.
        mode_t mode = exists && S_ISREG(existing.st_mode) ? (existing.st_mode & 0777) : newMode;
        if (!out.CreateIn(dirFd, leaf, mode)) {
            SetErrorCode(ErrWriteFailed);
            return false;
        }
    }
    m_progressInfo.currentPath = shownPath;
    m_progressInfo.currentSize = file->GetSize();
    m_progressInfo.currentDone = 0;
    WriteBehind writeBehind(out.Fd(), true);
    auto writeOut = [&](const unsigned char* data, size_t n) {
        if (!WriteFull(out.Fd(), data, n)) return static_cast<int>(ErrWriteFailed);
        m_progressInfo.bytesDone += static_cast<int64_t>(n);
        m_progressInfo.currentDone += static_cast<int64_t>(n);
        if (!writeBehind.DoneUpTo(m_progressInfo.currentDone)) return static_cast<int>(ErrWriteFailed);
        return ReportProgress() ? 0 : static_cast<int>(ErrCancelled);
    };
    int error = ops::ErrorOf([&] {
        StreamLiveContent(file, writeOut, true);
        // Replacing a file the user had: make the new bytes durable first, so
        // a crash cannot leave the name with neither version. A new file
        // skips the sync.
        if (!out.Commit(exists, false)) throw OpFailure{ErrWriteFailed};
    });
    if (error) {
        out.Discard();
        SetErrorCode(error);
        return false;
    }
    ++m_progressInfo.filesDone;
    ReportProgress();
    return true;
}

// ---------------------------------------------------------------- content in memory

bool CDBEntryManager::UpdateFileData(FilePtr file, const unsigned char* content, int length)
{
    if (!file || file->IsFolder() || !IsLive(file)) {
        SetErrorCode(NotLiveError(file));
        return false;
    }
    if (!content || length <= 0) return true;  // nothing to write
    if (length > kMaxContentBytes) {
        SetErrorCode(ErrSourceTooLarge);
        return false;
    }
    int error = RunWrite([&] {
        if (!IsLive(file)) throw OpFailure{NotLiveError(file)};
        int64_t rowId = ContentRowId(file->GetId());
        // An empty file has no content row to rewrite; storing content there
        // would contradict its size in the tree.
        if (rowId < 0) throw OpFailure{ErrDatabase};
        CppSQLite3Statement st = m_db.Prepare("UPDATE data_tbl SET len = ?, data = ? WHERE rowid = ?;");
        st.BindInt(1, length);
        st.BindZeroBlob(2, EncryptedSize(length));
        st.BindInt64(3, rowId);
        st.Execute();
        // The new content is one block: any after the first go, and the
        // stored size and count follow, so the rows never disagree.
        DeleteLaterBlocks(file->GetId());
        int64_t dirRow = m_index.Sound() ? m_index.DirRow(file->GetId()) : -1;
        st = m_db.Prepare(dirRow >= 0 ? "UPDATE dir_tbl SET size = ?, blocks = 1 WHERE rowid = ?;"
                                      : "UPDATE dir_tbl SET size = ?, blocks = 1 WHERE id = ?;");
        st.BindInt(1, length);
        if (dirRow >= 0)
            st.BindInt64(2, dirRow);
        else
            st.BindInt(2, file->GetId());
        st.Execute();
        CppSQLite3Blob blob(m_db, "data_tbl", "data", rowId, true);
        BufferWriter writer(blob, m_cryptor, static_cast<uint32_t>(length));
        while (writer.Done() < static_cast<uint32_t>(length))
            writer.Write(content + writer.Done(),
                         std::min<size_t>(kChunk, static_cast<size_t>(length) - writer.Done()));
        blob.Close();
    });
    if (error) {
        SetErrorCode(error);
        return false;
    }
    file->m_size = length;
    return true;
}

void CDBEntryManager::StreamLiveContent(const FilePtr& file, const ContentSink& sink, bool readAhead)
{
    // The content is read on the file as it is, which no other program
    // changes while it is read.
    ReadScope read(*this);
    if (read.Error()) throw OpFailure{read.Error()};
    if (!IsLive(file)) throw OpFailure{NotLiveError(file)};
    if (int e = StreamContent(file, sink, readAhead)) throw OpFailure{e};
}

int CDBEntryManager::StreamContent(const FilePtr& file, const ContentSink& sink, bool readAhead)
{
    std::vector<ContentBlock> blocks;
    if (int error = ContentBlocks(file, blocks)) return error;
    // Reading a few chunks ahead pays once there are several to read (a
    // file in blocks always has).
    if (readAhead && (blocks.size() > 1 || file->GetSize() > 2 * kContentChunk)) {
        DecryptingReadAhead source(m_db, m_cryptor, std::move(blocks), kChunk);
        DecryptingReadAhead::Chunk chunk;
        while (source.Next(chunk))
            if (int error = sink(chunk.plain, chunk.bytes)) return error;
        return source.Damaged() ? ErrDatabase : 0;
    }
    std::vector<unsigned char> buffer;
    ops::WipeOnExit wipeBuffer(buffer);
    for (const ContentBlock& block : blocks) {
        CppSQLite3Blob blob(m_db, "data_tbl", "data", block.rowId, false);
        BufferReader reader(blob, m_cryptor);
        // Bytes that are not all in the buffer are never made up.
        if (!reader.Valid() || reader.Length() != block.length) return ErrDatabase;
        const uint32_t length = reader.Length();
        buffer.resize(std::max(buffer.size(), std::min<size_t>(kChunk, length)));
        while (reader.Done() < length) {
            size_t n = std::min<size_t>(kChunk, length - reader.Done());
            reader.Read(buffer.data(), n);
            if (int error = sink(buffer.data(), n)) return error;
        }
    }
    return 0;
}

bool CDBEntryManager::ReadFileContent(const FilePtr& file, const ContentSink& sink, bool readAhead)
{
    if (!file || file->IsFolder() || !IsLive(file)) {
        SetErrorCode(NotLiveError(file));
        return false;
    }
    int error = ops::ErrorOf([&] {
        if (ReadScope read(*this); read.Error())
            throw OpFailure{read.Error()};
        else if (!IsLive(file))
            throw OpFailure{NotLiveError(file)};
        else if (int e = StreamContent(file, sink, readAhead))
            throw OpFailure{e};
    });
    if (error) SetErrorCode(error);
    return error == 0;
}

bool CDBEntryManager::ReadFileData(FilePtr file, unsigned char* buffer, int& size)
{
    int capacity = size;
    if (!file || file->IsFolder() || !IsLive(file)) {
        SetErrorCode(NotLiveError(file));
        return false;
    }
    // Read on the file as it is, which no other program changes meanwhile.
    ReadScope read(*this);
    if (read.Error() || !IsLive(file)) {
        SetErrorCode(read.Error() ? read.Error() : NotLiveError(file));
        return false;
    }
    // A size beyond what `size` can say is given as -1.
    size = file->GetSize() > std::numeric_limits<int>::max() ? -1 : static_cast<int>(file->GetSize());
    if (file->GetSize() < 0) {
        SetErrorCode(ErrDatabase);
        return false;
    }
    if (file->GetSize() == 0) return true;
    if (!buffer || size < 0 || capacity < size) return false;
    int done = 0;
    int error = ops::ErrorOf([&] {
        if (int e = StreamContent(
                file,
                [&](const unsigned char* data, size_t n) {
                    std::memcpy(buffer + done, data, n);
                    done += static_cast<int>(n);
                    return 0;
                },
                false))
            throw OpFailure{e};
    });
    if (error) SetErrorCode(error);
    return error == 0;
}

}  // namespace zelbrin
