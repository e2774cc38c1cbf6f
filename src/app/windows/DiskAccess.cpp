#include "app/windows/DiskAccess.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>

#include "platform/DiskRegistry.h"

namespace keldrin {

QString UDisksBlockPath(const QString& deviceName) {
    // The service spells every byte outside [A-Za-z0-9] as "_" and two hex digits.
    QString path = "/org/freedesktop/UDisks2/block_devices/";
    for (const char c : deviceName.toUtf8()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            path += QChar(c);
        else
            path += QString("_%1").arg(uint8_t(c), 2, 16, QChar('0'));
    }
    return path;
}

bool EnsureDiskReadable(uint32_t diskNumber, QString* failure) {
    DiskRegistry& registry = DiskRegistry::Instance();
    auto disk = registry.Find(diskNumber);
    if (!disk) {
        if (failure) *failure = "the disk is gone";
        return false;
    }
    if (int kept = registry.DuplicateDiskDescriptor(diskNumber); kept >= 0) {
        close(kept);
        return true;
    }
    if (access(disk->deviceNode.c_str(), R_OK) == 0 || disk->isImage) return true;

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        if (failure) *failure = bus.lastError().message();
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.UDisks2", UDisksBlockPath(QString::fromStdString(disk->name)),
        "org.freedesktop.UDisks2.Block", "OpenForBackup");
    call << QVariantMap();
    // Lets polkit ask the user for an administrator's password.
    call.setInteractiveAuthorizationAllowed(true);
    // The user may take a while to answer the password prompt.
    QDBusMessage reply = bus.call(call, QDBus::Block, 5 * 60 * 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (failure) *failure = reply.errorMessage();
        return false;
    }
    auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    if (!fd.isValid()) {
        if (failure) *failure = "no descriptor came back";
        return false;
    }
    // The reply's descriptor closes with it: keep a duplicate of our own.
    int own = fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (own < 0) return false;
    if (!registry.SetDiskDescriptor(diskNumber, own)) {
        if (failure) *failure = "the disk service handed over a descriptor open for writing";
        return false;
    }
    return true;
}

}  // namespace keldrin
