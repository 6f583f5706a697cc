// Mounted file systems, which stand in for drives in the file browser.
#pragma once

#include <QString>
#include <QStringList>

// Root paths of the mounted, ready file systems, sorted, without repeats.
QStringList mountedVolumeRoots();

// The root of the mounted file system that holds `path` (the longest listed
// root that is `path` itself or one of its parents); "/" when none is.
QString volumeRootOf(const QString& path, const QStringList& roots);

// `directory` and `name` joined by one "/" (none added after a root "/").
QString joinPath(const QString& directory, const QString& name);
