#include "app/windows/SearchProcessWnd.h"

#include <QFileInfo>
#include <QLabel>
#include <new>

#include "app/FormatText.h"
#include "platform/Errors.h"

namespace keldrin {

CSearchProcessWnd::CSearchProcessWnd() {
    SetSkinFile("SearchProcessWnd.xml");
}

CSearchProcessWnd::~CSearchProcessWnd() {
    // The worker reports to this object: stop and join it while the object is whole.
    StopWorker();
}

QString CSearchProcessWnd::ConvertPattern(const QString& pattern) {
    static const QString kEscaped = ".^$+?{}[]";
    QString out;
    out.reserve(pattern.size() * 2);
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == '*') {
            if (i == 0 || pattern[i - 1] != '\\') out += '.';
        } else if (kEscaped.contains(c)) {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

void CSearchProcessWnd::OnInitialise() {
    ResetFlags();
    // The stage line takes the width the window gives it; a long image name never widens it.
    if (auto* stage = Find<QLabel>("stage"))
        stage->setSizePolicy(QSizePolicy::Ignored, stage->sizePolicy().verticalPolicy());
}

void CSearchProcessWnd::OnWindowInit() {
    messages_ = CLanguageManager::Instance().Section("Messages");
    ApplyLanguageSection("SearchProcessWnd");
    StartWorker([this] { RunWorker(); });
}

QString CSearchProcessWnd::StageText(const ScanTarget& target) const {
    if (!target.IsImage())  // Linux volumes have no letter: the numbered text
        return FormatText(Msg("MSG1202"), {unsigned(target.volume->letter)});
    const QString name = QFileInfo(QString::fromStdString(target.imagePath.string())).fileName();
    return FormatText(Msg("MSG1203"), {name});
}

void CSearchProcessWnd::RunWorker() {
    if (targets_.empty()) {
        FinishWorker(kResultDone, 0);
        return;
    }
    const std::string filter = pattern_.toStdString();
    std::vector<ScanEntry> entries;
    int32_t error = 0;
    for (ScanTarget* target : targets_) {
        if (cancel_) break;
        if (!target || !target->engine) {
            FinishWorker(kResultDone, 0);
            return;
        }
        const QString stage = StageText(*target);
        PostUpdate(0, [this, stage] { ShowElidedText("stage", stage); });
        IFileRecoveryParse& engine = *target->engine;
        engine.SetStoreCallback(&CSearchProcessWnd::StoreCallback, this);
        const size_t first = entries.size();
        try {
            engine.SearchEntries(filter, entries);
        } catch (const std::bad_alloc&) {
            // What was read stays (a failed append leaves the vector as it was); nothing more
            // is read, as the next target would need memory too.
            error = kErrorNotEnoughMemory;
        } catch (...) {
            // One target is the unit of work: its fault skips it, the others still load.
        }
        engine.SetStoreCallback(nullptr, nullptr);
        // A continued scan's records keep the number the medium had in the run that scanned
        // it (images are numbered in load order); what this target's engine found must lead
        // back to this engine for preview and recovery.
        for (size_t i = first; i < entries.size(); ++i) entries[i].sourceId = target->SourceId();
        if (cancel_ || error != 0) break;
    }
    // A cancelled load still hands over what it read.
    if (QObject* owner = Owner())
        QCoreApplication::postEvent(owner, new CSearchDoneEvent(std::move(entries), error));
    FinishWorker(kResultDone, 0);
}

int32_t CSearchProcessWnd::StoreCallback(void* context, int32_t percent) {
    auto* window = static_cast<CSearchProcessWnd*>(context);
    if (!window) return 0;
    return window->Report(percent);
}

int32_t CSearchProcessWnd::Report(int32_t percent) {
    std::lock_guard<std::mutex> guard(Lock());  // held by a pending Cancel question: we pause
    if (cancel_) return kCancelCode;
    const QString text = Msg("MSG1204") + " " + QString::number(percent) + "%";
    PostUpdate(1, [this, percent, text] {
        SetProgress("progress", percent);
        SetText("percent", text);
    });
    return 0;
}

}  // namespace keldrin
