// The results page with a million found files: the load (grouping by type, the tree, the first
// type listed), a switch between two types, checking every listed file, a sort by size and by
// name, and the peak memory of the process. Offscreen; nothing here asserts a time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QHeaderView>
#include <QTreeWidget>
#include <cstring>
#include <memory>
#include <random>

#include "app/views/Controls.h"
#include "app/views/FileListUI.h"
#include "app/views/FileTreeUI.h"
#include "app/windows/MainWnd.h"
#include "app/windows/MainWndResults.h"
#include "app/windows/SearchProcessWnd.h"
#include "ui/Skin.h"

using namespace keldrin;

namespace {

constexpr size_t kEntries = 1000000;

// A card's worth of camera files: mostly photos, some clips and documents, a few odd types.
const std::vector<ScanEntry>& Entries() {
    // Built once on the first call and kept for the process. The fixed seed 7 gives the same
    // million entries on every run, so figures compare across runs.
    static const std::vector<ScanEntry> entries = [] {
        std::vector<ScanEntry> v(kEntries);
        std::mt19937 random(7);
        // Three of the ten slots are "jpg", so about 30% of the entries pick it; "JPG" and "jpeg"
        // are separate spellings with a slot each.
        const char* kinds[] = {"jpg", "jpg", "jpg", "JPG", "jpeg",
                               "png", "mp4", "mov", "doc", "pdf"};
        for (size_t i = 0; i < v.size(); ++i) {
            ScanEntry& e = v[i];
            e.sourceId = 1;
            e.origin = kOriginFastFat;
            e.id = uint32_t(i + 1);
            // random() % 10 != 0 holds for about nine entries in ten, so roughly 10% are marked as
            // failing the content check.
            e.contentOk = random() % 10 != 0;
            // Sizes run from 0 to just under 8 MiB (8u << 20 = 8 388 608 bytes).
            e.size = random() % (8u << 20);
            e.modified = 130000000000000000ull + uint64_t(random()) * 10000000ull;
            e.created = e.modified;
            // Every 97th index, starting at 0, gets "x3": 10 310 entries in all. random() is not
            // drawn for the kind on those indices, which shifts the rest of the sequence.
            const char* kind = i % 97 == 0 ? "x3" : kinds[random() % 10];
            // The number is drawn from 0 to 9 999 999 and padded to seven digits, so names can
            // repeat. snprintf cuts the name to the field's size.
            std::snprintf(e.name, sizeof e.name, "IMG_%07u.%s", unsigned(random() % 10000000),
                          kind);
        }
        return v;
    }();
    return entries;
}

// Reads the second field of /proc/self/statm (resident pages) and multiplies it by the page size.
// It returns 0 if the file cannot be opened or the two fields cannot be read.
double ResidentMiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// The peak covers the whole process, so it includes whatever the benchmarks run before it used.
long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Page {
    CMainWnd window;
    // The window is created, shown and its events run before any load, so the timed work is only
    // the page's handling of the results.
    Page() {
        window.Create();
        window.show();
        QCoreApplication::processEvents();
    }
    void Load() {
        CSearchDoneEvent done(Entries(), 0);
        QCoreApplication::sendEvent(&window, &done);
    }
    CFileListUI* List() { return window.Find<CFileListUI>("FileList"); }
    CFileTreeUI* Tree() { return window.Find<CFileTreeUI>("TypeTree"); }
};

// Made and loaded on the first call and never freed. Resident, TypeSwitch, CheckAll and Sort share
// it, so each one sees the selection, checks and order the earlier ones left.
Page& SharedPage() {
    static Page* page = [] {
        auto* p = new Page;
        p->Load();
        return p;
    }();
    return *page;
}

void BM_Load(benchmark::State& state) {
    // A page of its own, so the three loads are not mixed with the shared page's state.
    Page page;
    for (auto _ : state) {
        // The copy stands for the hand-over from the loading worker; only the page's work counts.
        state.PauseTiming();
        auto* done = new CSearchDoneEvent(Entries(), 0);
        state.ResumeTiming();
        QCoreApplication::sendEvent(&page.window, done);
        QCoreApplication::processEvents();
        state.PauseTiming();
        delete done;
        state.ResumeTiming();
    }
    state.counters["rows"] = page.List()->Model()->Rows();
    state.counters["peak_MiB"] = double(PeakKiB()) / 1024.0;
}

// What the loaded page holds beyond the bench's own copy of the entries: the records themselves
// (346 bytes each) and the page's indices.
void BM_Resident(benchmark::State& state) {
    // Built before the "before" reading, so the bench's copy of the entries is not counted in
    // page_MiB. This holds only while BM_Resident is the first to call SharedPage, as the
    // registration order makes it.
    Entries();
    const double before = ResidentMiB();
    Page& page = SharedPage();
    const double after = ResidentMiB();
    for (auto _ : state) benchmark::DoNotOptimize(page.List()->Model()->Rows());
    state.counters["page_MiB"] = after - before;
    state.counters["records_MiB"] = double(kEntries * sizeof(ScanEntry)) / 1048576.0;
}

void BM_TypeSwitch(benchmark::State& state) {
    Page& page = SharedPage();
    QTreeWidgetItem* jpg = page.window.Results().NodeOfExtension("jpg");
    QTreeWidgetItem* png = page.window.Results().NodeOfExtension("png");
    bool flip = false;
    for (auto _ : state) {
        page.Tree()->setCurrentItem(flip ? png : jpg);
        flip = !flip;
        QCoreApplication::processEvents();
    }
    // Takes the count from the node's label. For example "jpg (300123)" gives "300123)" after the
    // '(', and chopping the last character leaves 300123.
    state.counters["jpg_rows"] = double(jpg->text(0).section('(', 1).chopped(1).toLongLong());
}

void BM_CheckAll(benchmark::State& state) {
    Page& page = SharedPage();
    page.Tree()->setCurrentItem(page.window.Results().NodeOfExtension("jpg"));
    auto* box = page.window.Find<QAbstractButton>("ChkAllListSel");
    for (auto _ : state) {
        // Each click flips the box. With an odd number of iterations the list is left all checked
        // for the benchmarks that follow.
        box->click();  // all on, then all off
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = page.List()->Model()->Rows();
}

void BM_Sort(benchmark::State& state) {
    Page& page = SharedPage();
    page.Tree()->setCurrentItem(page.window.Results().NodeOfExtension("jpg"));
    QHeaderView* header = page.List()->header();
    const int column = int(state.range(0));
    for (auto _ : state) {
        // Emitting the header's signal stands in for a user's click. processEvents then runs any
        // work the click queued.
        emit header->sectionClicked(column);
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = page.List()->Model()->Rows();
    state.counters["peak_MiB"] = double(PeakKiB()) / 1024.0;
}

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Resident)->Iterations(1);
BENCHMARK(BM_TypeSwitch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sort)
    ->Arg(CFileListModel::kSize)
    ->Arg(CFileListModel::kName)
    ->Arg(CFileListModel::kModified)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Uses the offscreen platform unless the caller chose one, so the bench runs without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::ApplySkin(app);
    RegisterViewControls();
    // QApplication has already taken its own options out of argc and argv, so only the remaining
    // arguments reach the benchmark library.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
