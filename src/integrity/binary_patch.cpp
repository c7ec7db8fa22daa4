#include "integrity/binary_patch.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "integrity/inflater.h"
#include "integrity/x86_fields.h"

namespace kuvaro {
namespace {

// Inflated pieces and old-file reads are handled in pieces of this size.
constexpr std::size_t kPieceBytes = 16 * 1024;
// A length or seek never exceeds twice kMaxPatchFileBytes (zigzag), so seven
// varint bytes (49 bits) hold every sound value; an eighth is damage.
constexpr unsigned kMaxVarintBytes = 7;
constexpr std::uint64_t kMaxFieldValue = kMaxPatchFileBytes * 2;

std::uint64_t ReadLe64(const unsigned char* at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

// A varint read a byte at a time, as the bytes arrive.
struct VarintReader {
    std::uint64_t value = 0;
    unsigned bytes = 0;

    // -1 damaged, 0 more to come, 1 complete (then `value` holds it).
    int Take(unsigned char byte) {
        if (bytes == kMaxVarintBytes) return -1;
        value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * bytes);
        ++bytes;
        if (byte & 0x80) return 0;
        return value > kMaxFieldValue ? -1 : 1;
    }
    void Clear() { value = 0, bytes = 0; }
};

// A frame's controls or extra bytes, held whole: a buffer of fixed size
// taken once, so that applying never allocates.
struct FrameBuffer {
    explicit FrameBuffer(std::size_t capacity) : bytes(new (std::nothrow) unsigned char[capacity]), room(capacity) {}
    bool Append(const unsigned char* data, std::size_t length) {
        if (length > room - size) return false;
        std::memcpy(bytes.get() + size, data, length);
        size += length;
        return true;
    }
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t room;
    std::size_t size = 0;
};

// Reads the next varint of a frame's whole control bytes.
bool NextField(const FrameBuffer& controls, std::size_t& at, std::uint64_t& value) {
    VarintReader reader;
    while (at < controls.size) {
        const int state = reader.Take(controls.bytes[at++]);
        if (state < 0) return false;
        if (state > 0) {
            value = reader.value;
            return true;
        }
    }
    return false;
}

std::int64_t Unzigzag(std::uint64_t zigzag) {
    return (zigzag & 1) ? -static_cast<std::int64_t>(zigzag >> 1) - 1 : static_cast<std::int64_t>(zigzag >> 1);
}

enum Stream { kControl, kExtra, kDiff, kStreams };

// The varints that open a frame: its form (KVPATCH3 and 4), then each
// stream's length.
constexpr int kFrameFormField = -1;

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
// A label's shift onto its target is a signed 32-bit value.
constexpr std::int64_t kMinShift = -(std::int64_t{1} << 31);
constexpr std::int64_t kMaxShift = (std::int64_t{1} << 31) - 1;

std::uint32_t ReadLe32(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void WriteLe32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// An address field of the old file: where it lies, and the address it
// names, which the old file shows in its place.
struct OldField {
    std::uint64_t offset;
    std::uint32_t label;
};

// The varints of a KVPATCH4 transform block, in their order.
enum class BlockStep {
    kVersion, kOldCount, kOldRange, kNewCount, kNewRange, kTableCount, kTable, kLabelCount, kLabel, kShift, kDone
};

}  // namespace

bool ReadPatchHeader(const unsigned char* data, std::size_t length, std::uint64_t& oldSize,
                     std::uint64_t& resultSize, int& version) {
    if (length < kPatchHeaderBytes) return false;
    if (std::memcmp(data, kPatchMagic2, kPatchMagicBytes) == 0) version = 2;
    else if (std::memcmp(data, kPatchMagic3, kPatchMagicBytes) == 0) version = 3;
    else if (std::memcmp(data, kPatchMagic4, kPatchMagicBytes) == 0) version = 4;
    else return false;
    oldSize = ReadLe64(data + kPatchMagicBytes);
    resultSize = ReadLe64(data + kPatchMagicBytes + 8);
    return oldSize <= kMaxPatchFileBytes && resultSize <= kMaxPatchFileBytes;
}

struct PatchApplier::State {
    enum class Phase { kHeader, kBlockLength, kBlock, kFrameHeader, kChunk, kEnded };

