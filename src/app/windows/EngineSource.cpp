/*
 * Implements the scan worker's engine source over the engine factory and the scan-log catalogue.
 * Earlier-scan questions are answered by casting to the deep-scan engine, and FactoryEngineSource
 * hands out one shared instance.
 */
#include "app/windows/EngineSource.h"

#include "deep/CProfessionalRecovery.h"
#include "engine/Factory.h"
#include "engine/ScanLogCatalogue.h"

namespace keldrin {

std::unique_ptr<IFileRecoveryParse> CFactoryEngineSource::OpenEngine(const ScanTarget& target,
                                                                     int32_t deep) {
    // Image targets open by path and number; every other target must carry a volume.
    if (target.IsImage()) return OpenImageRecovery(target.imagePath, target.imageNumber, deep);
    const ScanVolume& v = *target.volume;
    return OpenDiskRecovery(v.diskNumber, v.startSector, v.sectorCount, v.letter, deep);
}

void CFactoryEngineSource::BeginNewLogFolder() {
    if (ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue())
        catalogue->BeginNewLogFolder();
}

bool CFactoryEngineSource::EarlierScanFound(IFileRecoveryParse& engine) {
    return EarlierScanOf(engine).has_value();
}

void CFactoryEngineSource::DiscardEarlierScan(IFileRecoveryParse& engine) {
    // The folder is read before the flag is cleared, since clearing drops the engine's copy of the
    // record.
    const std::optional<std::filesystem::path> folder = EarlierScanOf(engine);
    ClearEarlierScan(engine);
    // With no folder, or an empty path, nothing is deleted.
    if (!folder || folder->empty()) return;
    if (ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue())
        catalogue->DeleteLogFolder(*folder);
}

// Only the deep-scan engine can hold an earlier scan; no fast engine has the flag.
std::optional<std::filesystem::path> CFactoryEngineSource::EarlierScanOf(
    IFileRecoveryParse& engine) {
    // The cast is null for any engine other than the deep-scan one.
    auto* deep = dynamic_cast<CProfessionalRecovery*>(&engine);
    return deep ? deep->EarlierScanFolder() : std::nullopt;
}

void CFactoryEngineSource::ClearEarlierScan(IFileRecoveryParse& engine) {
    if (auto* deep = dynamic_cast<CProfessionalRecovery*>(&engine)) deep->ClearEarlierScan();
}

CFactoryEngineSource& FactoryEngineSource() {
    // Built on first call and shared by every caller afterwards.
    static CFactoryEngineSource source;
    return source;
}

}  // namespace keldrin
