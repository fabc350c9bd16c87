#include "safe/ReadAhead.h"

#include "safe/StoredBuffer.h"
#include "util/PathUtil.h"
#include "util/PosixFile.h"

#include <fcntl.h>

#include <algorithm>
#include <utility>

namespace zelbrin {

namespace {

void Wipe(std::vector<unsigned char>& bytes) { std::fill(bytes.begin(), bytes.end(), static_cast<unsigned char>(0)); }

}  // namespace

// ---------------------------------------------------------------- chunk ring

ChunkRing::~ChunkRing()
{
    Stop();
    if (m_producer.joinable()) m_producer.join();
    for (Slot& slot : m_slots) Wipe(slot.bytes);
}

ChunkRing::Slot* ChunkRing::Fill()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_stop || m_filled - m_consumed < kSlots; });
    if (m_stop) return nullptr;
    Slot& slot = m_slots[m_filled % kSlots];
    slot.plainBytes = 0;
    slot.failed = false;
    slot.thrown = nullptr;
    return &slot;
}

void ChunkRing::Filled()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_filled;
    }
    m_changed.notify_all();
}

void ChunkRing::Finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
    }
    m_changed.notify_all();
}

ChunkRing::Slot* ChunkRing::Next()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_holding) {
        m_holding = false;
        ++m_consumed;
        m_changed.notify_all();
    }
    m_changed.wait(lock, [&] { return m_filled > m_consumed || m_finished; });
    if (m_filled == m_consumed) return nullptr;
    m_holding = true;
    return &m_slots[m_consumed % kSlots];
}

void ChunkRing::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
}

// ---------------------------------------------------------------- import of a big file

EncryptingReadAhead::EncryptingReadAhead(int fd, const CryptoppAESCryptor& cryptor, std::vector<int64_t> blockLengths,
                                         size_t chunkBytes)
{
    m_ring.Start(
        std::thread(&EncryptingReadAhead::Produce, this, fd, std::cref(cryptor), std::move(blockLengths), chunkBytes));
}

bool EncryptingReadAhead::Next(Chunk& chunk)
{
    const ChunkRing::Slot* slot = m_ring.Next();
    if (!slot || slot->failed) return false;
    chunk.encrypted = slot->bytes.data();
    chunk.plainBytes = slot->plainBytes;
    return true;
}

void EncryptingReadAhead::Produce(int fd, const CryptoppAESCryptor& cryptor, std::vector<int64_t> blockLengths,
                                  size_t chunkBytes)
{
    std::vector<unsigned char> plain(chunkBytes);
    bool going = true;  // false once stopped or the file failed
    for (size_t block = 0; going && block < blockLengths.size(); ++block) {
        for (int64_t done = 0; going && done < blockLengths[block];) {
            const size_t n = static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(chunkBytes), blockLengths[block] - done));
            ChunkRing::Slot* slot = m_ring.Fill();
            if (!slot) {
                going = false;
                break;
            }
            slot->failed = ReadFull(fd, plain.data(), n) != static_cast<int64_t>(n);
            if (!slot->failed) {
                slot->bytes.resize((n + kAesBlock - 1) / kAesBlock * kAesBlock);
                EncryptBlocks(cryptor, plain.data(), n, slot->bytes.data());
                slot->plainBytes = n;
            }
            going = !slot->failed;
            m_ring.Filled();
            done += static_cast<int64_t>(n);
        }
    }
    Wipe(plain);
    m_ring.Finish();
}

// ---------------------------------------------------------------- export of stored content

DecryptingReadAhead::DecryptingReadAhead(CppSQLite3DB& db, const CryptoppAESCryptor& cryptor,
                                         std::vector<StoredBlock> blocks, size_t chunkBytes)
{
    m_ring.Start(std::thread(&DecryptingReadAhead::Produce, this, std::ref(db), std::cref(cryptor), std::move(blocks),
                             chunkBytes));
}

bool DecryptingReadAhead::Next(Chunk& chunk)
{
    const ChunkRing::Slot* slot = m_ring.Next();
    if (!slot) return false;
    if (slot->thrown) std::rethrow_exception(slot->thrown);
    if (slot->failed) {
        m_damaged = true;
        return false;
    }
    chunk.plain = slot->bytes.data();
    chunk.bytes = slot->plainBytes;
    return true;
}