    // Each stream's inflated bytes go to the state, which knows which.
    struct Receiver : Inflater::Output {
        Receiver(State& s, Stream k) : state(s), stream(k) {}
        bool Put(const unsigned char* data, std::size_t length) override { return state.Put(stream, data, length); }
        State& state;
        Stream stream;
    };

    // The old file as a KVPATCH4 patch reads it: each address field showing
    // the address it names.
    struct LabelledOld final : PatchOldFile {
        explicit LabelledOld(State& s) : state(s) {}
        bool ReadAt(std::uint64_t offset, unsigned char* into, std::size_t length) override {
            if (!state.old.ReadAt(offset, into, length)) return false;
            const std::vector<OldField>& fields = state.oldFields;
            auto f = std::lower_bound(fields.begin(), fields.end(), offset, [](const OldField& field, std::uint64_t at) {
                return field.offset + kX86FieldBytes <= at;
            });
            for (; f != fields.end() && f->offset < offset + length; ++f) {
                unsigned char label[kX86FieldBytes];
                WriteLe32(label, f->label);
                for (std::size_t i = 0; i < kX86FieldBytes; ++i)
                    if (f->offset + i >= offset && f->offset + i < offset + length) into[f->offset + i - offset] = label[i];
            }
            return true;
        }
        std::uint64_t size() const override { return state.old.size(); }
        State& state;
    };

    // The old file's fields as its code is read before the frames.
    struct OldFieldCollector final : X86FieldStream::Handler {
        explicit OldFieldCollector(State& s) : state(s) {}
        void Field(std::uint64_t offset, std::uint32_t end, unsigned char* bytes) override {
            if (state.oldFields.size() == kMaxPatchAddressFields) {
                tooMany = true;
                return;
            }
            state.oldFields.push_back({offset, end + ReadLe32(bytes)});
        }
        bool Out(const unsigned char*, std::size_t) override { return !tooMany; }
        State& state;
        bool tooMany = false;
    };

    // The result's fields written back from their labels on the way out.
    struct FieldWriter final : X86FieldStream::Handler {
        explicit FieldWriter(State& s) : state(s) {}
        void Field(std::uint64_t, std::uint32_t end, unsigned char* bytes) override {
            const std::uint32_t label = ReadLe32(bytes);
            const auto& table = state.labels;
            // The last entry at or below the label gives its shift.
            auto entry = std::upper_bound(table.begin(), table.end(), label,
                                          [](std::uint32_t l, const std::pair<std::uint32_t, std::uint32_t>& e) {
                                              return l < e.first;
                                          });
            const std::uint32_t target = entry == table.begin() ? label : label + (entry - 1)->second;
            WriteLe32(bytes, target - end);
        }
        bool Out(const unsigned char* data, std::size_t length) override { return state.Deliver(data, length); }
        State& state;
    };

    struct BlockReceiver : Inflater::Output {
        explicit BlockReceiver(State& s) : state(s) {}
        bool Put(const unsigned char* data, std::size_t length) override { return state.PutBlock(data, length); }
        State& state;
    };

    State(PatchOldFile& o, PatchSink& s)
        : old(o), sink(s),
          inflaters{{kZlibWindowBits, kPieceBytes}, {kZlibWindowBits, kPieceBytes}, {kZlibWindowBits, kPieceBytes}},
          receivers{{*this, kControl}, {*this, kExtra}, {*this, kDiff}} {}

    PatchOldFile& old;
    PatchSink& sink;
    Inflater inflaters[kStreams];
    Receiver receivers[kStreams];
    bool ended[kStreams] = {};
    std::unique_ptr<unsigned char[]> oldPiece{new (std::nothrow) unsigned char[kPieceBytes]};
    // Difference bytes expanded from zero runs, gathered to be added to the
    // old file's a piece at a time rather than a byte at a time.
    std::unique_ptr<unsigned char[]> runPiece{new (std::nothrow) unsigned char[kPieceBytes]};
    int failure = kPatchOk;

    // Where old bytes are read and result bytes go: the files themselves,
    // or for a KVPATCH4 patch the labelled view and the field writer.
    PatchOldFile* reader = &old;
    LabelledOld labelledOld{*this};
    FieldWriter fieldWriter{*this};
    std::unique_ptr<X86FieldStream> resultFields;

