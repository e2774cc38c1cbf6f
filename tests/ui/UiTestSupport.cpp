/*
 * Sets up a temporary program folder with the shipped config and language files and installs a
 * language manager over it. It also offers helpers that spin the Qt event loop in 10 ms steps,
 * either to wait for a condition or to find and answer the visible message box. CTestEngine
 * replays a fixed list of progress reports through the callback stored by SetProgressCallback,
 * which must be called before Scan. In stepped mode Scan blocks after each report until another
 * thread calls Release. CTestEngineSource hands out its prepared engines in order, one per
 * OpenEngine call.
 */
#include "UiTestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "app/LanguageManager.h"
#include "app/windows/MessageBox.h"

namespace keldrin::test {

void InstallLanguageFolder(const std::filesystem::path& folder) {
    const std::filesystem::path source = KELDRIN_APP_RESOURCES;
    std::filesystem::create_directories(folder / "Languages");
    // overwrite_existing lets a folder that already holds these files be filled again; without it
    // copy_file throws when the target exists.
    std::filesystem::copy_file(source / "config.ini", folder / "config.ini",
                               std::filesystem::copy_options::overwrite_existing);
    for (const char* name : {"English.ini", "German.ini"})
        std::filesystem::copy_file(source / "Languages" / name, folder / "Languages" / name,
                                   std::filesystem::copy_options::overwrite_existing);
    CLanguageManager::InstallInstance(
        std::make_unique<CLanguageManager>(CLanguageManager::Folders{folder, folder / "user"}));
}

// Checks pred at most timeoutMs/10 times, with a 10 ms event-processing wait between checks, then
// once more after the loop. A condition met during the last wait still counts, and timeoutMs 0
// gives a single check.
bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (pred()) return true;
        QTest::qWait(10);
    }
    return pred();
}

static CMessageBox* VisibleBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<CMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

QString AnswerMessageBox(const QString& button, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (CMessageBox* box = VisibleBox()) {
            const QString text = box->Text("message");
            if (auto* b = box->Find<QPushButton>(button)) QTest::mouseClick(b, Qt::LeftButton);
            return text;
        }
        QTest::qWait(10);
    }
    return QString();
}

// Unlike AnswerMessageBox this returns at once: a parentless 10 ms timer polls from inside
// whatever event loop runs next, such as a modal box's own loop. It stops and deletes itself on
// the first visible box, so it answers that one box only. message, when given, must outlive that
// moment.
void AnswerNextMessageBox(const QString& button, QString* message) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, button, message] {
        if (CMessageBox* box = VisibleBox()) {
            timer->stop();
            timer->deleteLater();
            if (message) *message = box->Text("message");
            if (auto* b = box->Find<QPushButton>(button)) b->click();
        }
    });
    timer->start();
}

CTestEngine::CTestEngine(std::vector<Report> reports, bool stepped)
    : reports_(std::move(reports)), stepped_(stepped) {}

int32_t CTestEngine::SetProgressCallback(ProgressCallback p, CopyProgressCallback, void* c,
                                         int32_t scale) {
    callback_ = p;
    context_ = c;
    scale_ = scale;
    return 0;
}

// sent_ rises only after the callback returns, so Sent() == 1 means the first report was handled.
// A stepped Scan waits until Release has been called more than i times, so Releases made early let
// reports through without blocking. scanResult and scanReturned are set before the optional throw,
// so tests see them in that case too.
int32_t CTestEngine::Scan(const char*) {
    int32_t result = 0;
    for (size_t i = 0; i < reports_.size(); ++i) {
        const Report& r = reports_[i];
        const int32_t answer =
            callback_(context_, r.units, scale_, r.secondsLeft, r.done, r.total, r.files, 0);
        ++sent_;
        if (answer != 0) {
            result = answer;
            break;
        }
        if (stepped_) {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] { return releases_ > static_cast<int>(i); });
        }
    }
    if (result == 0) result = failWith;
    scanResult = result;
    scanReturned = true;
    if (throwInScan) throw std::runtime_error("damaged record");
    return result;
}

void CTestEngine::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++releases_;
    cv_.notify_all();
}

// opened counts every call, even past the end; once the prepared engines run out the result is
// null, and handed-out slots are left empty by the move.
std::unique_ptr<IFileRecoveryParse> CTestEngineSource::OpenEngine(const ScanTarget&, int32_t) {
    const int n = opened++;
    if (n >= static_cast<int>(engines.size())) return nullptr;
    return std::move(engines[n]);
}

}  // namespace keldrin::test