void DecryptingReadAhead::Produce(CppSQLite3DB& db, const CryptoppAESCryptor& cryptor, std::vector<StoredBlock> blocks,
                                  size_t chunkBytes)
{
    // A slot that ends the run: a damaged block or a failure to pass on.
    auto end = [&](std::exception_ptr thrown) {
        if (ChunkRing::Slot* slot = m_ring.Fill()) {
            slot->failed = true;
            slot->thrown = thrown;
            m_ring.Filled();
        }
    };
    try {
        bool going = true;  // false once stopped or a block is damaged
        for (size_t i = 0; going && i < blocks.size(); ++i) {
            CppSQLite3Blob blob(db, "data_tbl", "data", blocks[i].rowId, false);
            BufferReader reader(blob, cryptor);
            // Bytes that are not all in the buffer are never made up.
            if (!reader.Valid() || reader.Length() != blocks[i].length) {
                end(nullptr);
                break;
            }
            while (going && reader.Done() < reader.Length()) {
                const size_t n = std::min<size_t>(chunkBytes, reader.Length() - reader.Done());
                ChunkRing::Slot* slot = m_ring.Fill();
                going = slot != nullptr;
                if (!going) break;
                slot->bytes.resize(std::max(slot->bytes.size(), n));
                reader.Read(slot->bytes.data(), n);
                slot->plainBytes = n;
                m_ring.Filled();
            }
        }
    } catch (...) {
        end(std::current_exception());
    }
    m_ring.Finish();
}

// ---------------------------------------------------------------- small files

