#pragma once
// The header block of an HTTP answer, in arrival order. Names compare without regard to case.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace Ovra {

class InternetHeaders
{
public:
    using Pairs = QList<QPair<QByteArray, QByteArray>>;

    InternetHeaders() = default;
    explicit InternetHeaders(Pairs pairs) : mPairs(std::move(pairs)) {}

    // The first header of that name, "" when the answer has none.
    QString Value(const QString &name) const
    {
        const QByteArray wanted = name.toLatin1();
        for (const auto &pair : mPairs) {
            if (pair.first.compare(wanted, Qt::CaseInsensitive) == 0)
                return QString::fromUtf8(pair.second);
        }
        return QString();
    }

    int Count() const { return int(mPairs.size()); }
    const Pairs &pairs() const { return mPairs; }

private:
    Pairs mPairs;
};

} // namespace Ovra
