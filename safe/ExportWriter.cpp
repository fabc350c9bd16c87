/*
 * Writes queued files on one worker thread, in the order they were added. Add appends to the
 * deque, Run claims the file at m_begun and writes it without the lock, and Collect takes finished
 * files off the front, so m_done <= m_begun <= m_files.size() holds throughout. One mutex guards
 * this state, and one condition variable wakes both sides. A single flag stands for a waiting
 * caller, so the calls belong on one thread.
 */
#include "safe/ExportWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace zelbrin {

namespace {

constexpr size_t kHeldBytes = 8 << 20;
constexpr size_t kHeldFiles = 512;

void Wipe(std::vector<unsigned char>& bytes)
{
    std::fill(bytes.begin(), bytes.end(), static_cast<unsigned char>(0));
    bytes.clear();
}

ExportWriter::Outcome WriteNewFile(const ExportWriter::File& file)
{
    const int dirFd = file.folder->Get();
    UniqueFd fd(::openat(dirFd, file.leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file.mode));
    if (!fd.IsOpen()) return errno == EEXIST ? ExportWriter::Outcome::Taken : ExportWriter::Outcome::Failed;
    bool ok = file.content.empty() || WriteFull(fd.Get(), file.content.data(), file.content.size());
    // Close stands first so that it runs even after a failed write.
    ok = fd.Close() && ok;
    if (ok) return ExportWriter::Outcome::Written;
    ::unlinkat(dirFd, file.leaf.c_str(), 0);
    return ExportWriter::Outcome::Failed;
}

}  // namespace

ExportWriter::ExportWriter() { m_thread = std::thread(&ExportWriter::Run, this); }

ExportWriter::~ExportWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    // The worker may still be reading a content, so wiping waits for the join.
    if (m_thread.joinable()) m_thread.join();
    for (File& file : m_files) Wipe(file.content);
}

void ExportWriter::Add(File file)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_callerWaits = true;
    // The new file's size is not counted: with 7 MiB held, a 3 MiB file still goes in.
    m_changed.wait(lock, [&] { return m_files.size() - m_done < kHeldFiles && m_heldBytes < kHeldBytes; });
    m_callerWaits = false;
    m_heldBytes += file.content.size();
    file.outcome = Outcome::Waiting;
    m_files.push_back(std::move(file));
    // A writer that is not waiting checks the queue under the lock before it sleeps, so it needs
    // no wake-up.
    if (!m_writerWaits) return;
    lock.unlock();
    m_changed.notify_all();
}

void ExportWriter::Collect(std::vector<File>& done, bool all)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (all) {
        m_callerWaits = true;
        m_changed.wait(lock, [&] { return m_done == m_files.size(); });
        m_callerWaits = false;
    }
    // Each removal at the front shifts the indexes, so both counts drop with it.
    for (; m_done > 0; --m_done, --m_begun) {
        done.push_back(std::move(m_files.front()));
        m_files.pop_front();
    }
}

void ExportWriter::DropWaiting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    while (m_files.size() > m_begun) {
        m_heldBytes -= m_files.back().content.size();
        Wipe(m_files.back().content);
        m_files.pop_back();
    }
}

void ExportWriter::Run()
{
    for (;;) {
        File* file = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_writerWaits = true;
            m_changed.wait(lock, [&] { return m_stop || m_begun < m_files.size(); });
            m_writerWaits = false;
            // Tested before a file is claimed, so a stop leaves the rest of the queue uncreated.
            if (m_stop) return;
            // The deque only grows at the back and shrinks at the front past
            // done files, so this one stays where it is while it is written.
            file = &m_files[m_begun++];
        }
        const Outcome outcome = WriteNewFile(*file);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The size must be taken off before Wipe, which empties the vector.
            m_heldBytes -= file->content.size();
            Wipe(file->content);
            file->outcome = outcome;
            ++m_done;
            if (!m_callerWaits) continue;
        }
        m_changed.notify_all();
    }
}

}  // namespace zelbrin
