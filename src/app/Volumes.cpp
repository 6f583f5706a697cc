/*
 * Lists the mounted volume roots and maps a path to the root that holds it, by longest matching
 * prefix. joinPath builds child paths from them.
 */
#include "Volumes.h"

#include <QStorageInfo>
#include <algorithm>

QStringList mountedVolumeRoots() {
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady()) roots << volume.rootPath();
    // "/" is always listed, so volumeRootOf's fallback is one of the roots.
    if (!roots.contains(QStringLiteral("/"))) roots << QStringLiteral("/");
    roots.sort();
    roots.removeDuplicates();
    return roots;
}

QString volumeRootOf(const QString& path, const QStringList& roots) {
    QString best = QStringLiteral("/");
    for (const QString& root : roots) {
        const bool holds = path == root || root == QLatin1String("/") ||
                           path.startsWith(root + QLatin1Char('/'));
        if (holds && root.size() > best.size()) best = root;
    }
    return best;
}

QString joinPath(const QString& directory, const QString& name) {
    return directory.endsWith(QLatin1Char('/')) ? directory + name
                                               : directory + QLatin1Char('/') + name;
}
