// A card in a reader, as the program meets it: FAT32 and NTFS volumes made by the real tools,
// with deleted files, are attached as read-only loop devices and scanned, listed, recovered and
// previewed through the fast and deep engines (the deep one drives the deep FAT, deep NTFS and
// signature engines) from the /dev/loopN node, found through the disk registry and the volume
// list, and the image copier copies the whole device. A write anywhere on the way fails on the
// read-only device; the files must still come back byte for byte, the image behind the device must
// be unchanged, and the device must be opened only through OpenMediumReadOnly. Needs root and loop
// devices; skipped elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "FileSnapshot.h"
#include "Fixtures.h"
#include "OpenWatch.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "engine/Factory.h"
#include "engine/ScanEntry.h"
#include "engine/ScanLogCatalogue.h"
#include "engine/ScanStore.h"
#include "platform/DiskRegistry.h"
#include "platform/Errors.h"
#include "storage/DiskEnumerator.h"
#include "storage/ImageCopier.h"

namespace keldrin {
namespace {

using test::MediumOpenWatch;
using test::RunShell;
using test::ShellQuote;
using test::Snapshot;
using test::Take;

constexpr const char* kSbinPath = "PATH=\"$PATH:/sbin:/usr/sbin\"; ";

// The files every volume holds and loses: a JPEG and a PNG (carvable) and a text file (found
// only through metadata), each larger than an NTFS record so that it lives in clusters.
// b.jpg and b.png are written into free space with no metadata at all, for the signature engine
// to carve (the deep scan lists a carved copy of a file its metadata scans found only once).
constexpr const char* kMakeFiles =
    "convert -size 256x256 plasma:fractal -quality 92 a.jpg && "
    "convert -size 96x96 plasma:fractal a.png && seq 1 9000 > a.txt && seq 5 7000 > keep.txt && "
    "convert -size 200x200 plasma:fractal -quality 85 b.jpg && "
    "convert -size 80x80 plasma:fractal b.png";

struct VolumeCase {
    const char* label;
    const char* fileSystem;  // as the volume list names it
    bool partitioned;        // one partition at sector 2048, else a file system on the whole disk
    std::vector<const char*> tools;
    // Makes "disk.img" in the current folder from a.jpg, a.png, a.txt and keep.txt.
    const char* command;
};

void PrintTo(const VolumeCase& volume, std::ostream* out) {
    *out << volume.label;
}

const VolumeCase kVolumes[] = {
    // A card layout: an MBR and one FAT32 partition at 1 MiB, so the scanned region starts inside
    // the disk and the flush before the raw read meets the partition node.
    {"Fat32",
     "FAT32",
     true,
     {"mkfs.fat", "mcopy", "sfdisk"},
     "export MTOOLS_SKIP_CHECK=1 && mkfs.fat -C -F 32 -s 1 -n LOOP fat.img 40000 >/dev/null && "
     "mmd -i fat.img ::/DCIM ::/gone && mcopy -i fat.img a.jpg ::/DCIM/IMG_0001.JPG && "
     "mcopy -i fat.img a.png ::/DCIM/pic.png && mcopy -i fat.img a.txt ::/gone/notes.txt && "
     "mcopy -i fat.img keep.txt ::/keep.txt && "
     "mdel -i fat.img ::/DCIM/IMG_0001.JPG ::/DCIM/pic.png && mdeltree -i fat.img ::/gone && "
     "dd if=b.png of=fat.img bs=512 seek=73728 conv=notrunc status=none && "
     "dd if=b.jpg of=fat.img bs=512 seek=75776 conv=notrunc status=none && "
     "truncate -s 1M disk.img && cat fat.img >> disk.img && rm fat.img && "
     "echo 'start=2048, type=c' | sfdisk -q disk.img"},
    // A file system on the whole device, without a partition table.
    {"Ntfs",
     "NTFS",
     false,
     {"mkntfs", "ntfs-3g", "ntfscluster"},
     "truncate -s 16M disk.img && mkntfs -F -f -Q -q -c 4096 -L loop disk.img >/dev/null 2>&1 && "
     "mkdir m && trap 'mountpoint -q m && umount m' EXIT && "
     "ntfs-3g disk.img m -o no_def_opts,silent && mkdir m/DCIM m/gone && "
     "cp a.jpg m/DCIM/IMG_0001.JPG && cp a.png m/DCIM/pic.png && cp a.txt m/gone/notes.txt && "
     "cp keep.txt m/keep.txt && sync && rm m/DCIM/IMG_0001.JPG m/DCIM/pic.png && "
     "rm -r m/gone && sync && umount m && "
     "ntfscluster -c 3600-3700 disk.img | grep -q 'no inode found' && "
     "ntfscluster -c 3800-3900 disk.img | grep -q 'no inode found' && "
     "dd if=b.png of=disk.img bs=4096 seek=3600 conv=notrunc status=none && "
     "dd if=b.jpg of=disk.img bs=4096 seek=3800 conv=notrunc status=none"},
};

// Why loop devices cannot be used here, or empty.
std::string LoopDevicesMissing() {
    if (geteuid() != 0) return "attaching a loop device needs root";
    if (access("/dev/loop-control", F_OK) != 0) return "there is no /dev/loop-control";
    if (!test::HaveTool("losetup") && access("/usr/sbin/losetup", X_OK) != 0 &&
        access("/sbin/losetup", X_OK) != 0) {
        return "losetup is not installed";
    }
    return {};
}

// A read-only loop device over an image, detached when the object goes, whatever the test did.
class ReadOnlyLoop {
public:
    ReadOnlyLoop() = default;
    ReadOnlyLoop(const ReadOnlyLoop&) = delete;
    ReadOnlyLoop& operator=(const ReadOnlyLoop&) = delete;
    ~ReadOnlyLoop() {
        if (!node_.empty()) RunShell(std::string(kSbinPath) + "losetup -d " + ShellQuote(node_));
    }

