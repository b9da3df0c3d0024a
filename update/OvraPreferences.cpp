/*
 * Reads and writes the preferences as one JSON object, driven by the caller's table of properties.
 * Loading goes from the file's bytes through Qt's parser to each property's write function; saving
 * collects the read functions' results into an object, lays it out as text with appendValue and
 * swaps the finished file in by rename. An entry carries either the string pair of functions or
 * the value pair, and IsStringArray decides in both directions which pair is called. Failures end
 * in a quiet return from LoadPrefs and in false from SavePrefs.
 */
#include "OvraPreferences.h"

#include "RuntimeException.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ovra {

namespace {

void appendString(QByteArray &out, const QString &text)
{
    // Escape into a QString and encode once, so a surrogate pair stays one character.
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped += u'"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"': escaped += u"\\\""; break;
        case u'\\': escaped += u"\\\\"; break;
        case u'/': escaped += u"\\/"; break;
        case u'\b': escaped += u"\\b"; break;
        case u'\f': escaped += u"\\f"; break;
        case u'\n': escaped += u"\\n"; break;
        case u'\r': escaped += u"\\r"; break;
        case u'\t': escaped += u"\\t"; break;
        default:
            if (u < 0x20)
                escaped += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
            else
                escaped += c;
        }
    }
    escaped += u'"';
    out += escaped.toUtf8();
}

// Appends value at the place where out ends, so the caller has already written the key or the
// indentation. depth is the nesting level of the value itself: at depth 1 its members are indented
// by 4 blanks and its closing bracket by 2.
void appendValue(QByteArray &out, const QJsonValue &value, int depth)
{
    const QByteArray indent(2 * (depth + 1), ' ');
    const QByteArray closingIndent(2 * depth, ' ');
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.isEmpty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        for (auto it = object.begin(); it != object.end(); ++it) {
            out += indent;
            appendString(out, it.key());
            out += ": ";
            appendValue(out, it.value(), depth + 1);
            // JSON allows no comma after the last member, so the end has to be recognised before
            // the separator is chosen.
            out += std::next(it) == object.end() ? "\n" : ",\n";
        }
        out += closingIndent + '}';
        return;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (qsizetype i = 0; i < array.size(); ++i) {
            out += indent;
            appendValue(out, array.at(i), depth + 1);
            out += i + 1 == array.size() ? "\n" : ",\n";
        }
        out += closingIndent + ']';
        return;
    }
    case QJsonValue::String:
        appendString(out, value.toString());
        return;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QJsonValue::Double: {
        // Let Qt's writer format the number, which keeps integers exact.
        const QByteArray compact = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // A QJsonDocument holds just an array or an object, so the number travels in a one-element
        // array and its brackets are cut off here: "[42]" has 4 bytes, and mid(1, 2) leaves "42".
        out += compact.mid(1, compact.size() - 2);
        return;
    }
    // Null and undefined values both end up here.
    default:
        out += "null";
    }
}

// Loads one property; throws when the file's value does not fit it.
void loadProperty(const PersistedProperty &property, const QJsonValue &value)
{
    if (!property.IsStringArray()) {
        property.WriteValue(value);
        return;
    }
    // The type is checked before WriteStrings runs, so a value that does not fit leaves the old
    // list untouched.
    if (!value.isArray())
        throw IllegalCastException(QStringLiteral("The preference %1 is not a list.").arg(property.Name));
    property.WriteStrings(JSONToStringArray(value.toArray()));
}

// The file's bytes, or nothing when it is missing or anything but a regular file. A link in its
// place is never followed, and a pipe there must not hold up the start.
std::optional<QByteArray> readOwnFile(const QString &path)
{
    // O_NOFOLLOW refuses a link in the last part of the path only; links among the parent folders
    // are still followed. O_NONBLOCK lets the open of a pipe without a writer return at once.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status;
    // Asks the open descriptor rather than the path, so the file that is checked is the file that
    // is read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QFile file;
    // Once this succeeds the QFile owns fd and closes it on leaving the function; until then each
    // early return has to close it.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return file.readAll();
}

