/*
 * Reads the kernel's mount table, finds the mount that holds a path, and names file systems for
 * display. ReadMountTable parses each mountinfo line with ParseLine and skips malformed ones.
 * MountHolding keeps the deepest mount point that is a whole-component prefix of the canonical
 * path. ProbeFileSystem opens a source read-only through OpenMediumReadOnly and asks libblkid for
 * its superblock. MountedFileSystemName uses that probe where the mount type alone does not tell
 * FAT12/16 from FAT32, or only says fuseblk.
 */
#include "platform/MountTable.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/DiskRegistry.h"
#include "platform/MediumOpen.h"

namespace keldrin {
namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string DecodeOctalEscapes(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                // Example: "My\040Disk" becomes "My Disk", since octal 040 is 32. A backslash not
                // followed by three octal digits, the first at most 3, is copied as it stands.
                out += char(((a - '0') << 6) | ((b - '0') << 3) | (c - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// One line: id parent major:minor root mount-point options [optional...] - type source super.
std::optional<MountEntry> ParseLine(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    if (fields.size() < 7) return std::nullopt;
    // The optional fields vary in number, so the "-" separator is searched from field 6 on. Type
    // and source are the two fields after it, and a line without both is dropped.
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 2 >= fields.size()) return std::nullopt;
    MountEntry e;
    unsigned major = 0, minor = 0;
    if (std::sscanf(fields[2].c_str(), "%u:%u", &major, &minor) != 2) return std::nullopt;
    e.major = major;
    e.minor = minor;
    e.mountPoint = DecodeOctalEscapes(fields[4]);
    e.fsType = fields[dash + 1];
    e.source = DecodeOctalEscapes(fields[dash + 2]);
    // Relative mount points are dropped, since MountHolding compares them against canonical
    // absolute paths.
    if (!e.mountPoint.is_absolute()) return std::nullopt;
    return e;
}

// True when prefix is path itself or a leading run of its whole components.
bool HoldsPath(const std::filesystem::path& prefix, const std::filesystem::path& path) {
    // Compares whole components, so /mnt/a holds /mnt/a/b but not /mnt/ab.
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q) {
        if (q->empty()) continue;  // trailing separator
        if (p == path.end() || *p != *q) return false;
        ++p;
    }
    return true;
}

size_t ComponentCount(const std::filesystem::path& p) {
    size_t n = 0;
    for (const auto& c : p) {
        if (!c.empty()) ++n;
    }
    return n;
}

}  // namespace

std::vector<MountEntry> ReadMountTable() {
    std::vector<MountEntry> entries;
    std::ifstream in(MountInfoPath());
    for (std::string line; std::getline(in, line);) {
        if (auto e = ParseLine(line)) entries.push_back(std::move(*e));
    }
    return entries;
}

std::optional<MountEntry> MountHolding(const std::filesystem::path& path) {
    std::error_code ec;
    // canonical resolves symlinks and fails for a path that does not exist, which yields no mount.
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    std::optional<MountEntry> best;
    size_t bestDepth = 0;
    for (auto& e : ReadMountTable()) {
        if (!HoldsPath(e.mountPoint, canonical)) continue;
        size_t depth = ComponentCount(e.mountPoint);
        // The deepest mount point wins. For /home/u/f both / (depth 1) and /home (depth 2) hold
        // it, and /home is kept. On equal depth the later line of the table replaces the earlier
        // one.
        if (!best || depth >= bestDepth) {
            bestDepth = depth;
            best = std::move(e);
        }
    }
    return best;
}

std::optional<FileSystemProbe> ProbeFileSystem(const std::filesystem::path& source, uint64_t offset,
                                               uint64_t size) {
    int fd = OpenMediumReadOnly(source);
    if (fd < 0) return std::nullopt;
    std::optional<FileSystemProbe> result;
    blkid_probe probe = blkid_new_probe();
    if (probe && blkid_probe_set_device(probe, fd, blkid_loff_t(offset), blkid_loff_t(size)) == 0) {
        blkid_probe_enable_superblocks(probe, 1);
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION |
                                                     BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
        blkid_probe_enable_partitions(probe, 0);
        // Safeprobe returns 0 only for one unambiguous result; nothing found, ambiguity or an
        // error leaves the result empty.
        if (blkid_do_safeprobe(probe) == 0) {
            auto value = [probe](const char* name) {
                const char* data = nullptr;
                size_t length = 0;
                if (blkid_probe_lookup_value(probe, name, &data, &length) != 0 || !data) {
                    return std::string();
                }
                return std::string(data);
            };
            FileSystemProbe found;
            found.type = value("TYPE");
            found.version = value("VERSION");
            found.label = value("LABEL");
            found.uuid = value("UUID");
            // A probe that reports no TYPE counts as nothing found.
            if (!found.type.empty()) result = std::move(found);
        }
    }
    if (probe) blkid_free_probe(probe);
    close(fd);
    return result;
}

std::string FileSystemDisplayName(const std::string& type, const std::string& version) {
    if (type == "vfat" || type == "msdos") {
        // An empty or unknown version counts as FAT32, as for a vfat mount whose source could not
        // be probed.
        return (version == "FAT12" || version == "FAT16") ? "FAT" : "FAT32";
    }
    if (type == "ntfs" || type == "ntfs3" || type == "ntfs-3g" || type == "fuse.ntfs-3g") {
        return "NTFS";
    }
    if (type == "exfat") return "exFAT";
    return type;
}

std::string MountedFileSystemName(const MountEntry& mount) {
    const std::string& type = mount.fsType;
    if (type == "vfat" || type == "msdos") {
        auto probe = ProbeFileSystem(mount.source);
        // The probe's version is used only when the probe also reports vfat; otherwise an empty
        // version gives FAT32.
        return FileSystemDisplayName(type, probe && probe->type == "vfat" ? probe->version : "");
    }
    if (type == "fuseblk") {
        // A FUSE block mount (ntfs-3g, exfat-fuse): name it by what is on its source.
        if (auto probe = ProbeFileSystem(mount.source)) {
            return FileSystemDisplayName(probe->type, probe->version);
        }
        // When the source cannot be probed, the raw type fuseblk is shown.
        return type;
    }
    return FileSystemDisplayName(type, "");
}

}  // namespace keldrin
