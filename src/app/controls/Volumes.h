// Mounted file systems, which stand in for drives in the file browser.
#pragma once

#include <QString>
#include <QStringList>

// One line of the system's mount table.
struct MountEntry {
    QString mountPoint;
    QString fileSystemType;
};

// The volumes a user recognises among `mounts`, as a file manager lists
// them: the root, then the other disk and network file systems in path
// order (a separate /home, data disks, /media/..., /run/media/..., /mnt/...).
// Left out: kernel and memory file systems (proc, sysfs, tmpfs, ...), snap
// and other squashfs images, and mounts under the system's own folders
// (/boot, /dev, /etc, /proc, /run, /snap, /sys, /var/lib, ...), except removable
// media under /run/media. Each root appears once.
QStringList userVolumeRoots(const QList<MountEntry>& mounts);

// userVolumeRoots of the mounted, ready file systems.
QStringList mountedVolumeRoots();

// The root of the mounted file system that holds `path` (the longest listed
// root that is `path` itself or one of its parents); "/" when none is.
QString volumeRootOf(const QString& path, const QStringList& roots);

// `directory` and `name` joined by one "/" (none added after a root "/").
QString joinPath(const QString& directory, const QString& name);
