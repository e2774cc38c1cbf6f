/*
 * Starts each player launcher as a child process, lets a watcher thread of its own drain that
 * child's output, and ends all of them together. Start keeps the pid and output descriptor in a
 * shared Player, gives the watcher only the descriptor and a pointer to that Player's ending flag,
 * and adds the Player to a list guarded by the mutex. EndAll takes the whole list under the lock
 * and, for each player, sets ending before ending its group. The watcher therefore never reports a
 * start failure for a player ended on purpose, and it is joined before the descriptor is closed
 * and the Player released.
 */
#include "preview/Players.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "preview/ChildProcess.h"
#include "preview/WorkFolder.h"

namespace keldrin {

struct CPlayers::Player {
    pid_t pid = -1;
    int outputFd = -1;
    std::atomic<bool> ending{false};
    std::thread watcher;
};

namespace {

// Reads the player's output until a '%' arrives, then keeps draining it (a player whose output
// is no longer read would block or die of a broken pipe) until it ends.
void Watch(int fd, const std::atomic<bool>* ending, const std::function<void()>& notStarted) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(CPlayers::kStartLimitMs);
    // With no notStarted (the audio player) the start counts as done, so the loop only drains
    // output until the player ends or ending is set.
    bool started = !notStarted;
    char buffer[4096];
    for (;;) {
        // The 100 ms poll timeout means ending is seen within about 100 ms, which bounds how long
        // EndAll waits at the join.
        if (ending->load()) return;
        if (!started && std::chrono::steady_clock::now() >= deadline) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;  // the player ended or closed its output
        // Only the first '%' matters; every later read just discards the output.
        if (!started && std::memchr(buffer, '%', size_t(n)) != nullptr) started = true;
    }
    if (!started && !ending->load()) notStarted();
}

}  // namespace

CPlayers::~CPlayers() {
    EndAll();
}

bool CPlayers::Start(std::vector<std::string> argv, std::function<void()> notStarted) {
    auto player = std::make_shared<Player>();
    player->pid = StartChild(argv, &player->outputFd);
    if (player->pid < 0) return false;
    const int fd = player->outputFd;
    const std::atomic<bool>* ending = &player->ending;
    player->watcher = std::thread(
        [fd, ending, notStarted = std::move(notStarted)] { Watch(fd, ending, notStarted); });
    std::lock_guard<std::mutex> guard(mutex_);
    players_.push_back(std::move(player));
    return true;
}

bool CPlayers::StartVideo(const std::filesystem::path& file, std::function<void()> notStarted) {
    const std::filesystem::path launcher = LauncherFolder() / "Player";
    return Start(
        {launcher.string(), "-aspect", "16:9", "-geometry", "845:260", "-x", "326", "-y", "189",
         "--", file.string()},
        notStarted ? std::move(notStarted) : [] {});
}

bool CPlayers::StartAudio(const std::filesystem::path& file) {
    const std::filesystem::path launcher = LauncherFolder() / "Player1";
    return Start({launcher.string(), "--", file.string()}, nullptr);
}

void CPlayers::EndAll() {
    std::vector<std::shared_ptr<Player>> players;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        players.swap(players_);
    }
    for (auto& p : players) {
        p->ending = true;
        EndProcessGroup(p->pid);
        if (p->watcher.joinable()) p->watcher.join();
        ::close(p->outputFd);
    }
}

std::vector<pid_t> CPlayers::Running() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<pid_t> ids;
    // Lists every player started since the last EndAll, because entries leave the list only there.
    for (const auto& p : players_) ids.push_back(p->pid);
    return ids;
}

}  // namespace keldrin