    // A KVPATCH4 transform block: its bytes still to come, its inflater,
    // where its varints are, and what they declare.
    std::uint64_t blockLeft = 0;
    std::unique_ptr<Inflater> blockInflater;
    BlockReceiver blockReceiver{*this};
    VarintReader blockVarint;
    BlockStep step = BlockStep::kVersion;
    std::uint64_t stepCount = 0;
    int rangePart = 0;
    CodeRange range{};
    std::vector<CodeRange> oldRanges, newRanges;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> labels;  // label, shift (mod 2^32); by label
    std::int64_t lastShift = 0;
    std::vector<OldField> oldFields;

    Phase phase = Phase::kHeader;
    unsigned char header[kPatchHeaderBytes] = {};
    std::size_t headerHave = 0;
    std::uint64_t oldSize = 0;
    std::uint64_t resultSize = 0;
    int version = 0;

    // The frame being read: its chunk lengths, which chunk, and what of it
    // is still to come.
    VarintReader varint;
    int lengthsRead = 0;  // kFrameFormField while the form is to come
    std::uint64_t chunkLengths[kStreams] = {};
    int chunk = kControl;
    std::uint64_t chunkLeft = 0;

    // The frame's controls and extra bytes, whole; the record being written.
    FrameBuffer controls{kPatchFrameControlBytes};
    FrameBuffer extras{kPatchFrameExtraBytes};
    std::uint64_t frameExtraBytes = 0;  // what its records' extra lengths add up to
    std::size_t controlAt = 0;
    std::size_t extraAt = 0;
    bool haveRecord = false;
    std::uint64_t diffLeft = 0;
    std::uint64_t recordExtra = 0;

    // The frame's form and, in the zero-run forms, where its decoding is:
    // the varint of a run, or the byte after one (with the bytes apart, the
    // next of them among the extra bytes); the difference bytes expanded so
    // far of the frame's total, and those not yet applied.
    bool zeroRuns = false;
    bool runBytesApart = false;
    std::size_t runByteAt = 0;
    std::uint64_t frameCopyBytes = 0;
    VarintReader runLength;
    bool wantByte = false;
    std::uint64_t expanded = 0;
    std::size_t staged = 0;

    std::uint64_t oldPos = 0;
    std::uint64_t written = 0;    // of the result, by the records
    std::uint64_t delivered = 0;  // taken by the sink (in code, up to one instruction fewer)

    bool Fail(int code) {
        if (failure == kPatchOk) failure = code;
        return false;
    }

    bool Out(const unsigned char* data, std::size_t length) {
        return resultFields ? resultFields->Write(data, length) : Deliver(data, length);
    }

    bool Deliver(const unsigned char* data, std::size_t length) {
        if (!sink.Write(data, length)) return false;
        delivered += length;
        return true;
    }

    // The varints of the transform block as they inflate.
    bool PutBlock(const unsigned char* data, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            const int state = blockVarint.Take(data[i]);
            if (state < 0) return Fail(kPatchDamaged);
            if (state == 0) continue;
            const std::uint64_t value = blockVarint.value;
            blockVarint.Clear();
            if (!TakeBlockValue(value)) return Fail(kPatchDamaged);
        }
        return true;
    }

    // The step after a count of ranges or labels: their first, or past them.
    void Counted(std::uint64_t count, BlockStep items, BlockStep after) {
        stepCount = count;
        rangePart = 0;
        step = count > 0 ? items : after;
    }

