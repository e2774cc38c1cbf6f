// Read access through the system's disk service: a stand-in UDisks2 service on a private bus
// (DBUS_SYSTEM_BUS_ADDRESS) hands back a descriptor for one disk and refuses another.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QTest>
#include <QTreeWidget>
#include <fstream>
#include <sstream>

#include "FakeDeviceTree.h"
#include "Fixtures.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "app/windows/DiskAccess.h"
#include "app/windows/MainWnd.h"
#include "app/windows/MainWndDisks.h"
#include "platform/DiskRegistry.h"
#include "storage/SectorDevice.h"

namespace keldrin {
namespace {

// Answers Block.OpenForBackup as the real service does once polkit said yes: a read-only
// descriptor of the device (here the image standing for it); "sdc" is refused.
constexpr const char* kService = R"(
import os, sys, dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(os.environ['DBUS_SYSTEM_BUS_ADDRESS'])
class Block(dbus.service.Object):
    def __init__(self, name, image):
        dbus.service.Object.__init__(self, bus, '/org/freedesktop/UDisks2/block_devices/' + name)
        self.image = image
    @dbus.service.method('org.freedesktop.UDisks2.Block', in_signature='a{sv}', out_signature='h')
    def OpenForBackup(self, options):
        if not self.image:
            raise dbus.exceptions.DBusException('Not authorized to perform operation',
                name='org.freedesktop.UDisks2.Error.NotAuthorized')
        return dbus.types.UnixFd(os.open(self.image, os.O_RDONLY))
blocks = [Block('sdb', sys.argv[1]), Block('sdc', '')]
name = dbus.service.BusName('org.freedesktop.UDisks2', bus)
print('ready', flush=True)
GLib.MainLoop().run()
)";

// Starts a separate dbus-daemon and points DBUS_SYSTEM_BUS_ADDRESS at it, so the program's
// system-bus calls reach the Python service and nothing else.
class PrivateBus {
public:
    PrivateBus() {
        // The daemon forks and prints two lines to standard output, first the bus address and then
        // the pid. They are read in that order.
        auto r = test::RunShell("dbus-daemon --session --fork --print-address=1 --print-pid=1");
        // If the daemon fails to start, address_ stays empty and the test stops at its assertion.
        if (r.status != 0) return;
        std::istringstream lines(r.output);
        std::string pid;
        std::getline(lines, address_);
        std::getline(lines, pid);
        // atoi gives 0 for a line it cannot parse, and the destructor then kills nothing.
        pid_ = std::atoi(pid.c_str());
    }
    ~PrivateBus() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    int pid_ = 0;
};

TEST(DiskAccess, DiskServiceHandsBackADescriptorOrTheUserIsToldWhichDevice) {
    if (!test::HaveTool("dbus-daemon") ||
        test::RunShell("/usr/bin/python3 -c 'import dbus, gi'").status != 0) {
        GTEST_SKIP() << "dbus-daemon or python3-dbus is missing";
    }
    // Names are escaped for the object path: "/" becomes "_2f", so "cciss/c0d0" turns into
    // "cciss_2fc0d0".
    EXPECT_EQ(UDisksBlockPath("mmcblk0"), "/org/freedesktop/UDisks2/block_devices/mmcblk0");
    // Names without special characters pass through unchanged, as mmcblk0 does.
    EXPECT_EQ(UDisksBlockPath("cciss/c0d0"), "/org/freedesktop/UDisks2/block_devices/cciss_2fc0d0");

    test::TempDir dir;
    test::InstallLanguageFolder(dir.path());
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    test::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.address());

    // The "device": an image whose first sector the scan must read through the descriptor.
    auto image = dir / "card.img";
    {
        std::vector<uint8_t> bytes(1 << 20, 0);
        // Byte i is i*7 truncated to a byte, so byte 3 is 21, which the read below checks.
        for (size_t i = 0; i < 512; ++i) bytes[i] = uint8_t(i * 7);
        test::WriteWholeFile(image, bytes);
    }
    std::ofstream(dir / "service.py") << kService;
    QProcess service;
    service.start("/usr/bin/python3", {QString::fromStdString((dir / "service.py").string()),
                                       QString::fromStdString(image.string())});
    // The script prints "ready" only after it has claimed the UDisks2 name, so once output arrives
    // the window's calls can be answered. Standard error is shown if it never does.
    ASSERT_TRUE(service.waitForReadyRead(10000)) << service.readAllStandardError().toStdString();

    test::FakeDeviceTree tree;
    test::FakeDisk card;
    card.bytes = 1 << 20;
    card.bus = test::FakeBus::kUsb;
    tree.AddDisk("sdb", card);
    // Both disks share one description but differ in the service: sdb gets an image path, while
    // sdc gets an empty one and is refused.
    tree.AddDisk("sdc", card);
    tree.AddPartition("sdb", 1, 8, 2040);
    tree.AddPartition("sdc", 1, 8, 2040);
    // Nodes this process cannot open (as root can open anything, they are simply not there).
    for (const char* n : {"sdb", "sdc"}) std::filesystem::remove(tree.NodeOf(n));

    CMainWnd window;
    ASSERT_TRUE(window.Create());
    window.show();
    ASSERT_TRUE(test::WaitFor([&] { return window.Disks().RefreshCount() >= 1; }));
    auto* list = window.Find<QTreeWidget>("DiskList");
    ASSERT_EQ(list->topLevelItemCount(), 2) << "both are listed without being opened";

    // Top item 0 is sdb and item 1 is sdc.
    std::vector<ScanTarget*> sdb = CDiskPage::TargetsOf(list->topLevelItem(0));
    ASSERT_FALSE(sdb.empty());
    // The device nodes were removed above, so the sector read that follows can succeed only
    // through the descriptor EnsureReadable got from the service.
    EXPECT_TRUE(window.Disks().EnsureReadable(sdb));
    SectorDevice device;
    ASSERT_EQ(OpenPhysicalDisk(device, sdb[0]->volume->diskNumber), 0);
    std::vector<uint8_t> sector(512);
    uint32_t read = 0;
    ASSERT_EQ(ReadSectors(device, sector.data(), 0, 1, 512, &read), 0);
    EXPECT_EQ(sector[3], 21);
    CloseDevice(device);

    QString message;
    // The refusal brings up a modal box, so its answer is set up first and its text is captured.
    test::AnswerNextMessageBox("okbtn", &message);
    EXPECT_FALSE(window.Disks().EnsureReadable(CDiskPage::TargetsOf(list->topLevelItem(1))));
    // MSG0506 must carry the refused device, with its %s filled in with /dev/sdc.
    EXPECT_EQ(message, CLanguageManager::Instance().Message("MSG0506").replace("%s", "/dev/sdc"));

    // The service is stopped, and the test waits until the disk page is idle, all before the
    // window is destroyed at the end of the test.
    service.kill();
    service.waitForFinished();
    ASSERT_TRUE(test::WaitFor([&] { return !window.Disks().Busy(); }));
}

}  // namespace
}  // namespace keldrin
