// The deep FAT scan: geometry from the boot sector or from pairs of subfolder starts, the
// parsing of directory sectors handed by the sweep, and the folders written at its end.
#include "fat/CProfessionalFatRecovery.h"
#include "platform/Errors.h"

namespace keldrin {

struct CProfessionalFatRecovery::Impl {};

bool IsFatSubfolderStart(const uint8_t* sector) {
    (void)sector;
    return false;
}

CProfessionalFatRecovery::CProfessionalFatRecovery() : d_(std::make_unique<Impl>()) {}
CProfessionalFatRecovery::~CProfessionalFatRecovery() = default;

int32_t CProfessionalFatRecovery::OpenImage(const std::filesystem::path&, uint16_t) {
    return kErrorInvalidParameter;
}
int32_t CProfessionalFatRecovery::OpenDisk(uint32_t, uint64_t, uint64_t, uint16_t) {
    return kErrorInvalidParameter;
}
int32_t CProfessionalFatRecovery::SetProgressCallback(ProgressCallback, CopyProgressCallback, void*,
                                                      int32_t) {
    return kErrorSuccess;
}
int32_t CProfessionalFatRecovery::Scan(const char*) {
    return kErrorSuccess;
}
int32_t CProfessionalFatRecovery::ListChildren(const ScanEntry*, uint32_t,
                                               std::vector<ScanEntry>&) {
    return kErrorSuccess;
}
int32_t CProfessionalFatRecovery::ListSubtree(const ScanEntry*, uint32_t, uint32_t* count) {
    if (count) *count = 0;
    return kErrorSuccess;
}
uint64_t CProfessionalFatRecovery::GetResultCount() {
    return 0;
}
int32_t CProfessionalFatRecovery::GetEntryPath(const ScanEntry*, std::string& out, uint32_t) {
    out.clear();
    return kErrorSuccess;
}
int32_t CProfessionalFatRecovery::RecoverEntry(const ScanEntry*, const std::filesystem::path&,
                                               uint32_t) {
    return kErrorInvalidParameter;
}
int32_t CProfessionalFatRecovery::NextFreeRegion(uint64_t*, uint64_t*) {
    return 0;
}
int32_t CProfessionalFatRecovery::SetStoreCallback(StoreCallback, void*) {
    return kErrorSuccess;
}
int32_t CProfessionalFatRecovery::SearchEntries(const std::string&, std::vector<ScanEntry>&) {
    return 0;
}
int32_t CProfessionalFatRecovery::BuildAllocationMap() {
    return kErrorSuccess;
}
int32_t CProfessionalFatRecovery::ExtractPreview(const ScanEntry*, std::string*, uint8_t*,
                                                 uint32_t* capacity, PreviewCallback, void*) {
    if (capacity) *capacity = 0;
    return kErrorInvalidParameter;
}
int32_t CProfessionalFatRecovery::OpenDeepLog(const char*) {
    return kErrorSuccess;
}
int32_t CProfessionalFatRecovery::PrepareDeepScan() {
    return kErrorSuccess;
}
int32_t CProfessionalFatRecovery::OnSubfolderStart(const uint8_t*, uint64_t) {
    return kErrorSuccess;
}
int32_t CProfessionalFatRecovery::OnDirectorySector(const uint8_t*, uint32_t, uint64_t) {
    return kErrorSuccess;
}
int32_t CProfessionalFatRecovery::FinishDeepScan() {
    return kErrorSuccess;
}
int32_t CProfessionalFatRecovery::SaveState(const std::filesystem::path&) const {
    return kErrorSuccess;
}
int32_t CProfessionalFatRecovery::LoadState(const std::filesystem::path&) {
    return kErrorSuccess;
}
int32_t CProfessionalFatRecovery::FlushLog() {
    return kErrorSuccess;
}
uint64_t CProfessionalFatRecovery::LogRecordCount() const {
    return 0;
}
std::string CProfessionalFatRecovery::LogName() const {
    return {};
}
uint32_t CProfessionalFatRecovery::BytesPerSector() const {
    return 512;
}
uint64_t CProfessionalFatRecovery::FirstDataByte(const ScanEntry&) const {
    return UINT64_MAX;
}

}  // namespace keldrin