    bool TakeBlockValue(std::uint64_t value) {
        switch (step) {
            case BlockStep::kVersion:
                if (value != kX86FieldsVersion) return false;
                step = BlockStep::kOldCount;
                return true;
            case BlockStep::kOldCount:
            case BlockStep::kNewCount:
                if (value > kMaxPatchCodeRanges) return false;
                if (step == BlockStep::kOldCount) Counted(value, BlockStep::kOldRange, BlockStep::kNewCount);
                else Counted(value, BlockStep::kNewRange, BlockStep::kTableCount);
                return true;
            case BlockStep::kTableCount:
                if (value > kMaxPatchCodeRanges) return false;
                Counted(value, BlockStep::kTable, BlockStep::kLabelCount);
                return true;
            case BlockStep::kTable:
                if (rangePart == 0) {
                    range.offset = value;
                    rangePart = 1;
                    return true;
                }
                rangePart = 0;
                newRanges.push_back({range.offset, value, 0, true});  // reserved
                if (--stepCount == 0) step = BlockStep::kLabelCount;
                return true;
            case BlockStep::kOldRange:
            case BlockStep::kNewRange: {
                if (rangePart == 0) range.offset = value;
                if (rangePart == 1) range.length = value;
                if (rangePart == 2) {
                    if (value >= kAddressSpace) return false;
                    range.rva = static_cast<std::uint32_t>(value);
                }
                if (++rangePart < 3) return true;
                rangePart = 0;
                std::vector<CodeRange>& ranges = step == BlockStep::kOldRange ? oldRanges : newRanges;
                ranges.push_back(range);  // at most kMaxPatchCodeRanges, reserved
                if (--stepCount > 0) return true;
                step = step == BlockStep::kOldRange ? BlockStep::kNewCount : BlockStep::kTableCount;
                return true;
            }
            case BlockStep::kLabelCount:
                if (value > kMaxPatchAddressFields) return false;
                try {
                    labels.reserve(static_cast<std::size_t>(value));
                } catch (const std::bad_alloc&) {
                    return Fail(kPatchNoMemory);
                }
                Counted(value, BlockStep::kLabel, BlockStep::kDone);
                return true;
            case BlockStep::kLabel: {
                const std::uint64_t last = labels.empty() ? 0 : labels.back().first;
                if (!labels.empty() && value == 0) return false;  // labels rise
                if (value >= kAddressSpace - last) return false;
                labels.emplace_back(static_cast<std::uint32_t>(last + value), 0);  // reserved
                if (--stepCount == 0) {
                    step = BlockStep::kShift;
                    stepCount = 0;  // now the entry whose shift comes next
                }
                return true;
            }
            case BlockStep::kShift: {
                const std::int64_t shift = lastShift + Unzigzag(value);
                if (shift < kMinShift || shift > kMaxShift) return false;
                labels[static_cast<std::size_t>(stepCount)].second = static_cast<std::uint32_t>(shift);
                lastShift = shift;
                if (++stepCount == labels.size()) step = BlockStep::kDone;
                return true;
            }
            case BlockStep::kDone:
                return false;
        }
        return false;
    }

