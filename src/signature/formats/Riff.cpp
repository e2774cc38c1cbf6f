#include "signature/formats/Riff.h"

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

namespace {
// "RIFF", its size, the form type and the first chunk id: the bytes both checks test.
constexpr int32_t kRiffHeaderBytes = 16;
}  // namespace

int32_t CheckAvi(const uint8_t* block, int32_t length) {
    if (!block || length < 16) return kNoMatchType;
    return (TextAt(block, length, 0, "RIFF") && TextAt(block, length, 8, "AVI ") &&
            TextAt(block, length, 12, "LIST"))
               ? 22
               : kNoMatchType;
}

int32_t CheckWav(const uint8_t* block, int32_t length) {
    if (!block || length < 16) return kNoMatchType;
    return (TextAt(block, length, 0, "RIFF") && TextAt(block, length, 8, "WAVE") &&
            TextAt(block, length, 12, "fmt "))
               ? 21
               : kNoMatchType;
}

namespace {

// The RIFF size counts everything after its own 8-byte chunk header. Summed in 64 bits so that a
// stated FFFFFFF8 does not wrap to 0; the sum cannot exceed 4 GiB + 7, so no further cap.
uint64_t RiffSize(const uint8_t* block, int32_t length) {
    if (!block || length < kRiffHeaderBytes) return OneSectorBytes();
    return HeaderFieldSize(uint64_t(Le32(block + 4)) + 8, kRiffHeaderBytes, UINT64_MAX);
}

}  // namespace

uint64_t SizeAvi(const uint8_t* block, int32_t length) {
    return RiffSize(block, length);
}

uint64_t SizeWav(const uint8_t* block, int32_t length) {
    return RiffSize(block, length);
}

}  // namespace keldrin
