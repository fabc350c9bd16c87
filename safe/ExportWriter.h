// Small files of a folder export created and written on a second thread,
// while the caller reads and decrypts the next ones.
#pragma once
#include "safe/Entry.h"
#include "util/PosixFile.h"

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelbrin {

// Each file goes in as a new file: created exclusively, and removed again
// when its write or close fails, so nothing the user had is touched and
// nothing partial stays. A file whose name turns out taken comes back
// unwritten, for the caller to settle as it settles any taken name. Add
// waits while 8 MiB or 512 files are waiting. The destructor drops the files
// not begun (they are never created), lets the one being written end, and
// wipes every content; it never throws.
class ExportWriter {
public:
    enum class Outcome { Waiting, Written, Taken, Failed };
    struct File {
        std::shared_ptr<const UniqueFd> folder;  // the open folder it goes in
        std::string leaf;                        // its name there
        std::string shownPath;                   // for the caller's reports
        EntryPtr entry;                          // likewise
        mode_t mode = 0;
        std::vector<unsigned char> content;  // wiped once written
        Outcome outcome = Outcome::Waiting;
    };

    ExportWriter();
    ~ExportWriter();
    ExportWriter(const ExportWriter&) = delete;
    ExportWriter& operator=(const ExportWriter&) = delete;

    // Queues a file, in the order files are to be created.
    void Add(File file);
    // Moves the files done since the last call to `done`, in the order they
    // were added; with `all`, first waits until every queued file is done.
    void Collect(std::vector<File>& done, bool all);
    // The files not begun are dropped and never created (a stop).
    void DropWaiting();

private:
    void Run();

    std::deque<File> m_files;  // the front is the oldest not collected
    size_t m_begun = 0;        // files before this index are written or being written
    size_t m_done = 0;         // files before this index are done
    size_t m_heldBytes = 0;
    bool m_callerWaits = false;
    bool m_writerWaits = false;
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
};

}  // namespace zelbrin
