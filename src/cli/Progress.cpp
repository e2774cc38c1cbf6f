/*
 * Draws a one-line progress bar on standard error and carries the Ctrl-C flag that engine
 * callbacks poll. InstallCancelHandler routes SIGINT to a handler that sets gCancel.
 * OnScanProgress checks that flag before each Update and returns the cancel code once it is set,
 * so the engine can stop. Update limits redraws to one every 100 ms, except at 100 %, and Draw
 * rewrites the same terminal line. Finish closes that line only if something was drawn, so
 * repeated calls print nothing more.
 */
#include "cli/Progress.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "cli/Format.h"
#include "platform/Errors.h"

namespace keldrin::cli {
namespace {

// A volatile sig_atomic_t is the type a signal handler may write and normal code may read.
volatile std::sig_atomic_t gCancel = 0;

void OnInterrupt(int) {
    gCancel = 1;
    // Restoring the default action means a second Ctrl-C ends the process instead of only setting
    // the flag again.
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace

void InstallCancelHandler() {
    std::signal(SIGINT, OnInterrupt);
}
bool CancelRequested() {
    return gCancel != 0;
}

int ClampedPercent(int32_t units, int32_t scale) {
    // The product is taken in 64 bits so it cannot overflow int32; for example, units 3 and scale
    // 40 give 120 / 100 = 1, and units 50 and scale 100 give 50.
    int64_t percent = int64_t(units) * int64_t(scale) / 100;
    if (percent < 0) return 0;
    if (percent > 100) return 100;
    return int(percent);
}

ProgressBar::ProgressBar(std::string label)
    : label_(std::move(label)),
      enabled_(::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
    Finish();
}

void ProgressBar::Finish() {
    if (drawn_) std::fputs("\n", stderr);
    drawn_ = false;
}

void ProgressBar::Update(int32_t units, int32_t scale, int32_t secondsLeft, uint64_t filesFound) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    int percent = ClampedPercent(units, scale);
    // Redraws are skipped within 100 ms of the last one, unless nothing is drawn yet or the bar
    // has reached 100 %, so the final state is always shown.
    if (drawn_ && percent < 100 && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    // This value is not clamped, so an engine reporting past 100 switches to elapsed time even
    // though the bar shows 100.
    int64_t rawPercent = int64_t(units) * int64_t(scale) / 100;
    std::string tail;
    if (secondsLeft >= 0 && rawPercent < 100) {
        tail = DurationText(secondsLeft) + " left";
    } else {
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
        tail = DurationText(elapsed) + " elapsed";
    }
    if (filesFound > 0) tail += ", " + std::to_string(filesFound) + " files";
    Draw(percent, tail);
}

void ProgressBar::Draw(int percent, const std::string& tail) {
    constexpr int kWidth = 30;
    // For example, 50 % gives 15 '#' followed by 15 '-'.
    int filled = percent * kWidth / 100;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(kWidth - filled), '-');
    // "\r" returns to the start of the line, and "\033[K" erases what a longer earlier tail left
    // behind.
    std::fprintf(stderr, "\r%s [%s] %3d%%  %s\033[K", label_.c_str(), bar.c_str(), percent,
                 tail.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

int32_t ProgressBar::OnScanProgress(void* context, int32_t units, int32_t scale,
                                    int32_t secondsLeft, uint64_t, uint64_t, uint64_t filesFound,
                                    int32_t) {
    // The sector counts and the last argument are ignored; only progress, time left and files
    // found are drawn.
    if (CancelRequested()) return kCancelCode;
    static_cast<ProgressBar*>(context)->Update(units, scale, secondsLeft, filesFound);
    return 0;
}

}  // namespace keldrin::cli