namespace {

constexpr int64_t kHeldBytes = 8 << 20;  // content read but not taken yet
constexpr size_t kHeldFiles = 512;
// What the taker takes over at once.
constexpr size_t kTakenFiles = 64;
constexpr int64_t kTakenBytes = 1 << 20;

// Opens the file of `item` as an import opens it, its status in `st`. One
// listed as a regular file is opened in its folder, not following a link,
// and without a look at its status first: the listing was that look.
// Anything but a regular file is closed again unread. (A name swapped for a
// device after the listing is opened once, as it could be after a stat.)
UniqueFd OpenListed(const std::string& path, const UniqueFd* folder, const std::string& name, struct stat& st)
{
    if (!folder) return OpenRegularForReading(path, &st);
    UniqueFd fd(::openat(folder->Get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (fd.IsOpen() && (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.Close();
    return fd;
}

// Reads the regular file `path` whole when it holds at most `maxBytes`.
// One read asks for a byte more than the size: it normally ends the file
// and shows it did not grow in the same call.
bool ReadSmallFile(const std::string& path, const UniqueFd* folder, const std::string& name, int64_t maxBytes,
                   FileReadAhead::File& file)
{
    UniqueFd fd = OpenListed(path, folder, name, file.st);
    if (!fd.IsOpen() || file.st.st_size > maxBytes) return false;
    const auto size = static_cast<size_t>(file.st.st_size);
    file.content.resize(size + 1);
    ssize_t got = ReadSome(fd.Get(), file.content.data(), size + 1);
    unsigned char extra = 0;
    bool whole = got == static_cast<ssize_t>(size);
    if (got >= 0 && got < static_cast<ssize_t>(size))  // a short read: the rest, then the end
        whole = ReadFull(fd.Get(), file.content.data() + got, size - static_cast<size_t>(got)) ==
                    static_cast<int64_t>(size) - got &&
                ReadFull(fd.Get(), &extra, 1) == 0;
    if (!whole) {
        Wipe(file.content);
        file.content.clear();
        return false;
    }
    file.content.resize(size);
    return true;
}

}  // namespace

FileReadAhead::FileReadAhead(int64_t maxFileBytes) : m_maxFileBytes(maxFileBytes)
{
    m_thread = std::thread(&FileReadAhead::Produce, this);
}

FileReadAhead::~FileReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
    DropReady();
    for (Item& item : m_items) Wipe(item.file.content);
}

void FileReadAhead::Add(const std::string& folder, const std::vector<Listed>& files)
{
    if (files.empty()) return;
    // The folder is opened as its files' paths would reach it.
    auto fd = std::make_shared<const UniqueFd>(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd->IsOpen()) fd.reset();
    std::vector<Item> items(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        JoinPath(folder, files[i].name, items[i].path);
        if (!fd || !files[i].regular) continue;
        items[i].folder = fd;
        items[i].name = files[i].name;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Item& item : items) m_items.push_back(std::move(item));
        if (!m_readerWaits) return;
    }
    m_changed.notify_all();
}

bool FileReadAhead::TakeReady(const std::string& path, File& file)
{
    while (m_ready.front().path != path) {
        Wipe(m_ready.front().file.content);
        m_ready.pop_front();
    }
    Item& front = m_ready.front();
    const bool read = front.state == State::Read;
    if (read) file = std::move(front.file);
    Wipe(front.file.content);
    m_ready.pop_front();
    return read;
}

void FileReadAhead::DropReady()
{
    for (Item& item : m_ready) Wipe(item.file.content);
    m_ready.clear();
}

bool FileReadAhead::Take(const std::string& path, File& file)
{
    auto isPath = [&](const Item& item) { return item.path == path; };
    if (std::any_of(m_ready.begin(), m_ready.end(), isPath)) return TakeReady(path, file);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (std::none_of(m_items.begin(), m_items.end(), isPath)) return false;
    DropReady();  // every one passed over
    for (;;) {
        Item& front = m_items.front();
        const bool waiting = front.state == State::Queued || front.state == State::Reading;
        if (front.path != path && front.state != State::Reading) {
            DropFront();  // passed over by the import
            continue;
        }
        // The next file to read is this one: the second thread reads it
        // now, as fast as this one would.
        if (waiting) {
            m_takerWaits = true;
            m_changed.wait(lock);
            m_takerWaits = false;
            continue;
        }
        // This file and the ones read after it, up to a bound, are taken
        // over at once.
        int64_t bytes = 0;
        do {
            Item& item = m_items.front();
            bytes += static_cast<int64_t>(item.file.content.size());
            m_heldBytes -= static_cast<int64_t>(item.file.content.size());
            --m_reading;
            m_ready.push_back(std::move(item));
            m_items.pop_front();
        } while (!m_items.empty() && m_ready.size() < kTakenFiles && bytes < kTakenBytes &&
                 (m_items.front().state == State::Read || m_items.front().state == State::NotRead));
        const bool wake = m_readerWaits && ReaderMayGoOn();
        lock.unlock();
        if (wake) m_changed.notify_all();
        return TakeReady(path, file);
    }
}

// Called with the lock held.
void FileReadAhead::DropFront()
{
    Item& front = m_items.front();
    if (front.state != State::Queued) --m_reading;
    m_heldBytes -= static_cast<int64_t>(front.file.content.size());
    Wipe(front.file.content);
    m_items.pop_front();
    if (m_readerWaits && ReaderMayGoOn()) m_changed.notify_all();
}

// Called with the lock held.
bool FileReadAhead::ReaderMayGoOn() const
{
    return m_reading < m_items.size() && m_reading < kHeldFiles && m_heldBytes < kHeldBytes;
}

void FileReadAhead::Produce()
{
    // Each turn hands over the file just read and takes the next one under
    // one lock.
    Item* done = nullptr;
    File file;
    bool read = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (done) {
            m_heldBytes += static_cast<int64_t>(file.content.size());
            done->file = std::move(file);
            done->state = read ? State::Read : State::NotRead;
            // The taker only ever waits for the front.
            if (m_takerWaits && done == &m_items.front()) {
                lock.unlock();
                m_changed.notify_all();
                lock.lock();
            }
            done = nullptr;
        }
        m_readerWaits = true;
        m_changed.wait(lock, [&] { return m_stop || ReaderMayGoOn(); });
        m_readerWaits = false;
        if (m_stop) return;
        done = &m_items[m_reading++];
        done->state = State::Reading;
        // The item stays where it is while read: Take waits for it and
        // Add only appends.
        const Item& item = *done;
        lock.unlock();
        file = File{};
        read = ReadSmallFile(item.path, item.folder.get(), item.name, m_maxFileBytes, file);
        lock.lock();
    }
}

}  // namespace zelbrin