// write may take fewer bytes than it was offered, so the loop goes on from where it stopped: if 4
// of 10 bytes are taken, data moves on by 4 and left is 6.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        // A signal arrived before anything was written; the same bytes are offered again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// Writes the file as a new file beside it and renames that over the name. The rename replaces a
// link in its place rather than what the link points at, and fails on a folder, which stays.
bool replaceOwnFile(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // mkostemp replaces the six X characters in this buffer, so from then on pattern holds the
    // real name that rename and unlink need.
    QByteArray pattern = QFile::encodeName(QDir(info.absolutePath()).filePath(
        QLatin1Char('.') + info.fileName() + QStringLiteral(".XXXXXX")));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // The bytes are forced to disk before the rename, so that a crash does not leave the name
    // pointing at a file whose content never arrived.
    bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is released even after a failed
    // write.
    written = ::close(fd) == 0 && written;
    if (written && ::rename(pattern.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    ::unlink(pattern.constData());
    return false;
}

} // namespace

QString PreferencesFileName()
{
    return QStringLiteral("Ovra_Preferences");
}

// Both functions hold a reference to field, so the property must not be used after the object that
// owns field is gone.
PersistedProperty PersistedProperty::StringArray(const QString &name, QStringList &field)
{
    PersistedProperty property;
    property.Name = name;
    property.ReadStrings = [&field] { return field; };
    property.WriteStrings = [&field](const QStringList &values) { field = values; };
    return property;
}

// Leaves ReadStrings empty, which is what makes IsStringArray return false for this entry.
PersistedProperty PersistedProperty::Value(const QString &name, std::function<QJsonValue()> read,
                                           std::function<void(const QJsonValue &)> write)
{
    PersistedProperty property;
    property.Name = name;
    property.ReadValue = std::move(read);
    property.WriteValue = std::move(write);
    return property;
}

bool IsPersistedName(const QString &name)
{
    return name.endsWith(QLatin1String("Pref"), Qt::CaseSensitive);
}

void LoadPrefs(const QString &prefFile, const std::vector<PersistedProperty> &properties)
{
    if (prefFile.isEmpty())
        return;
    const std::optional<QByteArray> text = readOwnFile(prefFile);
    if (!text)
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    // The table leads, not the file: unknown keys in the file are ignored, and a property whose
    // key is absent keeps its present value.
    const QJsonObject object = document.object();
    try {
        for (const PersistedProperty &property : properties) {
            if (IsPersistedName(property.Name) && object.contains(property.Name))
                loadProperty(property, object.value(property.Name));
        }
    } catch (const RuntimeException &) {
        // An unreadable value ends the load; the next save writes a sound file.
    }
}

bool SavePrefs(const QString &prefFile, const std::vector<PersistedProperty> &properties)
{
    if (prefFile.isEmpty())
        return false;
    // The whole object is built before the file is touched, so an exception from a read function
    // leaves the old file as it was. QJsonObject keeps its keys sorted, so the table's order does
    // not show in the file.
    QJsonObject object;
    try {
        for (const PersistedProperty &property : properties) {
            if (!IsPersistedName(property.Name))
                continue;
            object.insert(property.Name, property.IsStringArray() ? QJsonValue(StringArrayToJSON(property.ReadStrings()))
                                                                  : property.ReadValue());
        }
    } catch (const RuntimeException &) {
        return false;
    }

    return replaceOwnFile(prefFile, ToReadableJSON(object));
}

// Gives exactly one string for each element, whatever its type: "a" stays a, [1,2] becomes the
// text [1,2], true becomes true, and null becomes an empty string.
QStringList JSONToStringArray(const QJsonArray &json)
{
    QStringList values;
    values.reserve(json.size());
    for (const QJsonValue &element : json) {
        if (element.isString())
            values.append(element.toString());
        else if (element.isArray() || element.isObject())
            values.append(QString::fromUtf8(
                element.isArray() ? QJsonDocument(element.toArray()).toJson(QJsonDocument::Compact)
                                  : QJsonDocument(element.toObject()).toJson(QJsonDocument::Compact)));
        else
            values.append(element.toVariant().toString());
    }
    return values;
}

QJsonArray StringArrayToJSON(const QStringList &values)
{
    QJsonArray array;
    for (const QString &value : values)
        array.append(value);
    return array;
}

QByteArray ToReadableJSON(const QJsonValue &value)
{
    QByteArray out;
    appendValue(out, value, 0);
    out += '\n';
    return out;
}

} // namespace Ovra
