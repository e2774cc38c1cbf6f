// Writes every file of the shared real-file table that the tools on this machine can make into
// a folder, one "<name>.<extension or bin>" each: the raw material of the signature seeds.
// Usage: keldrin_write_real_files OUTDIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "RealFiles.h"
#include "TempDir.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 64;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    keldrin::test::TempDir work;
    int made = 0;
    for (const keldrin::test::RealFile& file : keldrin::test::RealFiles()) {
        std::string why;
        if (!keldrin::test::CanMake(file, &why)) continue;
        const std::vector<uint8_t> bytes =
            keldrin::test::MakeRealFile(file, work.path() / file.name, &why);
        if (bytes.empty()) continue;
        const std::string extension = *file.extension ? file.extension : "bin";
        std::ofstream(out / (std::string(file.name) + "." + extension), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ++made;
    }
    std::fprintf(stderr, "%d files\n", made);
    return made > 0 ? 0 : 1;
}
