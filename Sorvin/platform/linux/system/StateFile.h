#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace sorvin {

// A small file of Sorvin's state folder ($XDG_STATE_HOME/sorvin): kept between runs, read at
// times the main thread cannot wait. The file and its folder are opened as the model folders'
// files are: without following a link (one planted there would lead a write elsewhere), and
// without waiting on what is not a regular file (opening a FIFO waits for its other end for
// good); anything but a folder and a regular file is refused with an error. A write replaces
// the file whole, atomically, readable by the user alone, in a folder only the user may enter.
// The folders above Sorvin's own are the user's to place, links or not.
class StateFile {
public:
    // `path` names the file inside the folder that is Sorvin's own.
    explicit StateFile(QString path) : m_path(std::move(path)) {}

    // $XDG_STATE_HOME/sorvin (~/.local/state/sorvin when unset or not absolute).
    static QString standardFolder();

    const QString &path() const { return m_path; }

    // Its first `limit` bytes; nothing when there is no such file.
    Result<std::optional<QByteArray>> read(qint64 limit) const;
    Status replace(const QByteArray &bytes) const;
    // Gone afterwards, whatever stood there (a link itself, never what it points to).
    Status remove() const;

private:
    QString m_path;
};

}  // namespace sorvin