    // The block is whole: its ranges checked, the old file's fields found,
    // and the old file and the result read and written through them.
    bool StartLabels() {
        if (step != BlockStep::kDone || blockVarint.bytes != 0) return Fail(kPatchDamaged);
        // The result's code and tables, in the file's order (overlaps refused below).
        std::stable_sort(newRanges.begin(), newRanges.end(),
                         [](const CodeRange& a, const CodeRange& b) { return a.offset < b.offset; });
        if (!CheckCodeRanges(oldRanges.data(), oldRanges.size(), oldSize) ||
            !CheckCodeRanges(newRanges.data(), newRanges.size(), resultSize))
            return Fail(kPatchDamaged);
        blockInflater.reset();
        OldFieldCollector collector(*this);
        for (const CodeRange& r : oldRanges) {
            X86FieldStream fields(&r, 1, r.offset, collector);
            if (!fields.ready()) return Fail(kPatchNoMemory);
            for (std::uint64_t at = 0; at < r.length;) {
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, r.length - at));
                if (!old.ReadAt(r.offset + at, oldPiece.get(), take)) return Fail(kPatchReadFailed);
                bool written = false;
                try {
                    written = fields.Write(oldPiece.get(), take);
                } catch (const std::bad_alloc&) {
                    return Fail(kPatchNoMemory);
                }
                if (!written) return Fail(collector.tooMany ? kPatchDamaged : kPatchNoMemory);
                at += take;
            }
        }
        resultFields.reset(new (std::nothrow) X86FieldStream(newRanges.data(), newRanges.size(), 0, fieldWriter));
        if (!resultFields || !resultFields->ready()) return Fail(kPatchNoMemory);
        reader = &labelledOld;
        StartFrameHeader();
        return true;
    }

    bool FeedBlock(const unsigned char*& data, std::size_t& length) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(blockLeft, length));
        const unsigned char* piece = data;
        std::size_t left = take;
        const Inflater::Result result = blockInflater->Inflate(piece, left, blockReceiver);
        if (failure != kPatchOk) return false;
        if (result == Inflater::Result::kDamaged || result == Inflater::Result::kStopped) return Fail(kPatchDamaged);
        data += take;
        length -= take;
        blockLeft -= take;
        if (result == Inflater::Result::kStreamEnd) {
            if (left != 0 || blockLeft != 0) return Fail(kPatchDamaged);
            return StartLabels();
        }
        return blockLeft > 0 || Fail(kPatchDamaged);
    }

    // Every record of the frame checked against both files before a byte of
    // it is written, so a damaged frame writes nothing.
    bool CheckControls() {
        std::size_t at = 0;
        std::uint64_t pos = oldPos, done = written;
        frameExtraBytes = 0;
        frameCopyBytes = 0;
        if (controls.size == 0) return Fail(kPatchDamaged);
        while (at < controls.size) {
            std::uint64_t zigzag = 0, copy = 0, extra = 0;
            if (!NextField(controls, at, zigzag) || !NextField(controls, at, copy) || !NextField(controls, at, extra))
                return Fail(kPatchDamaged);
            if (copy == 0 && extra == 0) return Fail(kPatchDamaged);
            // Magnitudes are below 2^41 and positions below 2^40: no overflow.
            const std::int64_t from = static_cast<std::int64_t>(pos) + Unzigzag(zigzag);
            if (from < 0 || static_cast<std::uint64_t>(from) > oldSize) return Fail(kPatchDamaged);
            if (copy > oldSize - static_cast<std::uint64_t>(from)) return Fail(kPatchDamaged);
            if (copy > resultSize - done || extra > resultSize - done - copy) return Fail(kPatchDamaged);
            if (extra > kPatchFrameExtraBytes - frameExtraBytes) return Fail(kPatchDamaged);
            pos = static_cast<std::uint64_t>(from) + copy;
            done += copy + extra;
            frameExtraBytes += extra;
            frameCopyBytes += copy;
        }
        return true;
    }

    // Moves on to the next record, writing the extra bytes of each record
    // whose difference bytes are all written, until one still wants
    // difference bytes or the frame's records are done.
    bool Advance() {
        for (;;) {
            if (haveRecord && diffLeft > 0) return true;
            if (haveRecord) {
                if (recordExtra > 0 && !Out(extras.bytes.get() + extraAt, static_cast<std::size_t>(recordExtra)))
                    return Fail(kPatchWriteFailed);
                extraAt += recordExtra;
                written += recordExtra;
                haveRecord = false;
            }
            if (controlAt == controls.size) return true;
            std::uint64_t zigzag = 0, copy = 0, extra = 0;
            // Checked whole before: these reads cannot fail.
            NextField(controls, controlAt, zigzag);
            NextField(controls, controlAt, copy);
            NextField(controls, controlAt, extra);
            oldPos = static_cast<std::uint64_t>(static_cast<std::int64_t>(oldPos) + Unzigzag(zigzag));
            haveRecord = true;
            diffLeft = copy;
            recordExtra = extra;
        }
    }

    bool Put(Stream stream, const unsigned char* data, std::size_t length) {
        if (stream == kControl) {
            return controls.Append(data, length) || Fail(kPatchDamaged);
        }
        if (stream == kExtra) {
            // The run bytes after the records' extra bytes share their room.
            if (!runBytesApart && length > frameExtraBytes - extras.size) return Fail(kPatchDamaged);
            return extras.Append(data, length) || Fail(kPatchDamaged);
        }
        return zeroRuns ? ExpandRuns(data, length) : AddDifferences(data, length);
    }

    // Difference bytes, as they are, onto the records' old bytes.
    bool AddDifferences(const unsigned char* data, std::size_t length) {
        while (length > 0) {
            if (!Advance()) return false;
            if (!haveRecord) return Fail(kPatchDamaged);  // more difference bytes than the records name
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(diffLeft, length));
            if (!reader->ReadAt(oldPos, oldPiece.get(), take)) return Fail(kPatchReadFailed);
            for (std::size_t i = 0; i < take; ++i) oldPiece[i] = static_cast<unsigned char>(oldPiece[i] + data[i]);
            if (!Out(oldPiece.get(), take)) return Fail(kPatchWriteFailed);
            oldPos += take;
            written += take;
            diffLeft -= take;
            data += take;
            length -= take;
        }
        return true;
    }

    bool FlushStaged() {
        const std::size_t length = staged;
        staged = 0;
        return AddDifferences(runPiece.get(), length);
    }

    // The byte after a run, which is never 0.
    bool StageRunByte(unsigned char byte) {
        if (byte == 0) return Fail(kPatchDamaged);
        runPiece[staged++] = byte;
        ++expanded;
        wantByte = false;
        return staged < kPieceBytes || FlushStaged();
    }

    // Zero runs and the bytes between them, expanded into difference bytes;
    // a run longer than the frame's copies is refused before anything of it
    // is applied.
    bool ExpandRuns(const unsigned char* data, std::size_t length) {
        for (; length > 0; ++data, --length) {
            if (expanded == frameCopyBytes) return Fail(kPatchDamaged);  // bytes after the frame's last pair
            if (wantByte) {
                if (!StageRunByte(*data)) return false;
                continue;
            }
            const int state = runLength.Take(*data);
            if (state < 0) return Fail(kPatchDamaged);
            if (state == 0) continue;
            std::uint64_t zeros = runLength.value;
            runLength.Clear();
            if (zeros > frameCopyBytes - expanded) return Fail(kPatchDamaged);
            expanded += zeros;
            while (zeros > 0) {
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(zeros, kPieceBytes - staged));
                std::memset(runPiece.get() + staged, 0, take);
                staged += take;
                zeros -= take;
                if (staged == kPieceBytes && !FlushStaged()) return false;
            }
            wantByte = expanded < frameCopyBytes;
            if (wantByte && runBytesApart) {
                if (runByteAt == extras.size) return Fail(kPatchDamaged);  // fewer run bytes than runs
                if (!StageRunByte(extras.bytes[runByteAt++])) return false;
            }
        }
        return FlushStaged();
    }

    // A chunk is all in: what the frame's parts must be at that point.
    bool EndChunk() {
        if (chunk == kControl) return CheckControls();
        if (chunk == kExtra) {
            runByteAt = static_cast<std::size_t>(frameExtraBytes);
            return (runBytesApart ? extras.size >= frameExtraBytes : extras.size == frameExtraBytes) ||
                   Fail(kPatchDamaged);
        }
        // Every record written, exactly, and every run byte taken.
        if (zeroRuns && expanded != frameCopyBytes) return Fail(kPatchDamaged);
        if (runBytesApart && runByteAt != extras.size) return Fail(kPatchDamaged);
        if (!Advance()) return false;
        if (haveRecord || controlAt != controls.size) return Fail(kPatchDamaged);
        controls.size = 0;
        extras.size = 0;
        controlAt = 0;
        extraAt = 0;
        if (written == resultSize) {
            if (!ended[kControl] || !ended[kExtra] || !ended[kDiff]) return Fail(kPatchDamaged);
            phase = Phase::kEnded;
        } else {
            StartFrameHeader();
        }
        return true;
    }

    void StartFrameHeader() {
        phase = Phase::kFrameHeader;
        lengthsRead = version >= 3 ? kFrameFormField : 0;
        zeroRuns = false;
        runBytesApart = false;
        runByteAt = 0;
        runLength.Clear();
        wantByte = false;
        expanded = 0;
        staged = 0;
    }

    // Starts the next chunk of the frame, skipping empty ones.
    bool NextChunk() {
        while (chunk < kStreams) {
            chunkLeft = chunkLengths[chunk];
            if (chunkLeft > 0) return true;
            if (!EndChunk()) return false;
            if (phase != Phase::kChunk) return true;
            ++chunk;
        }
        return true;
    }

    bool FeedChunk(const unsigned char*& data, std::size_t& length) {
        if (ended[chunk]) return Fail(kPatchDamaged);  // bytes after a stream's end
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(chunkLeft, length));
        const unsigned char* piece = data;
        std::size_t left = take;
        const Inflater::Result result = inflaters[chunk].Inflate(piece, left, receivers[chunk]);
        if (failure != kPatchOk) return false;
        if (result == Inflater::Result::kDamaged || result == Inflater::Result::kStopped) return Fail(kPatchDamaged);
        if (result == Inflater::Result::kStreamEnd) {
            if (left != 0 || chunkLeft != take) return Fail(kPatchDamaged);
            ended[chunk] = true;
        }
        data += take;
        length -= take;
        chunkLeft -= take;
        if (chunkLeft > 0) return true;
        if (!EndChunk()) return false;
        if (phase != Phase::kChunk) return true;
        ++chunk;
        return NextChunk();
    }

    int Feed(const unsigned char* data, std::size_t length) {
        if (failure != kPatchOk) return failure;
        if (phase == Phase::kHeader) {
            const std::size_t take = std::min(length, kPatchHeaderBytes - headerHave);
            std::memcpy(header + headerHave, data, take);
            headerHave += take;
            data += take;
            length -= take;
            if (headerHave < kPatchHeaderBytes) return kPatchOk;
            if (!ReadPatchHeader(header, kPatchHeaderBytes, oldSize, resultSize, version))
                return Fail(kPatchDamaged), failure;
            if (oldSize != old.size()) return Fail(kPatchWrongOld), failure;
            if (resultSize == 0) phase = Phase::kEnded;
            else if (version == 4) phase = Phase::kBlockLength;
            else StartFrameHeader();
        }
        while (length > 0) {
            if (phase == Phase::kEnded) return Fail(kPatchDamaged), failure;
            if (phase == Phase::kBlockLength) {
                const int state = varint.Take(*data++);
                --length;
                if (state < 0) return Fail(kPatchDamaged), failure;
                if (state == 0) continue;
                blockLeft = varint.value;
                varint.Clear();
                if (blockLeft == 0 || blockLeft > kMaxPatchTransformBytes) return Fail(kPatchDamaged), failure;
                try {
                    blockInflater.reset(new Inflater(kZlibWindowBits, kPieceBytes));
                    oldRanges.reserve(kMaxPatchCodeRanges);
                    newRanges.reserve(2 * kMaxPatchCodeRanges);
                } catch (const std::bad_alloc&) {
                    return Fail(kPatchNoMemory), failure;
                }
                if (!blockInflater->ready()) return Fail(kPatchNoMemory), failure;
                phase = Phase::kBlock;
                continue;
            }
            if (phase == Phase::kBlock) {
                if (!FeedBlock(data, length)) return failure;
                continue;
            }
            if (phase == Phase::kFrameHeader) {
                const int state = varint.Take(*data++);
                --length;
                if (state < 0) return Fail(kPatchDamaged), failure;
                if (state == 0) continue;
                const std::uint64_t value = varint.value;
                varint.Clear();
                if (lengthsRead == kFrameFormField) {
                    if (value != kPatchFramePlain && value != kPatchFrameZeroRuns && value != kPatchFrameRunBytesApart)
                        return Fail(kPatchDamaged), failure;
                    zeroRuns = value != kPatchFramePlain;
                    runBytesApart = value == kPatchFrameRunBytesApart;
                    ++lengthsRead;
                    continue;
                }
                chunkLengths[lengthsRead++] = value;
                if (lengthsRead < kStreams) continue;
                phase = Phase::kChunk;
                chunk = kControl;
                if (!NextChunk()) return failure;
                continue;
            }
            if (!FeedChunk(data, length)) return failure;
        }
        return failure;
    }

    int Finish() {
        if (failure != kPatchOk) return failure;
        if (phase != Phase::kEnded || written != resultSize) return Fail(kPatchDamaged), failure;
        return kPatchOk;
    }
};

PatchApplier::PatchApplier(PatchOldFile& old, PatchSink& sink) : state_(new (std::nothrow) State(old, sink)) {
    if (state_ && (!state_->inflaters[kControl].ready() || !state_->inflaters[kExtra].ready() ||
                   !state_->inflaters[kDiff].ready() || !state_->oldPiece || !state_->runPiece || !state_->controls.bytes ||
                   !state_->extras.bytes))
        state_->failure = kPatchNoMemory;
}

PatchApplier::~PatchApplier() = default;

int PatchApplier::Feed(const unsigned char* data, std::size_t length) {
    return state_ ? state_->Feed(data, length) : kPatchNoMemory;
}

int PatchApplier::Finish() { return state_ ? state_->Finish() : kPatchNoMemory; }

std::uint64_t PatchApplier::resultSize() const {
    return state_ && state_->phase != State::Phase::kHeader ? state_->resultSize : 0;
}

std::uint64_t PatchApplier::written() const { return state_ ? state_->delivered : 0; }

}  // namespace kuvaro
