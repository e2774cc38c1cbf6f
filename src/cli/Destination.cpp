/*
 * Adapts the command line's Source to the engine's destination check by passing its devices and
 * files as a ScannedMedium.
 */
#include "cli/Destination.h"

#include "engine/RecoveryDestination.h"

namespace keldrin::cli {

bool DestinationOnMedium(const std::filesystem::path& destination, const Source& source,
                         std::string* why) {
    return keldrin::DestinationOnMedium(destination, ScannedMedium{source.devices, source.files},
                                        why);
}

}  // namespace keldrin::cli
