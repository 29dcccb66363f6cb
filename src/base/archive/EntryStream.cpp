/*
 * Reads the data of one entry in blocks and inflates it where it is deflated. start() sets the
 * place and the length, and next() hands on stored data as read or turns to nextInflated(), which
 * feeds input to the Inflater until some output is there. The Inflater has the same methods over
 * ISA-L or zlib, chosen when the program is built, so the loop need not know which one it drives.
 * The buffers serve one block after another, so a block holds only until the next call of next()
 * or start().
 */
#include "archive/EntryStream.h"

#ifdef LUMEDA_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

#include <algorithm>
#include <new>

// Raw deflate, as zip entries hold it, fed a block of input at a time.
class EntryStream::Inflater
{
public:
    enum class Outcome
    {
        Going,  // it wants more input, or more room for output
        Ended,  // the deflate stream has ended
        Invalid // the data is no deflate stream
    };

#ifdef LUMEDA_HAVE_ISAL
    void reset()
    {
        isal_inflate_init(&m_state);
    }
    // Only the pointer is kept, so the input must stay where it is until hungry() says that all of
    // it was taken.
    void feed(QByteArrayView input)
    {
        m_state.next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(input.data()));
        m_state.avail_in = uint32_t(input.size());
    }
    bool hungry() const
    {
        return m_state.avail_in == 0;
    }
    // Inflates into `output`; how much it wrote there.
    Outcome inflate(QByteArray &output, qsizetype &written)
    {
        m_state.next_out = reinterpret_cast<uint8_t *>(output.data());
        m_state.avail_out = uint32_t(output.size());
        const int result = isal_inflate(&m_state);
        written = output.size() - qsizetype(m_state.avail_out);
        if (result != ISAL_DECOMP_OK)
            return Outcome::Invalid;
        // The result only says that nothing was wrong so far; the block state tells whether the
        // stream is over.
        return m_state.block_state == ISAL_BLOCK_FINISH ? Outcome::Ended : Outcome::Going;
    }
    // Input bytes fed but not part of the stream: those not taken, and the whole bytes it read
    // ahead into its bit buffer.
    qint64 unused() const
    {
        // read_in_length counts bits. With 19 of them, two whole bytes are unused, and the other 3
        // bits are the rest of the stream's last byte.
        return qint64(m_state.avail_in) + qint64(std::max(m_state.read_in_length, 0) / 8);
    }

private:
    inflate_state m_state{};
#else
    Inflater()
    {
        // The negative window size asks for raw deflate, without zlib's own header and checksum.
        if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    ~Inflater()
    {
        inflateEnd(&m_stream);
    }
    void reset()
    {
        // Keeps the memory and the raw setting from the constructor.
        inflateReset(&m_stream);
    }
    void feed(QByteArrayView input)
    {
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
        m_stream.avail_in = uInt(input.size());
    }
    bool hungry() const
    {
        return m_stream.avail_in == 0;
    }
    Outcome inflate(QByteArray &output, qsizetype &written)
    {
        m_stream.next_out = reinterpret_cast<Bytef *>(output.data());
        m_stream.avail_out = uInt(output.size());
        const int result = ::inflate(&m_stream, Z_NO_FLUSH);
        written = output.size() - qsizetype(m_stream.avail_out);
        // Kept apart from the other errors, as a lack of memory says nothing about the data.
        if (result == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (result == Z_STREAM_END)
            return Outcome::Ended;
        // Z_BUF_ERROR: nothing could be done with what it was given; more is coming.
        return result == Z_OK || result == Z_BUF_ERROR ? Outcome::Going : Outcome::Invalid;
    }
    qint64 unused() const
    {
        // At the end of a stream zlib gives back the whole bytes it had read ahead, so none have
        // to be added here.
        return qint64(m_stream.avail_in);
    }

private:
    z_stream m_stream{};
#endif
};

const char *EntryStream::inflaterName()
{
#ifdef LUMEDA_HAVE_ISAL
    return "ISA-L";
#else
    return "zlib";
#endif
}

EntryStream::EntryStream() = default;
EntryStream::~EntryStream() = default;

void EntryStream::start(const FileReader &file, qint64 position, const ZipEntry &entry)
{
    m_file = &file;
    m_position = position;
    m_left = entry.compressedSize;
    m_deflated = entry.method == ZipEntry::Method::Deflated;
    m_ended = false;
    if (!m_deflated)
        return;
    if (!m_inflater)
        m_inflater = std::make_unique<Inflater>();
    m_inflater->reset();
    // Drops input that an entry given up midway has left, and makes hungry() true, so that the
    // first round reads.
    m_inflater->feed({});
    m_output.resize(BlockSize);
}

Result<void, EntryFailure> EntryStream::readInput()
{
    const qint64 length = std::min(m_left, BlockSize);
    m_input.resize(length);
    if (Result<void> read = m_file->readAt(m_position, m_input.data(), length); !read)
        return EntryFailure{.kind = EntryFailure::Kind::DataUnreadable, .reason = read.failure()};
    m_position += length;
    m_left -= length;
    return {};
}

Result<std::optional<QByteArrayView>, EntryFailure> EntryStream::next()
{
    if (m_deflated)
        return nextInflated();
    // 600 KB come as blocks of 256, 256 and 88 KB; an empty entry ends here at once.
    if (m_left == 0)
        return std::optional<QByteArrayView>();
    if (Result<void, EntryFailure> read = readInput(); !read)
        return read.failure();
    return std::optional<QByteArrayView>(m_input);
}

Result<std::optional<QByteArrayView>, EntryFailure> EntryStream::nextInflated()
{
    using enum EntryFailure::Kind;
    while (!m_ended) {
        // Reading any sooner would overwrite bytes in m_input that the inflater has yet to take,
        // as happens when m_output was full first.
        if (m_inflater->hungry() && m_left > 0) {
            if (Result<void, EntryFailure> read = readInput(); !read)
                return read.failure();
            m_inflater->feed(m_input);
        }
        qsizetype written = 0;
        const Inflater::Outcome outcome = m_inflater->inflate(m_output, written);
        if (outcome == Inflater::Outcome::Invalid)
            return EntryFailure{.kind = InvalidDeflate};
        if (outcome == Inflater::Outcome::Ended) {
            m_ended = true;
            // What follows the stream inside the entry is no part of its contents.
            if (m_inflater->unused() > 0 || m_left > 0)
                return EntryFailure{.kind = TrailingBytes};
        }
        // The last output may come in the round that ends the stream: it is handed on here, and
        // the next call finds m_ended set. A round that wrote nothing goes on to the next.
        if (written > 0)
            return std::optional<QByteArrayView>(QByteArrayView(m_output).first(written));
        // Asked only when nothing was written, because output that did not fit in m_output can
        // still follow after all input was taken.
        if (!m_ended && m_inflater->hungry() && m_left == 0)
            return EntryFailure{.kind = CutShort};
    }
    return std::optional<QByteArrayView>();
}
