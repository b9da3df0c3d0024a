#pragma once
// Writes a zip archive of deflated entries to an open file, as it goes: each entry's local
// header is written first and completed once its sizes are known, then the central directory.
// The zip64 extensions are used for exactly the entries and the archive that need them (a size
// or an offset at or above the threshold).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ZipArchive
{
public:
    // A write to the file failed; err is the system's error number. A compressor's failure is a
    // Deflater::Failure.
    struct WriteError
    {
        int err;
    };

    ZipArchive(int fd, std::uint64_t zip64Threshold);

    // An entry compressed here in one go.
    void AddSmall(const std::string &name, std::string_view content);

    // An entry whose raw deflate stream is handed over in parts.
    void BeginEntry(const std::string &name);
    void WriteData(const void *data, std::size_t n);
    // Reserves n bytes of the entry's data at the current position, to be filled by Patch later.
    std::uint64_t Reserve(std::size_t n);
    void Patch(std::uint64_t offset, const void *data, std::size_t n);
    void EndEntry(std::uint32_t crc, std::uint64_t compressedBytes, std::uint64_t uncompressedBytes);

    // Writes the central directory; the archive is then complete.
    void Finish();

    // Bytes written so far.
    std::uint64_t Size() const { return position; }

private:
    struct Entry
    {
        std::string name;
        std::uint64_t headerOffset = 0;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t uncompressed = 0;
        bool zip64 = false;
    };

    void writeAll(const void *data, std::size_t n);
    void writeAt(std::optional<std::uint64_t> offset, const void *data, std::size_t n);
    std::vector<unsigned char> localHeader(const Entry &e) const;
    bool needs64(std::uint64_t v) const { return v >= threshold; }

    int fd;
    std::uint64_t threshold;
    std::uint64_t position = 0;
    std::vector<Entry> entries;
};
