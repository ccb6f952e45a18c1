#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/AvLayout.h"
#include "engine/RAWSearch/Analysers/HeaderSizedMedia.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"

namespace {

constexpr size_t kHeadBytes = 512;
// Uncompressed bytes kept of a compressed movie's first sector: the movie header and the first tags.
constexpr size_t kInflatedHead = 4096;
// Compressed bytes handed to inflate at a time when a movie is sized: what a cut movie is listed with
// beyond the bytes its tags confirm is at most this.
constexpr size_t kInflateInput = 4096;
constexpr size_t kInflateOutput = 65536;
// Bytes of a movie whose first tag lost a byte read to find the tags after it.
constexpr u64 kDamagedReach = 64 * 1024;

// Reads the bits of the frame rectangle, first bit first.
class BitReader {
public:
    explicit BitReader(const ByteReader& bytes) : m_bytes(bytes) {}
    bool Get(u32 count, u32& out) {
        out = 0;
        for (u32 i = 0; i < count; ++i, ++m_bit) {
            const std::optional<u8> byte = m_bytes.U8(m_bit / 8);
            if (!byte) return false;
            out = (out << 1) | ((*byte >> (7 - m_bit % 8)) & 1u);
        }
        return true;
    }
    size_t BytesUsed() const { return (m_bit + 7) / 8; }

private:
    ByteReader m_bytes;
    size_t m_bit = 0;
};

i64 Signed(u32 value, u32 bits) {
    if (bits == 0) return 0;
    const u32 sign = 1u << (bits - 1);
    return (value & sign) != 0 ? static_cast<i64>(value) - (i64{1} << bits) : static_cast<i64>(value);
}

// A zlib stream over a movie's compressed bytes; what inflate writes lands in `out`.
class Inflater {
public:
    Inflater() { m_open = inflateInit(&m_z) == Z_OK; }
    ~Inflater() {
        if (m_open) inflateEnd(&m_z);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool Open() const { return m_open; }
    // Inflates the input into out; the bytes written, or -1 on a data error (Z_STREAM_END sets Done).
    long Run(const unsigned char* in, size_t inLength, unsigned char* out, size_t outLength) {
        m_z.next_in = const_cast<unsigned char*>(in);
        m_z.avail_in = static_cast<uInt>(inLength);
        m_z.next_out = out;
        m_z.avail_out = static_cast<uInt>(outLength);
        const int result = inflate(&m_z, Z_NO_FLUSH);
        if (result == Z_STREAM_END) m_done = true;
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return -1;
        return static_cast<long>(outLength - m_z.avail_out);
    }
    // Input bytes not taken by the last Run.
    size_t Left() const { return m_z.avail_in; }
    bool Done() const { return m_done; }
    u64 TotalIn() const { return m_z.total_in; }

private:
    z_stream m_z{};
    bool m_open = false;
    bool m_done = false;
};

// The bytes from offset that the device still holds (a movie cut by the device's end), at most
// out's size; one sector at a time.
size_t CopyWhatIsThere(RawFileBuffer& file, u64 offset, std::span<unsigned char> out) {
    size_t got = 0;
    const size_t step = std::max<size_t>(file.GetSectorSize(), 1);
    while (got < out.size()) {
        const size_t n = std::min<size_t>(out.size() - got, step - (offset + got) % step);
        if (!file.CopyOut(offset + got, out.subspan(got, n))) break;
        got += n;
    }
    return got;
}

// The tags from `at` in the bytes held (the movie's bytes from offset 0): how many in a row parse there
// (at most `wanted`), none of them the End tag, each within the movie's length.
int TagsParseAt(const ByteReader& movie, u64 at, u64 length, int wanted) {
    using namespace swf_layout;
    for (int k = 0; k < wanted; ++k) {
        const std::optional<u16> word = movie.Le16(static_cast<size_t>(at));
        if (!word) return k;
        const u16 code = static_cast<u16>(*word >> 6);
        u64 header = 2, tagLength = *word & kLongTagLength;
        if (tagLength == kLongTagLength) {
            const std::optional<u32> longLength = movie.Le32(static_cast<size_t>(at) + 2);
            if (!longLength) return k;
            header = 6;
            tagLength = *longLength;
        }
        if (code == kEndTag || code > kMaxTagCode || at + header + tagLength > length) return k;
        at += header + tagLength;
    }
    return wanted;
}

// Where the tag after a first tag whose header lost a byte may begin: its header read as it is (a
// damaged code), with any other short length, or with one byte of its long length changed; those that
// at least three tags in a row confirm within the bytes held, the longest runs first.
std::vector<u64> TagsAfterDamagedFirst(const ByteReader& movie, u64 first, u64 length) {
    using namespace swf_layout;
    constexpr int kConfirming = 3;
    constexpr int kRanked = 64;
    std::vector<u64> candidates;
    if (!movie.Le16(static_cast<size_t>(first))) return candidates;
    for (u64 shortLength = 0; shortLength < kLongTagLength; ++shortLength) candidates.push_back(first + 2 + shortLength);
    if (const std::optional<u32> longLength = movie.Le32(static_cast<size_t>(first) + 2)) {
        candidates.push_back(first + 6 + *longLength);
        for (u32 byte = 0; byte < 4; ++byte) {
            for (u32 value = 0; value < 256; ++value) {
                const u32 changed = (*longLength & ~(0xFFu << (8 * byte))) | (value << (8 * byte));
                candidates.push_back(first + 6 + changed);
            }
        }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<std::pair<int, u64>> ranked;
    for (const u64 at : candidates) {
        const int tags = at < length ? TagsParseAt(movie, at, length, kRanked) : 0;
        if (tags >= kConfirming) ranked.emplace_back(-tags, at);
    }
    std::sort(ranked.begin(), ranked.end());
    candidates.clear();
    for (const auto& [tags, at] : ranked) candidates.push_back(at);
    return candidates;
}

}  // namespace

FileSWFAnalyser::FileSWFAnalyser() : IRawFileAnalyser(RAW_TYPE_SWF) {}

bool FileSWFAnalyser::TagWalk::Feed(const unsigned char* data, size_t n, u64 offset) {
    using namespace swf_layout;
    const u64 end = offset + n;
    while (m_state == State::Walking) {
        // The tag header: a 16-bit word of code and length, and a 32-bit length when that is 0x3F.
        auto wanted = [&] { return m_have >= 2 && (m_head[0] & kLongTagLength) == kLongTagLength ? 6u : 2u; };
        while (m_have < wanted()) {
            const u64 at = m_next + m_have;
            if (at < offset || at >= end) return true;  // wait for the bytes
            m_head[m_have++] = data[at - offset];
        }
        const ByteReader head(m_head, m_have);
        const u16 word = *head.Le16(0);
        const u16 code = static_cast<u16>(word >> 6);
        const u64 length = m_have == 6 ? u64{*head.Le32(2)} : u64{word & kLongTagLength};
        const u64 tagEnd = m_next + m_have + length;
        if (code > kMaxTagCode || tagEnd > m_length || (code == kEndTag && length != 0)) {
            m_state = State::Broken;
            return false;
        }
        ++m_tags;
        m_confirmed = tagEnd;
        m_next = tagEnd;
        m_have = 0;
        if (code == kEndTag) m_state = State::Ended;
        if (m_tags >= kMaxTags && m_state == State::Walking) m_state = State::Broken;
    }
    return false;
}

u64 FileSWFAnalyser::FirstTag(const ByteReader& movie) {
    using namespace swf_layout;
    const ByteReader body = movie.From(kHeaderSize);
    BitReader bits(body);
    u32 width = 0;
    if (!bits.Get(5, width) || width == 0) return 0;
    u32 v[4] = {};
    for (u32& value : v) {
        if (!bits.Get(width, value)) return 0;
    }
    const i64 xMin = Signed(v[0], width), xMax = Signed(v[1], width);
    const i64 yMin = Signed(v[2], width), yMax = Signed(v[3], width);
    if (xMax <= xMin || yMax <= yMin || xMax - xMin > kMaxRectTwips || yMax - yMin > kMaxRectTwips) return 0;
    const size_t rect = bits.BytesUsed();
    const std::optional<u16> rate = body.Le16(rect);
    const std::optional<u16> count = body.Le16(rect + 2);
    // The frame count is any number (FFmpeg leaves it 0); a movie plays at some rate.
    if (!rate || !count || *rate == 0) return 0;
    return kHeaderSize + rect + 4;
}

int FileSWFAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace swf_layout;
    if (sector == nullptr) return 0;
    const ByteReader header(sector, kHeadBytes);
    const bool compressed = header.Equals(0, "CWS");
    if (!compressed && !header.Equals(0, "FWS")) return 0;
    const u8 version = header.U8(kVersion).value_or(0xFF);
    if (version == 0 || version > kMaxVersion || (compressed && version < kMinCompressedVersion)) return 0;
    const u64 length = header.Le32(kLength).value_or(0);
    // The movie as far as the first sector holds it, uncompressed.
    std::vector<unsigned char> inflated;
    ByteReader movie = header;
    if (compressed) {
        inflated.assign(kInflatedHead, 0);
        memcpy(inflated.data(), sector, kHeaderSize);
        Inflater z;
        if (!z.Open()) return 0;
        const long written = z.Run(sector + kHeaderSize, kHeadBytes - kHeaderSize, inflated.data() + kHeaderSize,
                                   kInflatedHead - kHeaderSize);
        if (written <= 0) return 0;
        movie = ByteReader(inflated.data(), kHeaderSize + static_cast<size_t>(written));
    }
    const u64 first = FirstTag(movie);
    if (first == 0 || first >= length) return 0;
    // Every tag whose header the first sector holds parses, and at least one does.
    TagWalk walk(first, length);
    const u64 held = std::min<u64>(movie.size(), length);
    if (first < held) walk.Feed(movie.data() + first, static_cast<size_t>(held - first), first);
    // An uncompressed movie whose first tag's header lost a byte is sized from the device, where the
    // tags after it must confirm it.
    const bool damagedFirst = !compressed && walk.Tags() == 0 && !walk.Walking() && !walk.Ended();
    if (!damagedFirst) {
        if (!walk.Ended() && !walk.Walking()) return 0;
        if (walk.Tags() == 0) return 0;
    }
    info.m_type = RAW_TYPE_SWF;
    info.m_size = 0;  // sized from the device by the walk of its tags
    m_claimed = length;
    return 1;
}

bool FileSWFAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    using namespace swf_layout;
    info.m_size = 0;
    if (device == nullptr) return false;
    RawFileBuffer file(device, static_cast<unsigned long long>(info.m_startSector));
    unsigned char head[kHeadBytes];
    if (!file.CopyOut(0, head)) return false;
    const ByteReader header(head, sizeof(head));
    const bool compressed = header.Equals(0, "CWS");
    if (!compressed && !header.Equals(0, "FWS")) return false;
    const u64 length = *header.Le32(kLength);
    u64 size = 0;
    bool whole = false;
    if (!compressed) {
        const u64 first = FirstTag(header);
        if (first == 0) return false;
        TagWalk walk(first, length);
        // Only the tag headers are read; the device's end (or a read that fails) ends the walk.
        while (walk.Walking()) {
            const u64 at = walk.Next();
            unsigned char bytes[6];
            size_t got = sizeof(bytes);
            if (!file.CopyOut(at, bytes)) got = CopyWhatIsThere(file, at, bytes);
            if (got == 0) break;
            walk.Feed(bytes, got, at);
            if (walk.Walking() && walk.Next() == at + got && got < sizeof(bytes)) break;
        }
        // Broken, or ended short of its length, near its start: the first tag's header may have lost
        // a byte (its code, or its length, which leads the walk astray).
        if (walk.Confirmed() < first + kDamagedReach && walk.Confirmed() < length &&
            DamagedFirstTag(file, head, first, length, info)) {
            return true;
        }
        if (walk.Tags() == 0) return false;
        size = walk.Confirmed();
        whole = walk.Ended() && size == length;
    } else {
        Inflater z;
        if (!z.Open()) return false;
        std::vector<unsigned char> in(kInflateInput), out(kInflateOutput);
        memcpy(out.data(), head, kHeaderSize);
        u64 produced = kHeaderSize;  // uncompressed offset of out's next byte
        u64 first = 0;
        std::vector<unsigned char> movieHead(head, head + kHeaderSize);
        std::optional<TagWalk> walk;
        u64 read = kHeaderSize;      // compressed offset of the next input
        u64 confirmedIn = 0;         // compressed bytes taken when the walk last confirmed a tag
        bool broken = false;
        while (!z.Done() && !broken) {
            if (!file.CopyOut(read, in)) {
                const size_t got = CopyWhatIsThere(file, read, in);
                if (got == 0) break;
                in.resize(got);
            }
            const unsigned char* next = in.data();
            size_t left = in.size();
            while (left > 0 && !z.Done()) {
                const size_t leftBefore = left;
                const long written = z.Run(next, left, out.data(), out.size());
                if (written < 0) {
                    broken = true;
                    break;
                }
                next += left - z.Left();
                left = z.Left();
                const u64 at = produced;
                produced += static_cast<u64>(written);
                if (!walk) {
                    movieHead.insert(movieHead.end(), out.begin(), out.begin() + written);
                    if (movieHead.size() < kInflatedHead && !z.Done()) continue;
                    first = FirstTag(ByteReader(movieHead.data(), movieHead.size()));
                    if (first == 0) return false;
                    walk.emplace(first, length);
                    const u64 before = walk->Tags();
                    walk->Feed(movieHead.data() + first, movieHead.size() - first, first);
                    if (walk->Tags() != before) confirmedIn = z.TotalIn();
                } else {
                    const u64 before = walk->Tags();
                    walk->Feed(out.data(), static_cast<size_t>(written), at);
                    if (walk->Tags() != before) confirmedIn = z.TotalIn();
                }
                if (!walk->Walking() && !walk->Ended()) broken = true;
                if (broken || (written == 0 && left == leftBefore)) break;
            }
            read += in.size() - left;
            if (left == in.size() && !z.Done()) break;  // inflate takes no more
        }
        if (!walk || walk->Tags() == 0) return false;
        whole = z.Done() && walk->Ended() && produced == length && walk->Confirmed() == length;
        size = kHeaderSize + (whole || (z.Done() && walk->Ended()) ? z.TotalIn() : confirmedIn);
    }
    info.m_size = size;
    if (auto* claim = dynamic_cast<ClaimingRawFileInfo*>(&info); claim != nullptr && whole) claim->SetConfirmed(size);
    return size != 0;
}

