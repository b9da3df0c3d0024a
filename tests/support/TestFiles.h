#pragma once
// Writing fixture files and reading back what the code under test wrote.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace TestFiles {

// Writes bytes to path and returns path; a fixture that cannot be written whole ends the test program.
inline QString Write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The file's bytes, or "<missing>" when it cannot be read.
inline QByteArray Read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace TestFiles
