// The video and audio players: the launchers "Player" and "Player1" beside the program, each run
// in a process group of its own. Only the players this program started are ever ended (at the
// next preview and at exit), never other processes of that name.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace keldrin {

class CPlayers {
public:
    // How long a video player may take to show its first '%'.
    static constexpr int kStartLimitMs = 15000;

    CPlayers() = default;
    ~CPlayers();  // ends every player
    CPlayers(const CPlayers&) = delete;
    CPlayers& operator=(const CPlayers&) = delete;

    // Starts the video player on the file. notStarted runs (on a watcher thread) when the player
    // ends or stops writing before it printed a '%', or did not print one in time; never for a
    // player ended by EndAll. False when the launcher could not be started.
    bool StartVideo(const std::filesystem::path& file, std::function<void()> notStarted);
    // Starts the audio player on the file; nothing is reported.
    bool StartAudio(const std::filesystem::path& file);
    // Ends every player started here (each group: SIGTERM, SIGKILL after 2 s, reaped).
    void EndAll();
    // Ids of the players running now (their group leaders).
    std::vector<pid_t> Running() const;

private:
    struct Player;
    bool Start(std::vector<std::string> argv, std::function<void()> notStarted);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Player>> players_;
};

}  // namespace keldrin
