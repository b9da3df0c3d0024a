#pragma once
// The stage for hand-over tests: the running application and a new release as fake bundles in a
// temporary folder, TMPDIR pointing into that folder, and the dialogs recorded instead of shown.
// Nothing outside the folder is touched and only fake executables are started.
#include "DialogService.h"
#include "FakeBundle.h"
#include "OvraInstall.h"
#include "RecordingDialogs.h"
#include "UpdateInitiater.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class HandOverSandbox
{
protected:
    static inline const QString kExecutable = QStringLiteral("Tolvaro2");

    bool SetUpSandbox(const QString &newBundleName, const QString &version)
    {
        mDir = std::make_unique<QTemporaryDir>();
        if (!mDir->isValid())
            return false;
        mTemp = mDir->filePath(QStringLiteral("tmp"));
        mRecord = mDir->filePath(QStringLiteral("record"));
        if (!QDir().mkpath(mTemp))
            return false;
        mAppBundle = FakeBundle::Make(mDir->filePath(QStringLiteral("Apps")), QStringLiteral("Tolvaro2.app"),
                                      kExecutable, QStringLiteral("old"));
        mNewBundle = FakeBundle::Make(mDir->filePath(QStringLiteral("download/decompressed")), newBundleName,
                                      kExecutable, QStringLiteral("new"));
        if (mAppBundle.isEmpty() || mNewBundle.isEmpty())
            return false;
        mOldTmpDir = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(mTemp));
        qputenv(FakeBundle::kRecordVariable, QFile::encodeName(mRecord));
        Ovra::setRunningApplicationForTesting(Ovra::RunningApplication{mAppBundle, kExecutable, version});
        mDialogs.messages.clear();
        mDialogs.explanations.clear();
        DialogService::setInstance(&mDialogs); // again: an earlier TearDownSandbox took it away
        return true;
    }

    void TearDownSandbox()
    {
        Ovra::UpdateInitiaterHolder::instance().setUpdateInitiater(nullptr);
        DialogService::setInstance(nullptr);
        Ovra::setRunningApplicationForTesting(std::nullopt);
        if (mOldTmpDir.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", mOldTmpDir);
        qunsetenv(FakeBundle::kRecordVariable);
        mDir.reset();
    }

    std::shared_ptr<Ovra::UpdateInitiater> ArmedInitiater() const
    {
        auto initiater = std::make_shared<Ovra::UpdateInitiater>();
        initiater->setReplacementAppFolder(mNewBundle);
        initiater->setReplacementExecutableName(kExecutable);
        return initiater;
    }

    std::unique_ptr<QTemporaryDir> mDir;
    RecordingDialogs mDialogs;
    QString mTemp, mAppBundle, mNewBundle, mRecord;

private:
    QByteArray mOldTmpDir;
};
