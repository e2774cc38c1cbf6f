#include "FatFlips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "Fixtures.h"
#include "engine/ScanStore.h"

namespace keldrin::test {
namespace {

// "IMG_0001.JPG" -> "IMG_0001JPG"; "" when the name is not an upper-case 8.3 name.
std::string Name11(const std::string& name) {
    const size_t dot = name.find('.');
    const std::string stem = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (stem.empty() || stem.size() > 8 || ext.size() > 3) return "";
    for (char c : name) {
        if (std::islower(static_cast<unsigned char>(c)) || c == ' ') return "";
    }
    if (ext.find('.') != std::string::npos) return "";
    std::string out = stem + std::string(8 - stem.size(), ' ') + ext;
    return out + std::string(11 - out.size(), ' ');
}

std::string LastPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

class Layout {
public:
    Layout(const FatImage& image, const std::set<std::string>& deletedFolders)
        : image_(image), g_(image.Geometry()), deletedFolders_(deletedFolders) {}

    const FatGeometry& geometry() const { return g_; }
    uint64_t Bps() const { return g_.bytesPerSector; }

    // The first FAT's bytes holding a cluster's entry.
    ByteRange FatEntryBytes(uint32_t cluster) const {
        const uint64_t fat = g_.FatStart() * Bps();
        switch (g_.kind) {
            case FatKind::kFat12:
                return {fat + cluster + cluster / 2, fat + cluster + cluster / 2 + 2};
            case FatKind::kFat16:
                return {fat + 2ull * cluster, fat + 2ull * cluster + 2};
            case FatKind::kFat32:
                return {fat + 4ull * cluster, fat + 4ull * cluster + 4};
        }
        return {};
    }

    ByteRange ClusterBytes(uint32_t cluster) const {
        const uint64_t at = image_.ClusterOffset(cluster);
        return {at, at + g_.BytesPerCluster()};
    }

    // The clusters of a folder ("" = the root; 0 stands for the FAT12/16 root region). A live
    // folder follows its chain; a deleted one is taken to be the one cluster its entry names.
    std::vector<uint32_t> FolderClusters(const std::string& folder) const {
        uint32_t first;
        if (folder.empty()) {
            if (!g_.IsFat32()) return {0};
            first = g_.rootCluster;
        } else {
            const bool deleted = IsDeleted(folder);
            const int64_t entry = EntryOf(folder, deleted);
            if (entry < 0) return {};
            first = image_.EntryCluster(entry);
            if (deleted) return {first};
        }
        std::vector<uint32_t> chain;
        for (uint32_t c = first; g_.IsDataCluster(c) && chain.size() < 4096;
             c = image_.FatEntry(c)) {
            chain.push_back(c);
        }
        return chain;
    }

    // The folder's directory bytes in walk order.
    std::vector<ByteRange> FolderBytes(const std::string& folder) const {
        std::vector<ByteRange> out;
        for (uint32_t c : FolderClusters(folder)) {
            if (c == 0) {
                out.push_back({g_.RootDirSector() * Bps(), g_.dataStart * Bps()});
            } else {
                out.push_back(ClusterBytes(c));
            }
        }
        return out;
    }

    // The folder's bytes from its start up to the end of the entry at entryOffset.
    std::vector<ByteRange> PrefixUpTo(const std::string& folder, int64_t entryOffset) const {
        std::vector<ByteRange> out;
        for (const ByteRange& r : FolderBytes(folder)) {
            if (uint64_t(entryOffset) >= r.begin && uint64_t(entryOffset) < r.end) {
                out.push_back({r.begin, uint64_t(entryOffset) + 32});
                return out;
            }
            out.push_back(r);
        }
        ADD_FAILURE() << "entry at " << entryOffset << " is not in folder '" << folder << "'";
        return out;
    }

