// Filling the file list with a folder of 10,000 entries, and the one-second
// refresh tick over 10,000 rows, in a real main window. Targets: the list
// filled in under 0.5 s, a tick under 20 ms.
//
// Select All and Invert Selection over a folder of 5,000 files, with every
// event the toolkit sends handled before the clock stops. Each prints
// `vs_limit`, its time over the 0.1 s a user accepts as instant, and
// `vs_per_row_recount`, its time over what recounting the status line after
// every row's selection event costs (one recount, measured here, times 5,000).
//
// A folder import of 10,000 files of 4 KiB through the window with its
// progress box shown, beside the same import through the store alone.
#include "app/WxText.h"
#include "app/ZBRMainFrame.h"
#include "crypto/Cryptor.h"
#include "safe/SafeFormat.h"
#include "safe/Transfer.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

using namespace zelbrin;

namespace {

constexpr int kEntries = 10000;
constexpr int kSelectionRows = 5000;
constexpr int kImportFiles = 10000;
constexpr double kInstantSeconds = 0.1;

// Gives the benchmark the manager's connection, to write rows in one go.
struct BulkManager : CDBEntryManager {
    CppSQLite3DB& Db() { return m_db; }
};

// A safe whose root holds `entries` entries: every 20th a folder, the rest files.
void BuildSafe(const std::string& path, const std::string& password, int entries)
{
    const auto* pw = reinterpret_cast<const unsigned char*>(password.data());
    BulkManager mgr;
    mgr.CreateDatabase(path, pw, int(password.size()));
    mgr.SetPassword(pw, int(password.size()));
    if (!mgr.OpenDatabase(path)) throw std::runtime_error("open failed");
    CryptoppAESCryptor cryptor;
    KeyFromPassword(cryptor, pw, int(password.size()));
    CppSQLite3Transaction transaction(mgr.Db());
    transaction.Begin();
    std::vector<unsigned char> name(kNameBufferSize);
    for (int i = 1; i <= entries; ++i) {
        char text[64];
        const bool folder = i % 20 == 0;
        std::snprintf(text, sizeof text, folder ? "folder %05d" : "document number %05d.txt", i);
        std::string bytes;
        for (const char* p = text; *p; ++p) bytes += {*p, '\0'};
        int n = 0;
        EncryptBuffer(cryptor, reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()), name.data(),
                      int(name.size()), n);
        if (folder)
            mgr.InsertFolderRow(i, 0, name.data(), n, 1173085620 + i);
        else
            mgr.InsertFileRows(i, 0, name.data(), n, 1173085620 + i, i * 37, nullptr, 0);
    }
    transaction.Commit();
    mgr.CloseDatabase();
}

struct Window {
    test::TempDir dir;
    ZBRMainFrame* frame = nullptr;
    int entries;
    explicit Window(int count) : entries(count)
    {
        const std::string path = dir / "big.zbn";
        BuildSafe(path, "bench", entries);
        wxArrayString args;
        args.Add("zelbrin");
        args.Add("-");
        args.Add("-");
        frame = new ZBRMainFrame(nullptr, "Zelbrin", wxSize(800, 600), args);
        frame->Show();
        if (!frame->OpenAndShowSafe(PathToWx(path), "bench")) throw std::runtime_error("cannot show the safe");
        wxTheApp->Yield(true);
    }
    ~Window() { frame->Destroy(); }
};

std::unique_ptr<Window> g_window;

Window& TheWindow(int entries = kEntries)
{
    if (g_window && g_window->entries != entries) g_window.reset();
    if (!g_window) g_window = std::make_unique<Window>(entries);
    return *g_window;
}

// Sends a menu command and handles what it leaves pending.
void RunCommand(ZBRMainFrame* frame, int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(event);
    wxTheApp->ProcessPendingEvents();
}

