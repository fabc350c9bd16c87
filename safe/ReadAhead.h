// Reading on a second thread, ahead of the caller: import sources ahead of
// the engine storing them, and stored content ahead of an export writing it
// out. Reading (and for big files the cipher) then runs beside the writes
// instead of between them.
#pragma once
#include "crypto/Cryptor.h"
#include "db/CppSQLite3.h"
#include "safe/StoredBuffer.h"
#include "util/PosixFile.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelbrin {

// A few chunk buffers handed in order from a second thread (the producer)
// to the caller, who holds at most one at a time. The destructor stops and
// joins the producer, then wipes them.
class ChunkRing {
public:
    struct Slot {
        std::vector<unsigned char> bytes;
        size_t plainBytes = 0;
        bool failed = false;        // nothing follows
        std::exception_ptr thrown;  // likewise; the caller rethrows it
    };
    ChunkRing() = default;
    ~ChunkRing();
    ChunkRing(const ChunkRing&) = delete;
    ChunkRing& operator=(const ChunkRing&) = delete;

    // Producer: the next slot to fill, once there is room; nullptr once
    // stopped. The slot is the producer's until Filled().
    Slot* Fill();
    void Filled();
    // Producer: nothing more comes.
    void Finish();
    // Caller: gives back the slot it held and waits for the next, in order;
    // nullptr once every slot was given.
    Slot* Next();
    // Caller: the producer's next Fill() returns nullptr.
    void Stop();
    // The producer's thread, joined by the destructor.
    void Start(std::thread producer) { m_producer = std::move(producer); }

private:
    static constexpr size_t kSlots = 3;
    Slot m_slots[kSlots];
    size_t m_filled = 0;     // slots produced so far (count, not index)
    size_t m_consumed = 0;   // slots handed out and given back
    bool m_holding = false;  // the caller holds slot m_consumed
    bool m_stop = false;
    bool m_finished = false;  // the producer has nothing more to give
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_producer;
};

// Reads the content of `fd` for the stored blocks of `blockLengths`, in
// chunks of at most `chunkBytes` that restart at every block, and encrypts
// each chunk as BufferWriter::Write would. The cipher is used only by the
// second thread while this object lives. The destructor stops the thread
// and wipes the plaintext it held; it never throws.
class EncryptingReadAhead {
public:
    EncryptingReadAhead(int fd, const CryptoppAESCryptor& cryptor, std::vector<int64_t> blockLengths,
                        size_t chunkBytes);
    EncryptingReadAhead(const EncryptingReadAhead&) = delete;
    EncryptingReadAhead& operator=(const EncryptingReadAhead&) = delete;

    struct Chunk {
        const unsigned char* encrypted = nullptr;  // whole AES blocks
        size_t plainBytes = 0;
    };
    // Waits for the next chunk, in order; false when the file could not be
    // read in full (it ended early or failed) or every chunk was given. The chunk stays valid until
    // the next call.
    bool Next(Chunk& chunk);

private:
    void Produce(int fd, const CryptoppAESCryptor& cryptor, std::vector<int64_t> blockLengths, size_t chunkBytes);

    ChunkRing m_ring;  // last: its thread ends before the rest goes
};

// Reads the stored buffers of `blocks` in order and decrypts them, in
// chunks of at most `chunkBytes` (a multiple of the AES block) that restart
// at every block. The connection and the cipher are used by the second
// thread only while this object lives. The destructor stops the thread and
// wipes the plaintext it held; it never throws.
class DecryptingReadAhead {
public:
    DecryptingReadAhead(CppSQLite3DB& db, const CryptoppAESCryptor& cryptor, std::vector<StoredBlock> blocks,
                        size_t chunkBytes);
    DecryptingReadAhead(const DecryptingReadAhead&) = delete;
    DecryptingReadAhead& operator=(const DecryptingReadAhead&) = delete;

    struct Chunk {
        const unsigned char* plain = nullptr;
        size_t bytes = 0;
    };
    // Waits for the next chunk, in order; false once every chunk was given
    // or a block is not a buffer of the length its row states (Damaged()).
    // A database failure on the second thread is rethrown here. The chunk
    // stays valid until the next call.
    bool Next(Chunk& chunk);
    bool Damaged() const { return m_damaged; }

private:
    void Produce(CppSQLite3DB& db, const CryptoppAESCryptor& cryptor, std::vector<StoredBlock> blocks,
                 size_t chunkBytes);

    bool m_damaged = false;
    ChunkRing m_ring;  // last: its thread ends before the rest goes
};

// Small files of a folder import read whole on a second thread, in the
// order the import takes them, at most a few MiB ahead. The destructor stops
// the thread and wipes every content not taken; it never throws.
class FileReadAhead {
public:
    explicit FileReadAhead(int64_t maxFileBytes);
    ~FileReadAhead();
    FileReadAhead(const FileReadAhead&) = delete;
    FileReadAhead& operator=(const FileReadAhead&) = delete;

    // A file as a folder's listing gave it.
    struct Listed {
        std::string name;
        bool regular = false;  // listed as a regular file (not a link)
    };
    // Queues files of `folder` to read, in the order they will be taken;
    // each is taken by its path in `folder` (JoinPath). A file listed as
    // regular is opened in the folder without another look at its path.
    void Add(const std::string& folder, const std::vector<Listed>& files);

    struct File {
        struct stat st {};
        std::vector<unsigned char> content;  // the caller wipes it
    };
    // The file at `path` as read ahead (waiting for it when it is next): a
    // regular file of at most maxFileBytes, opened as an import opens it,
    // read whole, neither ended early nor grew. False when it was not read
    // so or not queued; the caller then opens it itself and meets whatever
    // was unusual on its own. Files queued before `path` are dropped, unless
    // `path` is not queued at all.
    bool Take(const std::string& path, File& file);

private:
    enum class State { Queued, Reading, Read, NotRead };
    struct Item {
        std::string path;
        std::shared_ptr<const UniqueFd> folder;  // none: opened by path
        std::string name;                        // in `folder`, listed as regular
        State state = State::Queued;
        File file;
    };
    void Produce();
    void DropFront();
    bool ReaderMayGoOn() const;
    bool TakeReady(const std::string& path, File& file);
    void DropReady();

    const int64_t m_maxFileBytes;
    // Files read and taken over by the taker in one go, so it does not lock
    // for each; they come before every item of m_items. Only the taker
    // touches them.
    std::deque<Item> m_ready;
    std::deque<Item> m_items;  // the front is the next to be taken
    size_t m_reading = 0;      // items before this index are no longer queued
    int64_t m_heldBytes = 0;
    // Who sleeps on m_changed: a wake-up is a system call, made only then.
    bool m_takerWaits = false;
    bool m_readerWaits = false;
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
};

}  // namespace zelbrin
