// Watches every open of a medium this test process makes. The test executable defines the C
// library's open functions (open, openat, their 64-bit and checked forms, creat, fopen,
// freopen), so calls from our code, from the C++ library's file streams, from Qt and from
// libblkid all pass through here. While a watch is active, an open whose path names a watched
// medium (the same file, or the same block device under any node) is recorded: inside
// OpenMediumReadOnly it is counted, anywhere else, or with any access but reading, it is a
// fault. Opens by child processes and raw system calls are not seen.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace keldrin::test {

// One watch at a time; not for use across threads that open while it starts or stops.
class MediumOpenWatch {
public:
    // Watches the files the paths name now, and for a block device node the device under any
    // node. A path that does not exist is ignored.
    explicit MediumOpenWatch(const std::vector<std::filesystem::path>& media);
    ~MediumOpenWatch();
    MediumOpenWatch(const MediumOpenWatch&) = delete;
    MediumOpenWatch& operator=(const MediumOpenWatch&) = delete;

    // Opens of a watched medium made through OpenMediumReadOnly.
    size_t OpensThroughTheOpener() const;
    // Every other open of a watched medium, and any open of one for writing: "call(path, flags)".
    std::vector<std::string> Faults() const;
};

}  // namespace keldrin::test
