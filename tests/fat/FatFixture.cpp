/*
 * Builds FAT images with mkfs.fat and mtools through shell commands, then reads and patches their
 * bytes directly so tests can damage exactly the field they care about. FatImage keeps the image
 * path and a scratch file path: Put stages content in the scratch file before mcopy copies it in,
 * and the byte helpers re-read the boot sector through Geometry on every call, so they see earlier
 * patches. The free helpers scan an image with CFastFatRecovery in a fresh scan-log folder,
 * collect the results by path and recover an entry's bytes. A global object, built at static
 * initialization, points XDG_DATA_HOME at a temporary folder.
 */
#include "FatFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "Fixtures.h"
#include "TempDir.h"
#include "engine/ScanLogCatalogue.h"

namespace keldrin::test {
namespace {

// Scan logs and preview files of every test go to a temporary data folder, never the user's.
struct ScanLogHome {
    TempDir dir;
    // The overwrite flag 1 replaces any value already set in the environment.
    ScanLogHome() { setenv("XDG_DATA_HOME", dir.path().c_str(), 1); }
};
ScanLogHome gScanLogHome;

std::string Mtools(const std::string& command) {
    // The assignment prefixes the shell command, so it holds only for that one mtools run.
    return "mtools_skip_check=1 " + command;
}

}  // namespace

const std::vector<FatKindCase>& FatKinds() {
    static const std::vector<FatKindCase> kinds = {
        {"Fat12Floppy", 12, 1440, ""},
        {"Fat16Sector4096", 16, 20 * 1024, "-S 4096 -s 1"},
        {"Fat32", 32, 40 * 1024, "-s 1"},
    };
    return kinds;
}

FatImage::FatImage(const std::filesystem::path& path, int fatBits, uint32_t sizeKiB,
                   const std::string& mkfsOptions)
    : path_(path), scratch_(path.string() + ".put") {
    // Removing the old file first makes truncate start from an all-zero file; otherwise a longer
    // or earlier image would leave its old bytes behind.
    std::filesystem::remove(path_);
    RunOrFail("truncate -s " + std::to_string(sizeKiB) + "K " + ShellQuote(path_.string()));
    // --invariant keeps mkfs.fat's output the same on every run, so offsets found in one run hold
    // in the next.
    RunOrFail("mkfs.fat -F " + std::to_string(fatBits) + " " + mkfsOptions + " --invariant " +
              ShellQuote(path_.string()) + " >/dev/null");
}

bool FatImage::Put(const std::vector<uint8_t>& content, const std::string& imagePath) {
    // Each Put overwrites the same scratch file.
    WriteWholeFile(scratch_, content);
    return RunOrFail(Mtools("mcopy -i " + ShellQuote(path_.string()) + " " +
                            ShellQuote(scratch_.string()) + " " + ShellQuote("::" + imagePath)));
}

bool FatImage::MakeDir(const std::string& imagePath) {
    return RunOrFail(
        Mtools("mmd -i " + ShellQuote(path_.string()) + " " + ShellQuote("::" + imagePath)));
}

bool FatImage::Delete(const std::string& imagePath) {
    return RunOrFail(
        Mtools("mdel -i " + ShellQuote(path_.string()) + " " + ShellQuote("::" + imagePath)));
}

bool FatImage::DeleteTree(const std::string& imagePath) {
    return RunOrFail(
        Mtools("mdeltree -i " + ShellQuote(path_.string()) + " " + ShellQuote("::" + imagePath)));
}

std::vector<uint8_t> FatImage::Read(uint64_t offset, size_t n) const {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::vector<uint8_t> out(n);
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(n));
    // Trims to what was actually read: reading 32 bytes at 10 bytes before the end yields 10, and
    // seeking past the end yields none.
    out.resize(size_t(in.gcount()));
    return out;
}

