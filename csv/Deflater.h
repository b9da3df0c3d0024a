#pragma once
// Compresses one piece of a raw deflate stream. Pieces are compressed independently and each ends
// on a byte boundary (a full flush), so they can be written one after the other as a single
// stream; only the last one carries the final block.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class Deflater
{
public:
    enum class Engine { Zlib, Isal };

    // The compressor refused its settings or its input; what() says which one and its answer.
    class Failure : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };
    // The failure for a zlib result code.
    static Failure ZlibFailure(int code);

    // level: zlib 1-9, ISA-L 0-3. zlib refuses another level here, ISA-L on the first Feed or End;
    // either throws Failure, as does any later refusal.
    Deflater(Engine engine, int level);
    ~Deflater();
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // Starts a new piece whose compressed bytes are appended to out.
    void Begin(std::vector<unsigned char> &out);
    void Feed(const char *data, std::size_t n);
    // Ends the piece: a full flush, or the final block when last.
    void End(bool last);

    // CRC-32 and length of what the piece took in.
    std::uint32_t Crc() const { return crc; }
    std::uint64_t InBytes() const { return inBytes; }

private:
    struct State;
    void run(const char *data, std::size_t n, int flush);

    std::unique_ptr<State> state;
    std::vector<unsigned char> *out = nullptr;
    std::uint32_t crc = 0;
    std::uint64_t inBytes = 0;
};
