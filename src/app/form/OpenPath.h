// Opening a file or folder from outside the window: the path named on the
// command line, or one dropped on the window. Both go through
// TFormMain::OpenPath (Unit1.h), the same way, with the path made absolute
// once: by pathFromArgument for an argument; a drop carries an absolute one.
#pragma once

#include <QString>

class QMimeData;
class TFormMain;

// `argument` made absolute against the current directory and cleaned of
// "." and ".." parts; empty for an empty argument. Links are not resolved:
// the browser shows the path the user named.
QString pathFromArgument(const QString& argument);

// The one local path a drag carries, which the window takes and opens as it
// opens the same path named on the command line: a folder or a file it
// shows opens, anything else gets the same error ("Cannot open file %s").
// Empty when the drag carries no URL, several, or one that is not a local
// file.
QString droppedPath(const QMimeData* data);

// Runs form.OpenPath(path) once the events already queued are handled, as
// an event of its own: after the window is first shown, and so that an
// error reaches the error box through the application frame.
void openPathWhenIdle(TFormMain& form, const QString& path);