void FatImage::Write(uint64_t offset, const std::vector<uint8_t>& bytes) const {
    std::fstream io(path_, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(std::streamoff(offset));
    io.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

int64_t FatImage::FindDirEntry(const std::string& name11, bool deleted) const {
    std::string wanted = name11;
    // A deleted entry has its first name byte replaced by 0xE5, so the caller's first character is
    // ignored.
    if (deleted) wanted[0] = char(0xE5);
    // Read in pieces: on a large image the directories lie near the start.
    std::ifstream in(path_, std::ios::binary);
    std::vector<uint8_t> chunk(1 << 20);
    for (uint64_t base = 0;; base += chunk.size()) {
        in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(chunk.size()));
        size_t got = size_t(in.gcount());
        // The 1 MiB chunk is a multiple of 32, so off stays on entry boundaries across chunks.
        for (size_t off = 0; off + 32 <= got; off += 32) {
            if (std::equal(wanted.begin(), wanted.end(), chunk.begin() + off,
                           [](char w, uint8_t b) { return static_cast<uint8_t>(w) == b; }) &&
                chunk[off + 11] != 0x0F)
                return int64_t(base + off);
        }
        // A short read means the end of the file was reached.
        if (got < chunk.size()) return -1;
    }
}

int64_t FatImage::FindByLongName(const std::u16string& name) const {
    static constexpr size_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<uint8_t> image = ReadWholeFile(path_);
    // Starting at 32 guarantees that a previous entry exists to check for a long-name part.
    for (size_t off = 32; off + 32 <= image.size(); off += 32) {
        if (image[off + 11] == 0x0F || image[off - 32 + 11] != 0x0F) continue;
        std::u16string found;
        // Walks backward from the nearest part, which holds units 0 to 12, so found is built in
        // name order.
        for (size_t part = off - 32;; part -= 32) {
            if (image[part + 11] != 0x0F) break;
            for (size_t u : kUnitOffsets)
                found.push_back(char16_t(image[part + u] | image[part + u + 1] << 8));
            // Stops before part would wrap below zero, since size_t cannot go negative.
            if (part < 32) break;
        }
        if (found.compare(0, name.size(), name) == 0 &&
            (found.size() == name.size() || found[name.size()] == 0))
            return int64_t(off);
    }
    return -1;
}

FatGeometry FatImage::Geometry() const {
    FatGeometry g;
    std::vector<uint8_t> boot = Read(0, 4096);
    // 4096 bytes cover a boot sector of up to 4096-byte sectors; on a parse failure the test fails
    // but g is still returned.
    EXPECT_TRUE(ParseFatGeometry(boot.data(), boot.size(), 0, &g)) << path_;
    return g;
}

uint64_t FatImage::ClusterOffset(uint32_t cluster) const {
    const FatGeometry g = Geometry();
    return g.ClusterToSector(cluster) * g.bytesPerSector;
}

uint32_t FatImage::EntryCluster(int64_t entryOffset) const {
    std::vector<uint8_t> e = Read(uint64_t(entryOffset), 32);
    // The low half sits at bytes 26-27 and the high half at 20-21; only FAT32 uses the high half.
    uint32_t low = uint32_t(e[26] | e[27] << 8);
    uint32_t high = uint32_t(e[20] | e[21] << 8);
    return (Geometry().IsFat32() ? high << 16 : 0) | low;
}

void FatImage::SetEntryCluster(int64_t entryOffset, uint32_t cluster) const {
    Write(uint64_t(entryOffset) + 20, {uint8_t(cluster >> 16), uint8_t(cluster >> 24)});
    Write(uint64_t(entryOffset) + 26, {uint8_t(cluster), uint8_t(cluster >> 8)});
}

namespace {

// Byte offset of a cluster's entry within one FAT.
uint64_t FatEntryOffset(const FatGeometry& g, uint32_t cluster) {
    switch (g.kind) {
        case FatKind::kFat12:
            // FAT12 uses 1.5 bytes per entry: cluster 5 starts at byte 5 + 2 = 7.
            return uint64_t(cluster) + cluster / 2;
        case FatKind::kFat16:
            return uint64_t(cluster) * 2;
        case FatKind::kFat32:
            return uint64_t(cluster) * 4;
    }
    return 0;
}

}  // namespace

uint32_t FatImage::FatEntry(uint32_t cluster) const {
    const FatGeometry g = Geometry();
    std::vector<uint8_t> b = Read(g.FatStart() * g.bytesPerSector + FatEntryOffset(g, cluster), 4);
    switch (g.kind) {
        case FatKind::kFat12: {
            uint32_t pair = uint32_t(b[0] | b[1] << 8);
            // Odd clusters use the upper 12 bits of the byte pair and even clusters the lower 12;
            // cluster 5 reads pair >> 4.
            return (cluster & 1) ? pair >> 4 : pair & 0x0FFF;
        }
        case FatKind::kFat16:
            return uint32_t(b[0] | b[1] << 8);
        case FatKind::kFat32:
            // The top 4 bits of a FAT32 entry are not part of the cluster number.
            return uint32_t(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24) & 0x0FFFFFFF;
    }
    return 0;
}

void FatImage::SetFatEntry(uint32_t cluster, uint32_t value) const {
    const FatGeometry g = Geometry();
    for (uint32_t copy = 0; copy < g.fatCount; ++copy) {
        // Copy k starts k * fatSectors sectors after the first FAT, and every copy is patched
        // alike.
        uint64_t at = (g.FatStart() + uint64_t(copy) * g.fatSectors) * g.bytesPerSector +
                      FatEntryOffset(g, cluster);
        std::vector<uint8_t> b = Read(at, 4);
        switch (g.kind) {
            case FatKind::kFat12:
                if (cluster & 1) {
                    // Keeps the low nibble of b[0], which belongs to the even cluster before.
                    b[0] = uint8_t((b[0] & 0x0F) | (value & 0x0F) << 4);
                    b[1] = uint8_t(value >> 4);
                } else {
                    b[0] = uint8_t(value);
                    // Keeps the high nibble of b[1], which belongs to the odd cluster after.
                    b[1] = uint8_t((b[1] & 0xF0) | ((value >> 8) & 0x0F));
                }
                Write(at, {b[0], b[1]});
                break;
            case FatKind::kFat16:
                Write(at, {uint8_t(value), uint8_t(value >> 8)});
                break;
            case FatKind::kFat32:
                Write(at, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                           uint8_t((b[3] & 0xF0) | ((value >> 24) & 0x0F))});
                break;
        }
    }
}

