// Tells the main window that block devices came, went or changed, or that the mount table
// changed. Where udev runs, a libudev monitor on the "block" subsystem; elsewhere (containers,
// CI) the sysfs block folder is compared every 2 s. The mount table is compared on the same beat
// in both cases. Interface thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace keldrin {

class CDeviceWatcher : public QObject {
    Q_OBJECT
public:
    enum class Event { kArrival, kRemoval };
    static constexpr int kPollMs = 2000;

    explicit CDeviceWatcher(QObject* parent = nullptr);
    ~CDeviceWatcher() override;

    // Starts watching; true when the udev monitor is in use, false when sysfs is polled.
    bool Start();
    bool UsesUdev() const { return monitor_ != nullptr; }
    // What a udev event with this action ("add", "remove", "change") on a block device does.
    // The monitor calls it; tests inject events through it.
    void OnUdevAction(const QString& action);
    // One comparison of sysfs and the mount table with the last one (the poll's beat).
    void Poll();

signals:
    void DeviceChanged(keldrin::CDeviceWatcher::Event event);

private:
    QString BlockSnapshot() const;
    QString MountSnapshot() const;
    void ReadMonitor();

    ::udev* udev_ = nullptr;
    ::udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    QTimer poll_;
    QString blocks_;
    QString mounts_;
};

}  // namespace keldrin
