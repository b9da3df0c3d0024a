/*
 * Drives zlib or ISA-L to append raw deflate bytes to the caller's vector. A piece is one Begin,
 * the Feed calls for its data, then End; Begin resets the stream, the CRC and the byte count, so
 * one object serves many pieces in turn. Feed and End both go through run, which grows the vector
 * before each compressor call and trims it afterwards.
 */
#include "Deflater.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <new>
#include <string>

namespace {

constexpr std::size_t kOutStep = 256 * 1024;

} // namespace

struct Deflater::State
{
    Engine engine;
    int level;
    z_stream z{};
    // Set once deflateInit2 has succeeded, so the destructor leaves the unused zlib stream alone
    // when ISA-L is the engine.
    bool zReady = false;
    isal_zstream isal{};
    std::vector<unsigned char> isalLevelBuffer;
};

Deflater::Failure Deflater::ZlibFailure(int code)
{
    const std::string text = zError(code);
    return Failure("The data could not be compressed (zlib error " + std::to_string(code) +
                   (text.empty() ? "" : ": " + text) + ").");
}

namespace {

Deflater::Failure isalFailure(int code)
{
    return Deflater::Failure("The data could not be compressed (ISA-L error " + std::to_string(code) + ").");
}

} // namespace

Deflater::Deflater(Engine engine, int level) : state(std::make_unique<State>())
{
    state->engine = engine;
    state->level = level;
    if (state->engine == Engine::Zlib) {
        // Negative window bits ask zlib for raw deflate, without header or trailer.
        const int rc = deflateInit2(&state->z, state->level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        if (rc == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (rc != Z_OK)
            throw ZlibFailure(rc);
        state->zReady = true;
        return;
    }
    // A level without a buffer size of its own is handed to ISA-L as it is, which refuses it.
    static const std::size_t levelBytes[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                                             ISAL_DEF_LVL3_DEFAULT};
    if (state->level >= 0 && state->level <= 3)
        state->isalLevelBuffer.resize(levelBytes[state->level]);
}

Deflater::~Deflater()
{
    if (state->zReady)
        deflateEnd(&state->z);
}

void Deflater::Begin(std::vector<unsigned char> &target)
{
    // Only the address is kept, so the vector must outlive the piece; its contents may be moved
    // out between Feed calls, because run reads the size afresh.
    out = &target;
    crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    inBytes = 0;
    if (state->engine == Engine::Zlib) {
        deflateReset(&state->z);
        return;
    }
    isal_deflate_init(&state->isal);
    // isal_deflate_init clears the level and its buffer, so both are set again for every piece.
    state->isal.level = static_cast<std::uint32_t>(state->level);
    state->isal.level_buf = state->isalLevelBuffer.empty() ? nullptr : state->isalLevelBuffer.data();
    state->isal.level_buf_size = static_cast<std::uint32_t>(state->isalLevelBuffer.size());
    state->isal.gzip_flag = IGZIP_DEFLATE;
}

void Deflater::Feed(const char *data, std::size_t n)
{
    inBytes += n;
    // Both engines count their input in 32 bits.
    constexpr std::size_t kChunk = std::size_t(1) << 30;
    while (n) {
        // An input of 2.5 GiB goes through as 1, 1 and 0.5 GiB; an empty one never reaches run.
        const std::size_t chunk = n < kChunk ? n : kChunk;
        // The same CRC-32 as zlib's, several times faster.
        crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char *>(data), chunk);
        run(data, chunk, 0);
        data += chunk;
        n -= chunk;
    }
}

void Deflater::End(bool last)
{
    run(nullptr, 0, last ? 2 : 1);
}

// flush: 0 none, 1 full flush, 2 finish. n is below 4 GiB.
void Deflater::run(const char *data, std::size_t n, int flush)
{
    std::vector<unsigned char> &o = *out;
    const std::size_t room = kOutStep;
    if (state->engine == Engine::Zlib) {
        z_stream &z = state->z;
        const int mode = flush == 0 ? Z_NO_FLUSH : flush == 1 ? Z_FULL_FLUSH : Z_FINISH;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        z.avail_in = static_cast<uInt>(n);
        for (;;) {
            const std::size_t before = o.size();
            o.resize(before + room);
            z.next_out = o.data() + before;
            z.avail_out = static_cast<uInt>(room);
            const int rc = deflate(&z, mode);
            // Of the 262144 bytes added, an avail_out of 200000 leaves 62144, so the vector again
            // ends at the last compressed byte.
            o.resize(before + room - z.avail_out);
            if (rc == Z_STREAM_ERROR)
                throw ZlibFailure(rc);
            // A completely filled step may mean more output is waiting, so the loop ends only with
            // room left over. The extra call may return Z_BUF_ERROR, which just means there was
            // nothing to do.
            if (z.avail_in == 0 && z.avail_out != 0)
                return;
        }
    }
    isal_zstream &s = state->isal;
    s.next_in = reinterpret_cast<std::uint8_t *>(const_cast<char *>(data));
    s.avail_in = static_cast<std::uint32_t>(n);
    s.flush = flush == 0 ? NO_FLUSH : FULL_FLUSH;
    s.end_of_stream = flush == 2 ? 1 : 0;
    for (;;) {
        const std::size_t before = o.size();
        o.resize(before + room);
        s.next_out = o.data() + before;
        s.avail_out = static_cast<std::uint32_t>(room);
        const int rc = isal_deflate(&s);
        o.resize(before + room - s.avail_out);
        if (rc != COMP_OK)
            throw isalFailure(rc);
        // When finishing, spare room is not enough: the state must also show that the final block
        // is out.
        if (s.avail_in == 0 && s.avail_out != 0 && (flush != 2 || s.internal_state.state == ZSTATE_END))
            return;
    }
}
