#pragma once
// The file a workbook is written into before it takes the destination's place. Where the file
// system allows it the file has no name until it is complete (a killed export leaves nothing
// behind); elsewhere it is a hidden file beside the destination, removed unless committed.
#include <QString>

#include <string>
#include <sys/types.h>

class WorkbookFile
{
public:
    // finalPath is the resolved destination (links already followed); its folder must exist.
    // unnamedAllowed false makes the named file even where an unnamed one could be had.
    // Throws IOException naming destination when no file can be made there.
    WorkbookFile(const QString &finalPath, const QString &destination, bool unnamedAllowed);
    ~WorkbookFile();
    WorkbookFile(const WorkbookFile &) = delete;
    WorkbookFile &operator=(const WorkbookFile &) = delete;

    int Descriptor() const { return fd; }
    bool Unnamed() const { return unnamed; }

    // Throws IOException when the destination's folder has been removed meanwhile: the workbook
    // would have nowhere to go.
    void CheckFolder() const;

    // Gives the complete file the destination's mode, makes it durable and puts it in place.
    void Commit();

private:
    [[noreturn]] void fail(int err) const;
    std::string siblingName() const;
    void linkIntoFolder();

    QString destination;
    std::string fileName; // the destination's name within its folder
    std::string tempName; // the named file within the folder; empty while unnamed or once committed
    int dirFd = -1;
    int fd = -1;
    bool unnamed = false;
    mode_t mode = 0600;
};
