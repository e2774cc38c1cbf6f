// What the progress bar shows: only on a terminal, percent clamped for engines whose units run
// past 100 or below 0, and elapsed time where the engine's estimate means nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "cli/Progress.h"

namespace keldrin::cli {
namespace {

// The expectations fit units × scale / 100 held between 0 and 100. For example, 100 × 9 / 100 = 9,
// and 250 × 100 / 100 is shown as 100. INT_MAX × INT_MAX must still give 100 rather than a wrapped
// value.
TEST(ProgressBar, PercentIsClampedToTheBar) {
    struct Case {
        int32_t units, scale;
        int expected;
    } const cases[] = {
        {50, 100, 50}, {250, 100, 100},     {-7, 100, 0},      {100, 90, 90},
        {100, 9, 9},   {INT_MAX, 100, 100}, {INT_MIN, 100, 0}, {INT_MAX, INT_MAX, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClampedPercent(c.units, c.scale), c.expected) << c.units << " x " << c.scale;
    }
}

// Standard error pointed at another descriptor for the object's life.
class StderrRedirect {
public:
    explicit StderrRedirect(int fd) : saved_(::dup(STDERR_FILENO)) {
        // Flushing first sends text already buffered in stderr to the old target before the
        // descriptor is swapped. The destructor flushes again for the same reason before restoring
        // the saved copy.
        std::fflush(stderr);
        ::dup2(fd, STDERR_FILENO);
    }
    ~StderrRedirect() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

// Stops when read returns 0 at end of input or -1, which on a non-blocking descriptor also covers
// having nothing left to read.
std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    return text;
}

// Draws one update on a pseudo-terminal and returns what reached it.
std::string DrawOnTerminal(int32_t units, int32_t scale, int32_t secondsLeft) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "<no pty>";
    {
        // The inner block destroys the bar and restores standard error before the slave is closed,
        // so everything the bar wrote is already in the pty.
        StderrRedirect redirect(slave);
        ProgressBar bar("Scanning");
        EXPECT_TRUE(bar.Enabled());
        // The last argument is the file count that shows up as "12 files" in the tail.
        bar.Update(units, scale, secondsLeft, 12);
    }
    ::close(slave);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    std::string text = Drain(master);
    ::close(master);
    return text;
}

TEST(ProgressBar, TerminalShowsClampedPercentWithTimeLeftOrElapsed) {
    struct Case {
        int32_t units, scale, secondsLeft;
        const char* percent;
        const char* tail;
    } const cases[] = {
        {50, 100, 90, " 50%", "1 Min 30 Sec left, 12 files"},
        {10, 90, -1, "  9%", "0 Sec elapsed"},     // no estimate
        {250, 100, 4, "100%", "0 Sec elapsed"},    // past 100: the estimate is meaningless
        {150, 100, -40, "100%", "0 Sec elapsed"},  // seconds counted below zero
        {-3, 100, 5, "  0%", "5 Sec left"},
    };
    for (const Case& c : cases) {
        std::string shown = DrawOnTerminal(c.units, c.scale, c.secondsLeft);
        SCOPED_TRACE(shown);
        // GTEST_SKIP returns from the test, so a missing pty also skips the remaining cases.
        if (shown == "<no pty>") GTEST_SKIP() << "no pseudo-terminals here";
        EXPECT_NE(shown.find(c.percent), std::string::npos);
        EXPECT_NE(shown.find(c.tail), std::string::npos);
        // No negative number may reach the screen, such as the -40 seconds or the -3 units fed in.
        EXPECT_EQ(shown.find("-4"), std::string::npos);
        // A "left" estimate is shown exactly when the case expects one; otherwise elapsed time
        // replaces it.
        EXPECT_EQ(shown.find("left") != std::string::npos,
                  std::string(c.tail).find("left") != std::string::npos);
    }
}

TEST(ProgressBar, NothingIsWrittenWhenStandardErrorIsNotATerminal) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK), 0);
    {
        StderrRedirect redirect(pipeFds[1]);
        ProgressBar bar("Scanning");
        EXPECT_FALSE(bar.Enabled());
        bar.Update(50, 100, 10, 3);
        bar.Update(100, 100, 0, 3);
        bar.Finish();
    }
    ::close(pipeFds[1]);
    EXPECT_EQ(Drain(pipeFds[0]), "");
    ::close(pipeFds[0]);
}

}  // namespace
}  // namespace keldrin::cli