    // Entry offset of a folder or file by its path (each looked up once: a lookup reads the
    // image).
    int64_t EntryOf(const std::string& path, bool deleted) const {
        const auto known = entries_.find(path);
        if (known != entries_.end()) return known->second;
        const std::string name = LastPart(path);
        const std::string short11 = Name11(name);
        int64_t at = -1;
        if (!short11.empty()) {
            at = image_.FindDirEntry(short11, deleted);
        } else {
            at = image_.FindByLongName(std::u16string(name.begin(), name.end()));
        }
        EXPECT_GE(at, 0) << path;
        entries_[path] = at;
        return at;
    }

    bool IsDeleted(const std::string& folder) const {
        for (std::string f = folder; !f.empty(); f = Parent(f)) {
            if (deletedFolders_.count(f)) return true;
        }
        return false;
    }

    // What leads the scan to the folder: boot fields, the first FAT entries, and for each
    // folder on the way its chain's FAT entries and its entry's prefix in its parent.
    void AddFolderPath(const std::string& folder, std::vector<ByteRange>& out) const {
        for (uint32_t c : FolderClusters(folder)) {
            if (c != 0) out.push_back(FatEntryBytes(c));
        }
        if (folder.empty()) return;
        const int64_t entry = EntryOf(folder, IsDeleted(folder));
        if (entry < 0) return;
        const auto prefix = PrefixUpTo(Parent(folder), entry);
        out.insert(out.end(), prefix.begin(), prefix.end());
        AddFolderPath(Parent(folder), out);
    }

private:
    const FatImage& image_;
    FatGeometry g_;
    std::set<std::string> deletedFolders_;
    mutable std::map<std::string, int64_t> entries_;
};

}  // namespace

void MakeDamageCard(FatImage& image, const ContentMaker& content, FatCard& card) {
    // Folders are made before the files so that every file's clusters are contiguous.
    const std::vector<std::string> folders = {"DCIM", "DCIM/100CAM", "DOCS", "OLD"};
    const std::set<std::string> deletedFolders = {"OLD"};
    for (const std::string& f : folders) ASSERT_TRUE(image.MakeDir("/" + f));
    struct Spec {
        const char* folder;
        const char* name;
        bool deleted;
    };
    std::vector<Spec> specs;
    static const char* const kCamera[] = {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.PNG",
                                          "IMG_0004.JPG", "IMG_0005.JPG", "IMG_0006.PNG",
                                          "IMG_0007.JPG", "IMG_0008.JPG", "IMG_0009.JPG"};
    for (size_t i = 0; i < std::size(kCamera); ++i) {
        specs.push_back({"DCIM/100CAM", kCamera[i], i % 3 != 1});
    }
    specs.push_back({"DCIM/100CAM", "Holiday at the lake.jpg", true});
    specs.push_back({"DOCS", "REPORT.TXT", true});
    specs.push_back({"DOCS", "Notes with a long name.txt", true});
    specs.push_back({"DOCS", "KEEP.TXT", false});
    specs.push_back({"", "LOOSE.JPG", true});
    specs.push_back({"", "LIVE.PNG", false});
    specs.push_back({"OLD", "A.TXT", true});
    specs.push_back({"OLD", "B.JPG", true});
    uint32_t seed = 1;
    for (const Spec& s : specs) {
        FatCardFile f;
        f.folder = s.folder;
        f.name = s.name;
        f.deleted = s.deleted || deletedFolders.count(s.folder);
        f.bytes = content(s.name, seed++);
        ASSERT_FALSE(f.bytes.empty()) << s.name;
        const std::string where = f.folder.empty() ? "" : "/" + f.folder;
        ASSERT_TRUE(image.Put(f.bytes, where + "/" + f.name));
        card.files.push_back(std::move(f));
    }
    for (const FatCardFile& f : card.files) {
        if (f.deleted && !deletedFolders.count(f.folder)) {
            ASSERT_TRUE(image.Delete("/" + (f.folder.empty() ? "" : f.folder + "/") + f.name));
        }
    }
    for (const std::string& f : deletedFolders) ASSERT_TRUE(image.DeleteTree("/" + f));

    const Layout layout(image, deletedFolders);
    const FatGeometry& g = layout.geometry();
    const uint64_t bps = layout.Bps();
    const std::vector<uint8_t> pristine = ReadWholeFile(image.path());
    card.bootSector = {{0, bps}};
    uint32_t lastCluster = 2;
    for (const std::string& folder : folders) {
        for (const ByteRange& r : layout.FolderBytes(folder)) card.directories.push_back(r);
        for (uint32_t c : layout.FolderClusters(folder)) lastCluster = std::max(lastCluster, c);
    }
    for (const ByteRange& r : layout.FolderBytes("")) card.directories.push_back(r);
    // Flips past a folder's last entry would mostly land in unused zeros: the used part and the
    // two entries after it.
    for (ByteRange& r : card.directories) {
        uint64_t used = r.begin;
        for (uint64_t at = r.begin; at + 32 <= r.end; at += 32) {
            if (pristine[at] != 0) used = at + 32;
        }
        r.end = std::min(r.end, used + 64);
    }

    // Fields of the boot sector a scan reads (the parameter block, the signature at 510 and at
    // the sector end) and the first two FAT entries (media byte, end marks).
    const std::vector<ByteRange> shared = {
        {0, 90},
        {510, 512},
        {bps - 2, bps},
        {layout.FatEntryBytes(0).begin, layout.FatEntryBytes(1).end}};
    for (FatCardFile& f : card.files) {
        const int64_t entry =
            layout.EntryOf((f.folder.empty() ? "" : f.folder + "/") + f.name, f.deleted);
        ASSERT_GE(entry, 0) << f.name;
        f.firstCluster = image.EntryCluster(entry);
        const uint32_t clusters =
            uint32_t((f.bytes.size() + g.BytesPerCluster() - 1) / g.BytesPerCluster());
        // Written to a fresh card one after another: each file's clusters are contiguous.
        for (uint32_t i = 0; i < clusters; ++i) {
            const ByteRange r = layout.ClusterBytes(f.firstCluster + i);
            const uint64_t n = std::min<uint64_t>(
                r.end - r.begin, f.bytes.size() - uint64_t(i) * g.BytesPerCluster());
            ASSERT_TRUE(std::equal(f.bytes.begin() + i * g.BytesPerCluster(),
                                   f.bytes.begin() + i * g.BytesPerCluster() + n,
                                   pristine.begin() + r.begin))
                << f.name << " is not contiguous";
            f.data.push_back(r);
            f.metadata.push_back(layout.FatEntryBytes(f.firstCluster + i));
            lastCluster = std::max(lastCluster, f.firstCluster + i);
        }
        f.metadata.insert(f.metadata.end(), shared.begin(), shared.end());
        const auto prefix = layout.PrefixUpTo(f.folder, entry);
        f.metadata.insert(f.metadata.end(), prefix.begin(), prefix.end());
        layout.AddFolderPath(f.folder, f.metadata);
        card.fileData.insert(card.fileData.end(), f.data.begin(), f.data.end());
    }
    // The FATs as far as clusters are in use, and a little beyond.
    const uint64_t fatBytes = std::min<uint64_t>(
        uint64_t(g.fatSectors) * bps,
        (layout.FatEntryBytes(lastCluster + 64).end - g.FatStart() * bps + bps - 1) / bps * bps);
    for (uint32_t k = 0; k < g.fatCount; ++k) {
        const uint64_t start = (g.FatStart() + uint64_t(k) * g.fatSectors) * bps;
        card.fats.push_back({start, start + fatBytes});
    }
}

std::vector<ScanEntry> AllFileEntries(IFileRecoveryParse& engine) {
    std::vector<ScanEntry> out;
    const std::string all = std::string(kImageTypes) + "|" + kAudioTypes + "|" + kDocumentTypes +
                            "|" + kVideoTypes + "|" + kArchiveTypes + "|*.other";
    EXPECT_EQ(engine.SearchEntries(all, out), 1);
    std::erase_if(out, [](const ScanEntry& e) { return e.isFolder != 0; });
    return out;
}

}  // namespace keldrin::test
