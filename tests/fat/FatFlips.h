// A FAT card for the byte-flip damage tests, with what each of its deleted files depends on: the
// boot sector fields, the first FAT's entries of its clusters and of its folders' clusters, and
// every directory byte from the start of each folder on its path up to the entry that leads on.
// A file none of whose bytes were flipped is spared, and must come out byte-identical.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Damage.h"
#include "FatFixture.h"

namespace keldrin::test {

struct FatCardFile {
    std::string folder;  // "DCIM/100CAM", "" for the root
    std::string name;    // as put: an 8.3 upper-case name or a long name
    bool deleted = false;
    std::vector<uint8_t> bytes;
    uint32_t firstCluster = 0;        // known once the card is made
    std::vector<ByteRange> metadata;  // what the fast scan reads to find and copy it
    std::vector<ByteRange> data;      // its clusters, as far as its size
};

struct FatCard {
    std::vector<FatCardFile> files;
    std::vector<ByteRange> bootSector;   // the whole first sector
    std::vector<ByteRange> fats;         // every FAT copy, as far as clusters are in use
    std::vector<ByteRange> directories;  // the root and every folder's clusters
    std::vector<ByteRange> fileData;     // the clusters of every file
};

// Makes folders and files (some deleted, two in a folder deleted with them) on a fresh image and
// works out the byte ranges above. content(name, seed) gives each file's bytes.
using ContentMaker = std::function<std::vector<uint8_t>(const std::string& name, uint32_t seed)>;
void MakeDamageCard(FatImage& image, const ContentMaker& content, FatCard& card);

// The file entries of every kind a scan stored (the folder tree is not walked: a damaged folder
// must not hide what lies below it).
std::vector<ScanEntry> AllFileEntries(IFileRecoveryParse& engine);

}  // namespace keldrin::test
