#pragma once
// The checks a downloaded release goes through before it may be installed: its digest, what its
// archive declares before anything is unpacked, and the unpacked tree afterwards. A release comes
// from the network; nothing of it is trusted until it has passed these.
#include <QString>

namespace Ovra {

class ReleaseArchive
{
public:
    // Why an archive or its unpacked tree is refused.
    enum class Refusal {
        None,
        NotAnArchive,   // no readable zip directory
        UnsafeEntryName, // an absolute name, a ".." part, a backslash, or an entry below a link:
                         // it would land outside
        TooLarge,       // the declared sizes or entries do not fit the free space or the free
                        // inodes of the destination, less the reserves an update leaves free there
        LinkOutside,    // a link pointing outside the unpacked folder, or to nothing
        UnreadableTree, // a folder of the tree cannot be listed or an entry cannot be changed
    };

    // The computed digest matches the expected one. Both must be 32 hex digits: an empty or
    // malformed expected digest never passes, nor does the empty digest of an unreadable file.
    static bool DigestMatches(const QString &computed, const QString &expected);

    // What the entries of an archive declare, as the check before unpacking reads them: the bounds
    // the unpacking is then held to.
    struct Declared
    {
        // Every entry but a folder at its size rounded up to the file system's block, at least
        // one, and one block for every folder the tree will hold: those named by an entry and
        // those the entries' names imply.
        qint64 Total = 0;
        qint64 LargestEntry = 0; // the largest size one entry declares
        // The inodes the tree will take: every path the entries name, the folders their names
        // imply included, each once.
        qint64 Entries = 0;
    };

    // Reads the archive's directory without unpacking anything: every entry's name must stay
    // inside the destination (no entry below an entry that is a link), the sizes the entries
    // declare must fit the free space where destination will be made, and the entries the free
    // inodes there, each less its reserve (DiskSpace). Fills declared when given.
    static Refusal CheckBeforeUnpacking(const QString &zipFile, const QString &destination,
                                        Declared *declared = nullptr);

    // The unpacked tree under root: every link in it must resolve to an existing item inside root.
    static Refusal CheckUnpacked(const QString &root);
    // Gives every entry of the tree under root the modes a new file of this user gets (the umask
    // applied), never group- or world-writable and without set-user or set-group bits. Links are
    // never followed. False when a folder cannot be listed or a mode cannot be set.
    static bool RepairModes(const QString &root);

    // The unpacked application in resultFolder: the first entry by name whose name begins with
    // neither "." nor "_"; "" when there is none.
    static QString ChooseApplication(const QString &resultFolder);
    // What is wrong with bundle as an application to install: "" when it is a real folder (not a
    // link) holding Contents/Linux/executableName as a regular executable file, with Contents and
    // Linux real folders and executableName a plain file name.
    static QString BundleProblem(const QString &bundle, const QString &executableName);
};

} // namespace Ovra
