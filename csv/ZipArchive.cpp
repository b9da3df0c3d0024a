/*
 * Builds a zip archive front to back on one file descriptor, going back only to fill in bytes
 * already written. BeginEntry puts down a provisional local header, WriteData and Reserve append
 * compressed data behind it, and EndEntry overwrites the header in place with the real checksum
 * and sizes. Finish then turns the remembered entries into the central directory. Entries cannot
 * overlap, and Finish must come after the last EndEntry. A running byte count supplies the
 * offsets, so the descriptor has to start at the beginning of the file.
 */
#include "ZipArchive.h"

#include "Deflater.h"

#include <zlib.h>

#include <cerrno>
#include <new>
#include <unistd.h>

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64Id = 0x0001;
// Office's own padding field: readers skip it; it takes the place of the zip64 sizes when an
// entry turns out not to need them, so the local header keeps its length.
constexpr std::uint16_t kGrowthHintId = 0xA220;
constexpr std::uint16_t kGrowthHintSignature = 0xA028;
// A 4-byte field head plus 16 bytes of content. Both forms built in localHeader must come to this:
// two 8-byte sizes, or 2 + 2 + 8 + 4 bytes of signature and padding.
constexpr std::size_t kLocalExtraBytes = 20;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1; // 1980-01-01, as the format's epoch
constexpr std::uint32_t kAll32 = 0xFFFFFFFFu;

// Appends integers low byte first, as zip requires, whatever the machine's own order: 0x04034b50
// comes out as 50 4b 03 04. It keeps a reference, so the vector must outlive it.
class Bytes
{
public:
    explicit Bytes(std::vector<unsigned char> &out) : out(out) {}
    Bytes &u16(std::uint32_t v)
    {
        out.push_back(static_cast<unsigned char>(v));
        out.push_back(static_cast<unsigned char>(v >> 8));
        return *this;
    }
    Bytes &u32(std::uint32_t v)
    {
        u16(v & 0xFFFF);
        return u16(v >> 16);
    }
    Bytes &u64(std::uint64_t v)
    {
        u32(static_cast<std::uint32_t>(v));
        return u32(static_cast<std::uint32_t>(v >> 32));
    }
    Bytes &text(const std::string &s)
    {
        out.insert(out.end(), s.begin(), s.end());
        return *this;
    }

private:
    std::vector<unsigned char> &out;
};

} // namespace

ZipArchive::ZipArchive(int fd, std::uint64_t zip64Threshold) : fd(fd), threshold(zip64Threshold) {}

void ZipArchive::writeAll(const void *data, std::size_t n)
{
    writeAt(std::nullopt, data, n);
    // Advanced only after the whole block is written; a throw leaves the count at the block's
    // start.
    position += n;
}

// Writes every byte, at the given offset or else at the file's own position, through short
// writes and interruptions.
void ZipArchive::writeAt(std::optional<std::uint64_t> offset, const void *data, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(data);
    while (n) {
        // pwrite leaves the descriptor's own position alone, so after a patch the next plain write
        // still lands at the end of the archive.
        const ssize_t w = offset ? ::pwrite(fd, p, n, static_cast<off_t>(*offset)) : ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            throw WriteError{errno};
        }
        // Without this a write that makes no progress would loop forever.
        if (w == 0)
            throw WriteError{EIO};
        p += w;
        n -= static_cast<std::size_t>(w);
        if (offset)
            *offset += static_cast<std::uint64_t>(w);
    }
}

// The length depends on the name alone: 30 fixed bytes, the name and 20 extra bytes. EndEntry
// relies on this, since a longer header would overwrite the entry's data.
std::vector<unsigned char> ZipArchive::localHeader(const Entry &e) const
{
    std::vector<unsigned char> h;
    Bytes b(h);
    b.u32(kLocalSignature).u16(e.zip64 ? 45 : 20).u16(0).u16(kDeflated).u16(0).u16(kDosDate).u32(e.crc);
    if (e.zip64)
        b.u32(kAll32).u32(kAll32);
    else
        b.u32(static_cast<std::uint32_t>(e.compressed)).u32(static_cast<std::uint32_t>(e.uncompressed));
    b.u16(static_cast<std::uint32_t>(e.name.size())).u16(kLocalExtraBytes).text(e.name);
    // Uncompressed comes first here, the reverse of the two 32-bit fields above.
    if (e.zip64)
        b.u16(kZip64Id).u16(16).u64(e.uncompressed).u64(e.compressed);
    else
        b.u16(kGrowthHintId).u16(16).u16(kGrowthHintSignature).u16(0).u64(0).u32(0);
    return h;
}

void ZipArchive::AddSmall(const std::string &name, std::string_view content)
{
    std::vector<unsigned char> packed(compressBound(static_cast<uLong>(content.size())) + 64);
    z_stream z{};
    // Negative window bits give a raw deflate stream; zip keeps the checksum in its own headers,
    // so zlib's wrapper must not appear.
    const int init = deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (init == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (init != Z_OK)
        throw Deflater::ZlibFailure(init);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    const int rc = deflate(&z, Z_FINISH);
    packed.resize(packed.size() - z.avail_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw Deflater::ZlibFailure(rc);
    // The entry begins only after compression has succeeded, so a zlib failure adds nothing to the
    // archive.
    BeginEntry(name);
    WriteData(packed.data(), packed.size());
    EndEntry(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(content.data()),
                                              static_cast<uInt>(content.size()))),
             packed.size(), content.size());
}

