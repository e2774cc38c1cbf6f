/*
 * Watches for device and mount changes and turns them into DeviceChanged signals. Start takes
 * baseline snapshots, starts the timer, and opens a udev monitor only on the real sysfs tree with
 * a udev control socket present. Monitor events go through ReadMonitor to OnUdevAction. Poll
 * compares fresh block snapshots with the last ones only when no monitor exists, and compares the
 * mount table on every beat.
 */
#include "app/windows/DeviceWatcher.h"

#include <libudev.h>

#include <QFile>
#include <QSocketNotifier>
#include <QStringList>
#include <filesystem>
#include <system_error>

#include "platform/DiskRegistry.h"
#include "platform/Sysfs.h"

namespace keldrin {

CDeviceWatcher::CDeviceWatcher(QObject* parent) : QObject(parent) {
    // The timer runs in both modes, because the mount table is only ever polled.
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &CDeviceWatcher::Poll);
}

CDeviceWatcher::~CDeviceWatcher() {
    // The notifier watches the monitor's descriptor, so it goes before the monitor is released.
    delete notifier_;
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
}

bool CDeviceWatcher::Start() {
    // Baselines are taken before the timer starts, so the first Poll reports only what changed
    // since Start.
    blocks_ = BlockSnapshot();
    mounts_ = MountSnapshot();
    poll_.start();
    // A monitor only hears events where a udev daemon runs and sends them; a fake tree (tests)
    // is polled whatever the host runs.
    const bool realTree = SysfsRoot() == "/sys";
    std::error_code ec;
    if (realTree && std::filesystem::exists("/run/udev/control", ec)) {
        udev_ = udev_new();
        if (udev_) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        // If the block filter or receiving cannot be set up, the monitor is dropped and Start
        // falls back to polling.
        if (monitor_ &&
            (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) != 0 ||
             udev_monitor_enable_receiving(monitor_) != 0)) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
        if (monitor_) {
            notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
            connect(notifier_, &QSocketNotifier::activated, this, &CDeviceWatcher::ReadMonitor);
        }
    }
    return monitor_ != nullptr;
}

void CDeviceWatcher::ReadMonitor() {
    // Drains every queued device on one activation; the loop ends when receive returns null.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        // A missing action becomes an empty string, which matches no case and emits nothing.
        OnUdevAction(QString::fromUtf8(action ? action : ""));
        udev_device_unref(device);
    }
}

void CDeviceWatcher::OnUdevAction(const QString& action) {
    // A "change" is new media in a reader (or media pulled): the old card went, a new one came.
    if (action == "remove" || action == "change") emit DeviceChanged(Event::kRemoval);
    if (action == "add" || action == "change") emit DeviceChanged(Event::kArrival);
}

void CDeviceWatcher::Poll() {
    // With a monitor, udev reports block devices, so only the mount table is compared below.
    if (!monitor_) {
        QString blocks = BlockSnapshot();
        if (blocks != blocks_) {
            // Which one does not matter: every refresh compares the whole list.
            const bool grew = blocks.size() >= blocks_.size();
            blocks_ = blocks;
            emit DeviceChanged(grew ? Event::kArrival : Event::kRemoval);
        }
    }
    QString mounts = MountSnapshot();
    if (mounts != mounts_) {
        mounts_ = mounts;
        // Any mount table change is reported as an arrival.
        emit DeviceChanged(Event::kArrival);
    }
}

// Each block device with what tells one medium from the next: size, diskseq, its partitions.
QString CDeviceWatcher::BlockSnapshot() const {
    // Each line reads "name size diskseq partitions", e.g. "sdb 2048 5 sdb1 sdb2".
    QStringList lines;
    std::error_code ec;
    const std::filesystem::path block = SysfsRoot() / "block";
    // An iteration error ends the walk quietly; a missing block folder gives an empty snapshot.
    for (std::filesystem::directory_iterator it(block, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::filesystem::path& dir = it->path();
        QString line = QString::fromStdString(dir.filename().string());
        line += ' ' + QString::number(SysfsSize512(dir).value_or(0));
        line += ' ' + QString::fromStdString(ReadSysfsAttribute(dir, "diskseq").value_or(""));
        QStringList parts;
        std::error_code pec;
        for (std::filesystem::directory_iterator p(dir, pec), pend; !pec && p != pend;
             p.increment(pec))
            if (std::filesystem::exists(p->path() / "partition", pec))
                parts << QString::fromStdString(p->path().filename().string());
        // Sorting both lists keeps the directory order from making two equal states compare
        // different.
        parts.sort();
        lines << line + ' ' + parts.join(' ');
    }
    lines.sort();
    return lines.join('\n');
}

QString CDeviceWatcher::MountSnapshot() const {
    QFile file(QString::fromStdString(MountInfoPath().string()));
    // An unreadable mount table gives an empty string, which is then compared like any other.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace keldrin