void FatImage::SetLongName(int64_t entryOffset, const std::u16string& name) const {
    static constexpr size_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // The part nearest the short entry holds the first 13 units.
    std::vector<uint64_t> parts;
    for (int64_t at = entryOffset - 32; at >= 0; at -= 32) {
        // Collects consecutive long-name parts backward; parts[0] is the one just before the short
        // entry.
        if (Read(uint64_t(at), 32)[11] != 0x0F) break;
        parts.push_back(uint64_t(at));
    }
    // A failed ASSERT returns from this function without writing anything.
    ASSERT_LE(name.size(), parts.size() * 13) << "the name needs more long-name parts";
    for (size_t p = 0; p < parts.size(); ++p) {
        for (size_t i = 0; i < 13; ++i) {
            size_t k = p * 13 + i;
            // A 5-unit name in one part fills units 0-4, a 0 at unit 5 and 0xFFFF in units 6-12; a
            // name that fills its parts exactly gets no terminator.
            char16_t unit = k < name.size() ? name[k] : k == name.size() ? u'\0' : u'\xFFFF';
            Write(parts[p] + kUnitOffsets[i], {uint8_t(unit), uint8_t(unit >> 8)});
        }
    }
}

std::vector<uint8_t> JpegLike(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes = PseudoRandomBytes(size, seed);
    const uint8_t header[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    // Overwrites the first 11 bytes, so size needs to be at least 11.
    std::copy(std::begin(header), std::end(header), bytes.begin());
    return bytes;
}

void BeginNewScanLog() {
    ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue();
    // A failed ASSERT here returns only from this function; callers carry on.
    ASSERT_NE(catalogue, nullptr) << ScanLogCatalogue::FailureMessage();
    catalogue->BeginNewLogFolder();
}

std::unique_ptr<CFastFatRecovery> ScanImage(const std::filesystem::path& image) {
    BeginNewScanLog();
    auto engine = std::make_unique<CFastFatRecovery>();
    int32_t open = engine->OpenImage(image, 1);
    EXPECT_EQ(open, 0) << "open " << image;
    // The test failure is already recorded, so callers only need to check for null.
    if (open != 0) return nullptr;
    int32_t scan = engine->Scan(nullptr);
    EXPECT_EQ(scan, 0) << "scan " << image;
    if (scan != 0) return nullptr;
    return engine;
}

std::map<std::string, ScanEntry> CollectTree(IFileRecoveryParse& engine) {
    std::map<std::string, ScanEntry> out;
    // std::function lets the lambda call itself.
    std::function<void(const ScanEntry*, uint32_t, const std::string&)> walk =
        [&](const ScanEntry* folder, uint32_t depth, const std::string& prefix) {
            std::vector<ScanEntry> children;
            EXPECT_EQ(engine.ListChildren(folder, depth, children), 0);
            for (const ScanEntry& child : children) {
                std::string path = prefix + child.name;
                // Only the first entry for a path is kept and walked; together with the depth cap
                // of 64, this stops a looping folder chain in a damaged image from recursing
                // without end.
                bool fresh = out.emplace(path, child).second;
                if (child.isFolder && fresh && depth < 64) walk(&child, depth + 1, path + "/");
            }
        };
    walk(nullptr, 0, "");
    return out;
}

std::vector<uint8_t> RecoverBytes(IFileRecoveryParse& engine, const ScanEntry& entry,
                                  const std::filesystem::path& path) {
    // Recovery runs with no progress callback set.
    engine.SetProgressCallback(nullptr, nullptr, nullptr, 100);
    int32_t result = engine.RecoverEntry(&entry, path, 0);
    EXPECT_EQ(result, 0) << entry.name;
    // An empty result stands for a failed recovery, which the test has already recorded.
    if (result != 0) return {};
    return ReadWholeFile(path);
}

}  // namespace keldrin::test