bool FileSWFAnalyser::DamagedFirstTag(RawFileBuffer& file, const unsigned char* head, u64 first, u64 length,
                                      CRawFileInfo& info) {
    using namespace swf_layout;
    info.m_size = 0;
    // The End tag where the header's length puts it: the movie lies on the device whole.
    unsigned char end[2];
    if (length < first + 2 || !file.CopyOut(length - 2, end) || end[0] != 0 || end[1] != 0) return false;
    std::vector<unsigned char> bytes(static_cast<size_t>(std::min<u64>(length, kDamagedReach)));
    memcpy(bytes.data(), head, std::min(bytes.size(), kHeadBytes));
    if (bytes.size() > kHeadBytes) {
        const size_t got = CopyWhatIsThere(file, kHeadBytes, std::span(bytes).subspan(kHeadBytes));
        bytes.resize(kHeadBytes + got);
    }
    const ByteReader movie(bytes.data(), bytes.size());
    // The tags from one of them lead to that End tag (a few are followed).
    constexpr size_t kWalked = 8;
    const std::vector<u64> candidates = TagsAfterDamagedFirst(movie, first, length);
    for (size_t k = 0; k < candidates.size() && k < kWalked; ++k) {
        TagWalk walk(candidates[k], length);
        while (walk.Walking()) {
            const u64 at = walk.Next();
            unsigned char tag[6];
            size_t got = sizeof(tag);
            if (!file.CopyOut(at, tag)) got = CopyWhatIsThere(file, at, tag);
            if (got == 0) break;
            walk.Feed(tag, got, at);
            if (walk.Walking() && walk.Next() == at + got && got < sizeof(tag)) break;
        }
        if (walk.Ended() && walk.Confirmed() == length) {
            info.m_size = length;
            return true;
        }
    }
    return false;
}

IRawFileAnalyser* CreateFileSWFAnalyser() { return new FileSWFAnalyser(); }
