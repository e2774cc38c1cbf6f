// A file's bytes and times, taken before a test reads it and compared after: a medium that was
// only read keeps both (the change time too, so a chmod or a rewrite of the same bytes shows).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "Fixtures.h"

namespace keldrin::test {

struct Snapshot {
    std::vector<uint8_t> bytes;
    timespec modified{};
    timespec changed{};
    bool operator==(const Snapshot& o) const {
        return bytes == o.bytes && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

inline Snapshot Take(const std::filesystem::path& path) {
    Snapshot s;
    s.bytes = ReadWholeFile(path);
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    s.modified = st.st_mtim;
    s.changed = st.st_ctim;
    return s;
}

}  // namespace keldrin::test
