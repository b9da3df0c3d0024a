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
    // Throws IOException naming destination when no file can be made there.
    WorkbookFile(const QString &finalPath, const QString &destination);
    ~WorkbookFile();
    WorkbookFile(const WorkbookFile &) = delete;
    WorkbookFile &operator=(const WorkbookFile &) = delete;

    int Descriptor() const { return fd; }
    bool Unnamed() const { return unnamed; }

    // Gives the complete file the destination's mode, makes it durable and puts it in place.
    void Commit();

private:
    [[noreturn]] void fail(int err) const;
    std::string siblingPattern() const;
    void linkIntoFolder();

    QString finalPath;
    QString destination;
    std::string folder;
    std::string path; // the named file; empty while unnamed or once committed
    int fd = -1;
    bool unnamed = false;
    mode_t mode = 0600;
};
