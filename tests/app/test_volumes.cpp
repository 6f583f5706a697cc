// Which mounted file systems the drive box offers, from tables of mount
// entries as a desktop machine, a server and a container have them.
#include <QtTest>

#include "controls/Volumes.h"

// Registers the list type with Qt's meta-type system, which the QList<MountEntry> column in
// addColumn and QFETCH requires.
Q_DECLARE_METATYPE(QList<MountEntry>)

class VolumesTest : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a table of mount points and their file-system types with the roots
    // userVolumeRoots should return for it.
    void userVolumes_data() {
        QTest::addColumn<QList<MountEntry>>("mounts");
        QTest::addColumn<QStringList>("expected");
        // Here the proc, sysfs, devtmpfs and tmpfs mounts, the squashfs images under /snap, the
        // vfat /boot/efi and the fuse mount under /run/user are all expected to be left out. The
        // local disks, the removable media under /media and /run/media and the nfs4 and cifs
        // shares stay.
        QTest::newRow("desktop with snaps and removable media")
            << QList<MountEntry>{{"/", "ext4"},
                                 {"/proc", "proc"},
                                 {"/sys", "sysfs"},
                                 {"/dev", "devtmpfs"},
                                 {"/dev/shm", "tmpfs"},
                                 {"/run", "tmpfs"},
                                 {"/run/user/1000", "tmpfs"},
                                 {"/run/user/1000/gvfs", "fuse.gvfsd-fuse"},
                                 {"/snap/core22/1122", "squashfs"},
                                 {"/snap/firefox/3836", "squashfs"},
                                 {"/boot/efi", "vfat"},
                                 {"/home", "ext4"},
                                 {"/media/ana/USB STICK", "vfat"},
                                 {"/run/media/ana/Camera", "exfat"},
                                 {"/mnt/nas", "nfs4"},
                                 {"/mnt/share", "cifs"},
                                 {"/data", "xfs"},
                                 {"/tmp", "tmpfs"}}
            << QStringList{"/", "/data", "/home", "/media/ana/USB STICK", "/mnt/nas", "/mnt/share",
                           "/run/media/ana/Camera"};
        // The overlay root stays, but so does the ext4 /work while the ext4 /etc/hosts and
        // /var/lib/docker/x entries are not expected.
        QTest::newRow("container on an overlay")
            << QList<MountEntry>{{"/", "overlay"}, {"/proc", "proc"}, {"/etc/hosts", "ext4"},
                                 {"/work", "ext4"}, {"/var/lib/docker/x", "ext4"}}
            << QStringList{"/", "/work"};
        // The repeated /srv is expected once and "/" is expected although no entry names it; as in
        // the other rows the result is sorted, "/Backup" before "/srv".
        QTest::newRow("repeats and no root entry")
            << QList<MountEntry>{{"/srv", "btrfs"}, {"/srv", "btrfs"}, {"/Backup", "ext4"}}
            << QStringList{"/", "/Backup", "/srv"};
    }
    void userVolumes() {
        QFETCH(QList<MountEntry>, mounts);
        QFETCH(QStringList, expected);
        // The comparison is exact, so order and any duplicate count.
        QCOMPARE(userVolumeRoots(mounts), expected);
    }
};

QTEST_GUILESS_MAIN(VolumesTest)
#include "test_volumes.moc"
