/*
 * Sweeps sectors [first, end) of an image in 1 MiB chunks and tests each sector with
 * IsNtfsCandidateRecord. Each hit goes, with its absolute sector, to ProcessFoundRecord as a sweep
 * record. After the last chunk the engine's folder pass can run, and its result comes back with
 * the candidate count.
 */
#include "DeepSweep.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace keldrin::test {

SweepCounts SweepImage(CProfessionalNtfsRecovery& engine, const std::filesystem::path& image,
                       uint64_t first, uint64_t end, bool folderPass, uint32_t sectorSize) {
    const uint32_t kSector = sectorSize;
    const uint32_t kChunkSectors = (1u << 20) / sectorSize;
    SweepCounts counts;
    std::ifstream in(image, std::ios::binary);
    const uint64_t sectors = std::filesystem::file_size(image) / kSector;
    end = std::min(end, sectors);
    // The chunk carries 4096 bytes more, so a record that starts in it is always whole.
    std::vector<uint8_t> chunk(size_t(kChunkSectors) * kSector + 4096);
    for (uint64_t base = first; base < end; base += kChunkSectors) {
        std::fill(chunk.begin(), chunk.end(), 0);
        // A read past the image's end leaves the stream failed. Clearing it lets the next seekg
        // work, and the zero fill keeps the unread tail at zero.
        in.clear();
        in.seekg(std::streamoff(base * kSector));
        in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(chunk.size()));
        const uint64_t count = std::min<uint64_t>(kChunkSectors, end - base);
        for (uint64_t i = 0; i < count;) {
            const uint8_t* sector = chunk.data() + i * kSector;
            uint32_t bytes = 0;
            if (!IsNtfsCandidateRecord(sector, kSector, &bytes)) {
                ++i;
                continue;
            }
            ++counts.candidates;
            engine.ProcessFoundRecord(sector, bytes, base + i,
                                      CProfessionalNtfsRecovery::RecordPass::kSweep, 0);
            // A 1024-byte record at 512-byte sectors skips two sectors; a hit shorter than a
            // sector still moves on by one.
            i += std::max<uint32_t>(1, bytes / kSector);
        }
    }
    if (folderPass) counts.folderPass = engine.RunFolderPass();
    return counts;
}

}  // namespace keldrin::test
