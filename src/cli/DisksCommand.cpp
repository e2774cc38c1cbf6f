// `keldrin disks`: the disk list of the desktop program, from the same enumerator, with the
// region of each item in the form the other commands take as SOURCE.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Format.h"
#include "storage/DiskEnumerator.h"

namespace keldrin::cli {
namespace {

// The SOURCE form of the item's area, so disk 1 from sector 2048 for 4096 sectors gives
// "disk:1:2048:4096".
std::string Region(const VolumeRecord& r) {
    return "disk:" + std::to_string(r.diskNumber) + ":" + std::to_string(r.start) + ":" +
           std::to_string(r.length);
}

// Items of any unlisted kind are also called "volume".
const char* ItemName(VolumeItem item) {
    switch (item) {
        case VolumeItem::kGap:
            return "gap";
        case VolumeItem::kWholeDisk:
            return "disk";
        case VolumeItem::kVolume:
        default:
            return "volume";
    }
}

// The "number" field carries the record's letter. Usage, free space and mount point appear only
// for mounted items; every other field is always present.
std::string Json(const VolumeRecord& r) {
    std::string o = "{\"number\":" + std::to_string(r.letter);
    o += ",\"disk\":" + std::to_string(r.diskNumber);
    o += ",\"item\":" + JsonString(ItemName(r.item));
    o += ",\"node\":" + JsonString(r.rootPath);
    o += ",\"partition\":" + std::to_string(r.partitionNumber);
    o += ",\"kind\":" + std::to_string(r.kind);
    o += ",\"fileSystem\":" + JsonString(r.fileSystem);
    o += ",\"label\":" + JsonString(r.label);
    o += ",\"uuid\":" + JsonString(r.uuid);
    o += ",\"start\":" + std::to_string(r.start);
    o += ",\"length\":" + std::to_string(r.length);
    o += ",\"bytesPerSector\":" + std::to_string(r.bytesPerSector);
    o += ",\"totalBytes\":" + std::to_string(r.totalBytes);
    o += ",\"mounted\":" + std::string(r.mounted ? "true" : "false");
    if (r.mounted) {
        o += ",\"usedBytes\":" + std::to_string(r.usedBytes);
        o += ",\"freeBytes\":" + std::to_string(r.freeBytes);
        o += ",\"mountPoint\":" + JsonString(r.mountPoint);
    }
    o += ",\"region\":" + JsonString(Region(r));
    o += ",\"diskNode\":" + JsonString(r.diskNode);
    o += ",\"vendor\":" + JsonString(r.diskVendor);
    o += ",\"model\":" + JsonString(r.diskModel);
    o += ",\"diskBytes\":" + std::to_string(r.diskBytes);
    o += ",\"removable\":" + std::string(r.removable ? "true" : "false");
    return o + "}";
}

// Volumes show their node, file system ("-" when unknown) and quoted label; gaps and whole disks
// show a word instead. Only volumes get the usage or "not mounted" tail.
std::string Line(const VolumeRecord& r) {
    std::string line = "  " + std::to_string(r.letter) + "  ";
    if (r.item == VolumeItem::kVolume) {
        line += r.rootPath + "  " + (r.fileSystem.empty() ? "-" : r.fileSystem);
        if (!r.label.empty()) line += "  " + JsonString(r.label);
    } else {
        line += r.item == VolumeItem::kGap ? "unallocated" : "whole disk";
    }
    line += "  " + Region(r) + "  " + SizeText(r.totalBytes);
    if (r.item == VolumeItem::kVolume) {
        line += r.mounted ? "  used " + SizeText(r.usedBytes) + "  free " + SizeText(r.freeBytes) +
                                "  at " + r.mountPoint
                          : "  not mounted";
    }
    return line;
}

}  // namespace

// Only removable disks are listed unless all is set. JSON mode prints "[]" for an empty list,
// while text mode prints a hint instead. A disk header is printed whenever the disk number
// changes, so the grouping relies on the enumerator giving each disk's items one after another.
int RunDisks(bool all, bool json) {
    DiskEnumerator enumerator;
    enumerator.Enumerate();
    std::vector<VolumeRecord> items;
    // A single record is reused and refilled by each NextRecord call; kept items are copied into
    // the vector.
    for (VolumeRecord r; enumerator.NextRecord(&r);)
        if (all || r.removable) items.push_back(r);
    if (json) {
        std::string out = "[";
        for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + Json(items[i]);
        std::printf("%s]\n", out.c_str());
        return kExitOk;
    }
    if (items.empty()) {
        std::printf(all ? "no disk found\n" : "no removable disk found (--all lists every disk)\n");
        return kExitOk;
    }
    int32_t disk = -1;
    for (const VolumeRecord& r : items) {
        if (r.diskNumber != disk) {
            disk = r.diskNumber;
            // Vendor and model are joined with one space and printed after two spaces when either
            // is present.
            std::string vendor = r.diskVendor + (r.diskModel.empty() ? "" : " " + r.diskModel);
            std::printf("disk %d  %s%s  %s  %u-byte sectors%s\n", disk, r.diskNode.c_str(),
                        vendor.empty() || vendor == " " ? "" : ("  " + vendor).c_str(),
                        SizeText(r.diskBytes).c_str(), r.bytesPerSector,
                        r.removable ? "" : "  not removable");
        }
        std::printf("%s\n", Line(r).c_str());
    }
    return kExitOk;
}

}  // namespace keldrin::cli
