// The header checks on one sector: IdentifyBlock, which runs only the rows whose key bytes the
// block carries, must answer as the walk over every row does, and the content check the FAT and
// NTFS engines use must accept the kind it names. No device: checks that would read on fail.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzMedium.h"
#include "signature/FileTypeSignature.h"

using namespace keldrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A sector of 512 bytes, or of 4096 for a longer input; the rest of the sector is zeros.
    const int32_t length = size > 512 ? 4096 : 512;
    std::vector<uint8_t> block(length, 0);
    std::memcpy(block.data(), data, std::min<size_t>(size, size_t(length)));
    SignatureContext& context = GetSignatureContext();
    context.device = nullptr;
    context.sectorSize = length;
    const SignatureHit fast = IdentifyBlock(block.data(), length);
    const SignatureHit walk = IdentifyBlockByWalk(block.data(), length);
    KELDRIN_FUZZ_CHECK(fast.row == walk.row && fast.typeId == walk.typeId);
    if (fast.row != nullptr) {
        KELDRIN_FUZZ_CHECK(FindSignatureByType(fast.typeId) != nullptr);
        MatchesExtension(block.data(), length, fast.row->extension, nullptr, length, 0);
    }
    return 0;
}