void ZipArchive::BeginEntry(const std::string &name)
{
    Entry e;
    e.name = name;
    e.headerOffset = position;
    const std::vector<unsigned char> h = localHeader(e);
    entries.push_back(std::move(e));
    writeAll(h.data(), h.size());
}

void ZipArchive::WriteData(const void *data, std::size_t n)
{
    writeAll(data, n);
}

// The zeros count as entry data: the caller includes them in the compressed size given to
// EndEntry. The result is an absolute file offset, as Patch expects.
std::uint64_t ZipArchive::Reserve(std::size_t n)
{
    const std::uint64_t at = position;
    const std::vector<unsigned char> zeros(n, 0);
    writeAll(zeros.data(), n);
    return at;
}

void ZipArchive::Patch(std::uint64_t offset, const void *data, std::size_t n)
{
    writeAt(offset, data, n);
}

void ZipArchive::EndEntry(std::uint32_t crc, std::uint64_t compressedBytes, std::uint64_t uncompressedBytes)
{
    Entry &e = entries.back();
    e.crc = crc;
    e.compressed = compressedBytes;
    e.uncompressed = uncompressedBytes;
    // A large offset alone also sets the flag, although the local header holds no offset; both
    // headers of the entry then ask for version 45.
    e.zip64 = needs64(compressedBytes) || needs64(uncompressedBytes) || needs64(e.headerOffset);
    const std::vector<unsigned char> h = localHeader(e);
    writeAt(e.headerOffset, h.data(), h.size());
}

void ZipArchive::Finish()
{
    const std::uint64_t centralOffset = position;
    std::vector<unsigned char> dir;
    Bytes b(dir);
    for (const Entry &e : entries) {
        const bool bigC = e.zip64 && (needs64(e.compressed) || needs64(e.uncompressed) || needs64(e.headerOffset));
        // Only the fields that do not fit go into the zip64 field, in the order the format fixes.
        const bool u64 = bigC && needs64(e.uncompressed);
        const bool c64 = bigC && needs64(e.compressed);
        const bool o64 = bigC && needs64(e.headerOffset);
        // With only the offset too large this is 4 + 8 = 12, and the field's own length, written
        // below without its head, is 8.
        const std::uint16_t extra = static_cast<std::uint16_t>((u64 || c64 || o64) ? 4 + 8 * (u64 + c64 + o64) : 0);
        b.u32(kCentralSignature).u16(e.zip64 ? 45 : 20).u16(e.zip64 ? 45 : 20).u16(0).u16(kDeflated).u16(0)
            .u16(kDosDate).u32(e.crc)
            .u32(c64 ? kAll32 : static_cast<std::uint32_t>(e.compressed))
            .u32(u64 ? kAll32 : static_cast<std::uint32_t>(e.uncompressed))
            .u16(static_cast<std::uint32_t>(e.name.size())).u16(extra).u16(0).u16(0).u16(0).u32(0)
            .u32(o64 ? kAll32 : static_cast<std::uint32_t>(e.headerOffset))
            .text(e.name);
        if (extra) {
            b.u16(kZip64Id).u16(extra - 4u);
            if (u64)
                b.u64(e.uncompressed);
            if (c64)
                b.u64(e.compressed);
            if (o64)
                b.u64(e.headerOffset);
        }
    }
    // Taken before the end records are appended to the same buffer, because they are not part of
    // the directory's size.
    const std::uint64_t centralBytes = dir.size();
    const std::uint64_t count = entries.size();
    const bool zip64End = needs64(centralOffset) || needs64(centralBytes) || needs64(centralOffset + centralBytes) ||
                          count >= 0xFFFF;
    if (zip64End) {
        const std::uint64_t end64Offset = centralOffset + centralBytes;
        // 44 is the length of what follows the size field: 2 + 2 + 4 + 4 + 4 * 8.
        b.u32(kEnd64Signature).u64(44).u16(45).u16(45).u32(0).u32(0).u64(count).u64(count).u64(centralBytes)
            .u64(centralOffset);
        b.u32(kEnd64LocatorSignature).u32(0).u64(end64Offset).u32(1);
    }
    // The markers send a reader to the zip64 record; 0xFFFF is itself a marker, which is why 65535
    // entries already need that record.
    const std::uint16_t count16 = static_cast<std::uint16_t>(zip64End ? 0xFFFF : count);
    b.u32(kEndSignature).u16(0).u16(0).u16(count16).u16(count16)
        .u32(zip64End ? kAll32 : static_cast<std::uint32_t>(centralBytes))
        .u32(zip64End ? kAll32 : static_cast<std::uint32_t>(centralOffset))
        .u16(0);
    writeAll(dir.data(), dir.size());
}
