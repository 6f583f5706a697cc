/*
 * Picks out the mounted file systems a user would see as volumes, and relates paths to them.
 * userVolumeRoots filters mount entries by file system type and by mount point, sorts and
 * deduplicates the rest, and puts "/" first. mountedVolumeRoots feeds it the valid, ready volumes
 * Qt reports. volumeRootOf picks the longest listed root that holds a path, and no function keeps
 * state between calls.
 */
#include "controls/Volumes.h"

#include <QStorageInfo>
#include <algorithm>

namespace {

// File systems that hold no user files: the kernel's views, memory-backed
// scratch space, and read-only package images.
bool isSystemFileSystem(const QString& type) {
    static const QStringList kTypes = {
        "autofs",    "binfmt_misc", "bpf",      "cgroup",   "cgroup2",  "configfs", "debugfs",
        "devpts",    "devtmpfs",    "efivarfs", "fusectl",  "hugetlbfs", "mqueue",  "nsfs",
        "proc",      "pstore",      "ramfs",    "rpc_pipefs", "securityfs", "selinuxfs", "squashfs",
        "sysfs",     "tmpfs",       "tracefs",  "overlay",  "nfsd",     "fuse.snapfuse", "fuse.gvfsd-fuse",
        "fuse.portal", "fuse.lxcfs", "none"};
    // An empty type counts as a system one, so a mount whose type is unknown is left out.
    return type.isEmpty() || kTypes.contains(type);
}

bool isUnder(const QString& path, const QString& folder) {
    // The added "/" keeps a sibling from matching: "/runner" is not under "/run", but "/run/user"
    // is.
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Mount points in the system's own folders; removable media that desktops
// mount under /run/media stay.
bool isSystemMountPoint(const QString& path) {
    // Checked before the list because /run/media lies under /run, which the list excludes.
    if (isUnder(path, QStringLiteral("/run/media"))) return false;
    static const QStringList kFolders = {"/boot", "/dev", "/etc", "/proc", "/run", "/snap", "/sys",
                                         "/var/lib", "/var/snap", "/var/run", "/tmp"};
    for (const QString& folder : kFolders)
        if (isUnder(path, folder)) return true;
    return false;
}

}  // namespace

QStringList userVolumeRoots(const QList<MountEntry>& mounts) {
    QStringList others;
    for (const MountEntry& mount : mounts) {
        const QString& path = mount.mountPoint;
        // Relative mount points are skipped and "/" is dropped here, then prepended once, so it
        // always comes first even when absent from `mounts`.
        if (path == QLatin1String("/") || !path.startsWith(QLatin1Char('/'))) continue;
        if (isSystemFileSystem(mount.fileSystemType) || isSystemMountPoint(path)) continue;
        others << path;
    }
    others.sort();  // by code point: the same order in every locale
    others.removeDuplicates();
    others.prepend(QStringLiteral("/"));
    return others;
}

QStringList mountedVolumeRoots() {
    QList<MountEntry> mounts;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady())
            mounts.append({volume.rootPath(), QString::fromLatin1(volume.fileSystemType())});
    return userVolumeRoots(mounts);
}

QString volumeRootOf(const QString& path, const QStringList& roots) {
    QString best = QStringLiteral("/");
    for (const QString& root : roots) {
        // "/" holds every path, so it is the fallback. For "/media/usb/a" with roots "/" and
        // "/media/usb", the longer "/media/usb" wins.
        const bool holds = path == root || root == QLatin1String("/") ||
                           path.startsWith(root + QLatin1Char('/'));
        if (holds && root.size() > best.size()) best = root;
    }
    return best;
}

QString joinPath(const QString& directory, const QString& name) {
    // "/" + "a" gives "/a"; "/home" + "a" gives "/home/a".
    return directory.endsWith(QLatin1Char('/')) ? directory + name
                                               : directory + QLatin1Char('/') + name;
}
