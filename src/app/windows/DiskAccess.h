// Read access to a disk the user may not open: the system's disk service (UDisks2, on the system
// bus that DBUS_SYSTEM_BUS_ADDRESS names) opens it read-only for backup, asking for the
// administrator's consent through polkit as the desktop's disk tools do, and hands back a
// descriptor that the disk registry keeps for the disk. The program never runs as root and never
// changes a device's permissions. Interface thread (the call waits for the user's answer).
#pragma once

#include <QString>
#include <cstdint>

namespace keldrin {

// The D-Bus object of a block device ("sdb" -> ".../block_devices/sdb").
QString UDisksBlockPath(const QString& deviceName);

// True when the disk can be read now: its node opens for reading, a descriptor is kept already,
// or the disk service handed one over (then kept in the registry). *failure gets the service's
// reason when it refused or did not answer.
bool EnsureDiskReadable(uint32_t diskNumber, QString* failure = nullptr);

}  // namespace keldrin