void ClearSelection(wxListCtrl* list)
{
    for (long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        list->SetItemState(row, 0, wxLIST_STATE_SELECTED);
    wxTheApp->ProcessPendingEvents();
}

// Seconds of one status-line recount over the list as it is.
double RecountSeconds(ZBRMainFrame* frame)
{
    constexpr int kRounds = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) frame->UpdateStatusText();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

void SetSelectionCounters(benchmark::State& state, double seconds, double recount)
{
    const double perCommand = seconds / double(state.iterations());
    state.counters["vs_limit"] = perCommand / kInstantSeconds;
    state.counters["vs_per_row_recount"] = perCommand / (recount * kSelectionRows);
}

void BM_FillList(benchmark::State& state)
{
    Window& w = TheWindow();
    EntryPtr root = w.frame->GetManager().GetRoot();
    for (auto _ : state) {
        w.frame->FillList(root);
        benchmark::DoNotOptimize(w.frame->GetList()->GetItemCount());
    }
    if (w.frame->GetList()->GetItemCount() != kEntries) state.SkipWithError("wrong row count");
}
BENCHMARK(BM_FillList)->Unit(benchmark::kMillisecond);

void BM_RefreshTick(benchmark::State& state)
{
    Window& w = TheWindow();
    w.frame->FillList(w.frame->GetManager().GetRoot());
    // Every other row selected: the status line sums the selected files.
    for (long row = 0; row < w.frame->GetList()->GetItemCount(); row += 2)
        w.frame->GetList()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxTimer timer(w.frame, ID_REFRESH_TIMER);
    for (auto _ : state) {
        wxTimerEvent tick(timer);
        w.frame->GetEventHandler()->ProcessEvent(tick);
    }
}
BENCHMARK(BM_RefreshTick)->Unit(benchmark::kMillisecond);

void BM_SelectAll5000(benchmark::State& state)
{
    Window& w = TheWindow(kSelectionRows);
    wxListCtrl* list = w.frame->GetList();
    const double recount = RecountSeconds(w.frame);
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ClearSelection(list);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        RunCommand(w.frame, ID_SELECT_ALL);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (list->GetSelectedItemCount() != kSelectionRows) state.SkipWithError("not every row selected");
    SetSelectionCounters(state, seconds, recount);
}
BENCHMARK(BM_SelectAll5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InvertSelection5000(benchmark::State& state)
{
    Window& w = TheWindow(kSelectionRows);
    wxListCtrl* list = w.frame->GetList();
    const double recount = RecountSeconds(w.frame);
    // Every third row selected; each inversion flips all 5,000.
    ClearSelection(list);
    for (long row = 0; row < list->GetItemCount(); row += 3)
        list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxTheApp->ProcessPendingEvents();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        RunCommand(w.frame, ID_INVERT_SELECTION);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    SetSelectionCounters(state, seconds, recount);
}
BENCHMARK(BM_InvertSelection5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A disk folder of kImportFiles files of 4 KiB in 50 folders. Renamed before
// each import, so each lands in a new folder of the safe.
struct ImportSource {
    test::TempDir dir;
    std::string path;
    int round = 0;
    ImportSource()
    {
        path = dir / "batch-0";
        std::string content(4096, '\0');
        uint64_t seed = 88172645463325252ull;
        for (int f = 0; f < kImportFiles; ++f) {
            const std::string folder = path + "/folder " + std::to_string(f % 50);
            std::filesystem::create_directories(folder);
            for (char& c : content) {
                seed ^= seed << 13;
                seed ^= seed >> 7;
                seed ^= seed << 17;
                c = static_cast<char>(seed);
            }
            std::FILE* out = std::fopen((folder + "/file " + std::to_string(f) + ".bin").c_str(), "wb");
            if (!out || std::fwrite(content.data(), 1, content.size(), out) != content.size() || std::fclose(out) != 0)
                throw std::runtime_error("cannot write the source files");
        }
    }
    const std::string& Next()
    {
        const std::string next = dir / ("batch-" + std::to_string(++round));
        std::filesystem::rename(path, next);
        path = next;
        return path;
    }
};

// A folder import of 10,000 files of 4 KiB through the window, its progress
// box shown from the start, beside the same import through the store alone
// (what the command line does) in the same run: `vs_store` is the window's
// time over the store's.
void BM_ImportFolder10000(benchmark::State& state)
{
    ImportSource source;
    Window& w = TheWindow(0);
    w.frame->SetProgressDelay(0);
    test::TempDir storeDir;
    const std::string storeSafe = storeDir / "store.zbn";
    BuildSafe(storeSafe, "bench", 0);
    CDBEntryManager store;
    store.SetPassword(reinterpret_cast<const unsigned char*>("bench"), 5);
    if (!store.OpenDatabase(storeSafe)) {
        state.SkipWithError("cannot open the store's safe");
        return;
    }
    double windowSeconds = 0, storeSeconds = 0;
    for (auto _ : state) {
        const wxString path = PathToWx(source.Next());
        auto start = std::chrono::steady_clock::now();
        const bool ok = w.frame->ImportPathsInto(w.frame->GetManager().GetRoot(), wxArrayString(1, &path),
                                                 "Import Folder");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        windowSeconds += seconds;
        state.SetIterationTime(seconds);
        if (!ok) {
            state.SkipWithError("the window's import stored nothing");
            return;
        }
        start = std::chrono::steady_clock::now();
        TransferResult result = ImportPaths(store, store.GetRoot(), {source.Next()}, TransferOptions{});
        storeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result.Ok() || result.filesDone != kImportFiles) {
            state.SkipWithError("the store's import did not store every file");
            return;
        }
    }
    state.counters["files_per_s"] = double(kImportFiles) * double(state.iterations()) / windowSeconds;
    state.counters["vs_store"] = windowSeconds / storeSeconds;
}
BENCHMARK(BM_ImportFolder10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "cannot start the toolkit (is there a display?)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_window.reset();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
