// A long test class cut into parts that CTest runs side by side. TOLVARO_TEST_PART="k/n" runs part
// k (0-based) of n: part k < n - 1 is the k-th group of function names, the last part every test
// function that no group names. n must be the number of groups plus one, and every name must be a
// test function, so that a part list out of step with the class fails instead of leaving tests out.
// Without the variable, or with function names on the command line, the class runs as usual.
#pragma once

#include <QCoreApplication>
#include <QMetaMethod>
#include <QStringList>
#include <QtTest>

#include <algorithm>
#include <cstdio>

namespace TestParts {

inline QStringList testFunctions(const QMetaObject &meta)
{
    static const QStringList fixtures{"initTestCase", "cleanupTestCase", "init", "cleanup"};
    QStringList names;
    // From the first method on, as QTest goes: test functions of a base class run too.
    for (int i = 0; i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        const QString name = QString::fromLatin1(method.name());
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Private &&
            method.parameterCount() == 0 && method.returnType() == QMetaType::Void && !fixtures.contains(name) &&
            !name.endsWith(QLatin1String("_data")))
            names << name;
    }
    return names;
}

// The arguments for QTest::qExec, or an empty list (with a message) when the part list is wrong.
inline QStringList arguments(const QMetaObject &meta, const QStringList &given, const QList<QStringList> &groups)
{
    const QByteArray part = qgetenv("TOLVARO_TEST_PART");
    const bool namesGiven = std::any_of(given.begin() + 1, given.end(), [](const QString &a) { return !a.startsWith('-'); });
    if (part.isEmpty() || namesGiven)
        return given;
    const QList<QByteArray> kn = part.split('/');
    bool okK = false;
    bool okN = false;
    const int k = kn.value(0).toInt(&okK);
    const int n = kn.value(1).toInt(&okN);
    const QStringList all = testFunctions(meta);
    if (kn.size() != 2 || !okK || !okN || n != groups.size() + 1 || k < 0 || k >= n) {
        std::fprintf(stderr, "TOLVARO_TEST_PART=%s does not fit the class's %lld groups\n", part.constData(),
                     static_cast<long long>(groups.size()));
        return {};
    }
    QStringList named;
    for (const QStringList &group : groups) {
        // An empty group would hand QTest no names, and it would run the whole class.
        if (group.isEmpty()) {
            std::fprintf(stderr, "the part list has an empty group\n");
            return {};
        }
        for (const QString &name : group) {
            if (!all.contains(name)) {
                std::fprintf(stderr, "part list names %s, which is no test function\n", qPrintable(name));
                return {};
            }
        }
        named << group;
    }
    QStringList out = given;
    if (k < groups.size()) {
        out << groups.at(k);
    } else {
        for (const QString &name : all) {
            if (!named.contains(name))
                out << name;
        }
        if (out.size() == given.size()) {
            std::fprintf(stderr, "the groups name every test function: the last part has none\n");
            return {};
        }
    }
    return out;
}

template <class T>
int run(int argc, char *argv[], const QList<QStringList> &groups)
{
    QCoreApplication app(argc, argv);
    const QStringList args = arguments(T::staticMetaObject, app.arguments(), groups);
    if (args.isEmpty())
        return 1;
    T test;
    return QTest::qExec(&test, args);
}

} // namespace TestParts