    // Empty on success, else what losetup said.
    std::string Attach(const std::filesystem::path& image) {
        const test::CommandResult r =
            RunShell(std::string(kSbinPath) + "losetup --find --show --read-only --partscan " +
                     ShellQuote(image.string()));
        std::string out = r.output;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        if (r.status != 0 || out.rfind("/dev/", 0) != 0 || out.find('\n') != std::string::npos) {
            return out.empty() ? "losetup failed" : out;
        }
        node_ = out;
        return {};
    }

    const std::string& node() const { return node_; }
    std::string name() const { return std::filesystem::path(node_).filename().string(); }

private:
    std::string node_;
};

std::string SysfsText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

// Waits up to steps * 50 ms for a path to appear.
bool WaitFor(const std::filesystem::path& path, int steps) {
    for (int i = 0; i < steps; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string Everything() {
    return std::string(kImageTypes) + "|" + kAudioTypes + "|" + kDocumentTypes + "|" + kVideoTypes +
           "|" + kArchiveTypes + "|.other";
}

class ReadOnlyLoopDevice : public ::testing::TestWithParam<std::tuple<VolumeCase, int>> {
protected:
    void SetUp() override {
        ScanLogCatalogue::ResetForTesting();
        DiskRegistry::Instance().ResetForTesting();
    }
    void TearDown() override {
        ScanLogCatalogue::ResetForTesting();
        DiskRegistry::Instance().ResetForTesting();
    }
    test::TempDir dir_;
    test::ScopedEnv home_{"XDG_DATA_HOME", (dir_ / "home").string()};
    // The host's own sysfs, device nodes and mounts: a real disk is what this test is about.
    test::ScopedEnv sysfs_{"KELDRIN_SYSFS_ROOT", std::nullopt};
    test::ScopedEnv dev_{"KELDRIN_DEV_ROOT", std::nullopt};
    test::ScopedEnv mounts_{"KELDRIN_MOUNTINFO", std::nullopt};
};

TEST_P(ReadOnlyLoopDevice, ScanListRecoverAndPreviewFromTheDeviceNode) {
    const auto& [volume, deep] = GetParam();
    if (const std::string missing = LoopDevicesMissing(); !missing.empty()) {
        GTEST_SKIP() << "no loop devices: " << missing;
    }
    for (const char* tool : volume.tools) {
        if (!test::HaveTool(tool) && !test::HaveTool(std::string("/usr/sbin/") + tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    if (!test::HaveTool("convert")) GTEST_SKIP() << "convert is not installed";
    if (std::string(volume.fileSystem) == "NTFS" && access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "ntfs-3g needs /dev/fuse to fill the volume";
    }
    ASSERT_TRUE(test::RunOrFail(kSbinPath + std::string("cd ") + ShellQuote(dir_.path()) + " && " +
                                kMakeFiles + " && " + volume.command));
    const std::filesystem::path image = dir_ / "disk.img";
    std::map<std::string, std::vector<uint8_t>> lost;
    for (const char* name : {"a.jpg", "a.png", "a.txt", "b.jpg", "b.png"}) {
        lost[name] = test::ReadWholeFile(dir_ / name);
    }
    const Snapshot before = Take(image);

    std::map<std::string, std::vector<uint32_t>> recoveredBy;  // file -> origins that copied it
    {
        ReadOnlyLoop loop;
        if (const std::string why = loop.Attach(image); !why.empty()) {
            GTEST_SKIP() << "cannot attach a loop device: " << why;
        }
        const std::filesystem::path sysfs = "/sys/block/" + loop.name();
        ASSERT_EQ(SysfsText(sysfs / "ro"), "1") << loop.node() << " is not read-only";
        if (volume.partitioned && !WaitFor(sysfs / (loop.name() + "p1"), 20)) {
            // A kernel without the partition-table parsers leaves the table to user space.
            test::RunShell(std::string(kSbinPath) + "partx -a " + ShellQuote(loop.node()));
        }
        if (volume.partitioned) {
            ASSERT_TRUE(WaitFor(sysfs / (loop.name() + "p1"), 100) &&
                        WaitFor(loop.node() + "p1", 100))
                << "the partition of " << loop.node() << " did not appear";
        }

        // The device under any node, its partition and the image behind it.
        std::vector<std::filesystem::path> media = {loop.node(), image};
        if (volume.partitioned) media.push_back(loop.node() + "p1");
        MediumOpenWatch watch(media);

        // Found as the disk list finds a card: the registry, then the disk's volumes.
        std::optional<DiskInfo> disk;
        for (const DiskInfo& d : DiskRegistry::Instance().Refresh()) {
            if (d.deviceNode == loop.node()) disk = d;
        }
        ASSERT_TRUE(disk) << loop.node() << " is not in the disk registry";
        std::optional<VolumeRecord> found;
        for (const VolumeRecord& v : DiskEnumerator::EnumerateDisk(disk->number)) {
            if (v.item == VolumeItem::kVolume && v.fileSystem == volume.fileSystem) found = v;
        }
        ASSERT_TRUE(found) << "no " << volume.fileSystem << " volume on " << loop.node();
        EXPECT_EQ(found->start, volume.partitioned ? 2048 : 0);

        auto engine = OpenDiskRecovery(disk->number, uint64_t(found->start),
                                       uint64_t(found->length), found->letter, deep);
        ASSERT_NE(engine, nullptr);
        ASSERT_EQ(engine->Scan(nullptr), kErrorSuccess);

        const std::filesystem::path out = dir_ / "out";
        std::filesystem::create_directories(out);
        const uint32_t separators = CountPathSeparators(out.string());
        std::vector<ScanEntry> root;
        ASSERT_EQ(engine->ListChildren(nullptr, 0, root), kErrorSuccess);
        EXPECT_FALSE(root.empty());
        for (size_t i = 0; i < root.size(); ++i) {
            engine->RecoverEntry(&root[i], out / ("tree" + std::to_string(i)), separators);
        }

        std::vector<ScanEntry> files;
        ASSERT_EQ(engine->SearchEntries(Everything(), files), 1);
        std::vector<uint8_t> memory(1 << 20);
        for (size_t i = 0; i < files.size(); ++i) {
            const ScanEntry& entry = files[i];
            const std::filesystem::path to = out / ("file" + std::to_string(i));
            const bool copied = engine->RecoverEntry(&entry, to, separators) == kErrorSuccess;
            // As the preview pane asks: the engine picks a preview file or memory.
            std::string previewPath;
            uint32_t capacity = uint32_t(memory.size());
            const int32_t previewed = engine->ExtractPreview(&entry, &previewPath, memory.data(),
                                                             &capacity, nullptr, nullptr);
            if (!copied) continue;
            const std::vector<uint8_t> bytes = test::ReadWholeFile(to);
            for (const auto& [name, content] : lost) {
                if (bytes != content) continue;
                recoveredBy[name].push_back(entry.origin);
                EXPECT_EQ(previewed, kErrorSuccess) << name << " origin " << entry.origin;
                if (!previewPath.empty()) {
                    EXPECT_EQ(test::ReadWholeFile(previewPath), content)
                        << "the preview file of " << name << " differs";
                } else {
                    const size_t shown = std::min(content.size(), memory.size());
                    EXPECT_EQ(capacity, shown) << name << " origin " << entry.origin;
                    EXPECT_TRUE(
                        std::equal(content.begin(), content.begin() + shown, memory.begin()))
                        << "the preview in memory of " << name << " differs";
                }
            }
        }
        engine.reset();
        if (!deep) {
            // The image copier reads the same node, the whole disk at its exact length.
            ImageCopier copier;
            copier.restart = true;
            const std::filesystem::path copy = dir_ / "copy.img";
            ASSERT_EQ(CopyToImage(copier, disk->number, 0, 0, true, copy, nullptr), kErrorSuccess)
                << copier.detail;
            EXPECT_EQ(copier.unreadableSectors, 0u);
            EXPECT_TRUE(test::ReadWholeFile(copy) == before.bytes)
                << "the copy of " << loop.node() << " differs from the image behind it";
        }
        EXPECT_EQ(SysfsText(sysfs / "ro"), "1");
        EXPECT_GT(watch.OpensThroughTheOpener(), 0u) << "the watch saw no open of the device";
        for (const std::string& fault : watch.Faults()) ADD_FAILURE() << fault;
    }

    const uint32_t fastOrigin =
        std::string(volume.fileSystem) == "NTFS" ? kOriginFastNtfs : kOriginFastFat;
    auto recovered = [&](const std::string& name, uint32_t origin) {
        const auto it = recoveredBy.find(name);
        return it != recoveredBy.end() &&
               std::find(it->second.begin(), it->second.end(), origin) != it->second.end();
    };
    // The deep scan runs the fast engine's scan first and lists its files.
    for (const char* name : {"a.jpg", "a.png", "a.txt"}) {
        EXPECT_TRUE(recovered(name, fastOrigin))
            << "the deleted " << name << " did not come back byte for byte through the metadata";
    }
    for (const char* name : {"b.jpg", "b.png"}) {
        if (deep) {
            EXPECT_TRUE(recovered(name, kOriginSignature))
                << name << " was not carved byte for byte from the free space";
        } else {
            EXPECT_FALSE(recoveredBy.count(name)) << name << " has no metadata to be found by";
        }
    }
    EXPECT_TRUE(Take(image) == before) << "the image behind the read-only device changed";
}

INSTANTIATE_TEST_SUITE_P(Engines, ReadOnlyLoopDevice,
                         ::testing::Combine(::testing::ValuesIn(kVolumes), ::testing::Values(0, 1)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) ? "Deep" : "Fast");
                         });

}  // namespace
}  // namespace keldrin
