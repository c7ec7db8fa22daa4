#include "integrity/binary_patch.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "integrity/inflater.h"

namespace kuvaro {
namespace {

// Inflated records and old-file reads are handled in pieces of this size:
// what the applier holds besides zlib's own state and window.
constexpr std::size_t kPieceBytes = 64 * 1024;
// A length or seek never exceeds twice kMaxPatchFileBytes (zigzag), so seven
// varint bytes (49 bits) hold every sound value; an eighth is damage.
constexpr unsigned kMaxVarintBytes = 7;
constexpr std::uint64_t kMaxFieldValue = kMaxPatchFileBytes * 2;

std::uint64_t ReadLe64(const unsigned char* at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

}  // namespace

bool ReadPatchHeader(const unsigned char* data, std::size_t length, std::uint64_t& oldSize,
                     std::uint64_t& resultSize) {
    if (length < kPatchHeaderBytes || std::memcmp(data, kPatchMagic, kPatchMagicBytes) != 0) return false;
    oldSize = ReadLe64(data + kPatchMagicBytes);
    resultSize = ReadLe64(data + kPatchMagicBytes + 8);
    return oldSize <= kMaxPatchFileBytes && resultSize <= kMaxPatchFileBytes;
}

struct PatchApplier::State : Inflater::Output {
    enum class Phase { kHeader, kFields, kDiff, kExtra, kEnded };

    State(PatchOldFile& o, PatchSink& s) : old(o), sink(s), inflater(kZlibWindowBits, kPieceBytes) {}

    PatchOldFile& old;
    PatchSink& sink;
    Inflater inflater;
    std::unique_ptr<unsigned char[]> oldPiece{new (std::nothrow) unsigned char[kPieceBytes]};
    int failure = kPatchOk;

    Phase phase = Phase::kHeader;
    unsigned char header[kPatchHeaderBytes] = {};
    std::size_t headerHave = 0;
    std::uint64_t oldSize = 0;
    std::uint64_t resultSize = 0;

    // The record being read: which field, the varint so far, the fields read.
    int field = 0;
    std::uint64_t varint = 0;
    unsigned varintBytes = 0;
    std::uint64_t fields[3] = {};
    std::uint64_t left = 0;  // bytes of the difference or extra part still to come

    std::uint64_t oldPos = 0;
    std::uint64_t written = 0;

    bool Fail(int code) {
        if (failure == kPatchOk) failure = code;
        return false;
    }

    // A record's fields are all in: every bound checked before a byte of it
    // is written, so a damaged record writes nothing.
    bool StartRecord() {
        const std::uint64_t zigzag = fields[0];
        const std::uint64_t copy = fields[1];
        const std::uint64_t extra = fields[2];
        if (copy == 0 && extra == 0) return Fail(kPatchDamaged);
        // Magnitudes are below 2^41 and positions below 2^40: no overflow.
        const std::int64_t seek = (zigzag & 1) ? -static_cast<std::int64_t>(zigzag >> 1) - 1
                                               : static_cast<std::int64_t>(zigzag >> 1);
        const std::int64_t from = static_cast<std::int64_t>(oldPos) + seek;
        if (from < 0 || static_cast<std::uint64_t>(from) > oldSize) return Fail(kPatchDamaged);
        if (copy > oldSize - static_cast<std::uint64_t>(from)) return Fail(kPatchDamaged);
        if (copy > resultSize - written || extra > resultSize - written - copy) return Fail(kPatchDamaged);
        oldPos = static_cast<std::uint64_t>(from);
        phase = Phase::kDiff;
        left = copy;
        return true;
    }

    void EndRecord() {
        phase = Phase::kFields;
        field = 0;
    }

    bool Put(const unsigned char* data, std::size_t length) override {
        while (length > 0) {
            if (phase == Phase::kFields) {
                const unsigned char byte = *data++;
                --length;
                if (varintBytes == kMaxVarintBytes) return Fail(kPatchDamaged);
                varint |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * varintBytes);
                ++varintBytes;
                if (byte & 0x80) continue;
                if (varint > kMaxFieldValue) return Fail(kPatchDamaged);
                fields[field++] = varint;
                varint = 0;
                varintBytes = 0;
                if (field == 3 && !StartRecord()) return false;
                continue;
            }
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, length));
            if (phase == Phase::kDiff && take > 0) {
                if (!old.ReadAt(oldPos, oldPiece.get(), take)) return Fail(kPatchReadFailed);
                for (std::size_t i = 0; i < take; ++i)
                    oldPiece[i] = static_cast<unsigned char>(oldPiece[i] + data[i]);
                if (!sink.Write(oldPiece.get(), take)) return Fail(kPatchWriteFailed);
                oldPos += take;
            } else if (take > 0) {
                if (!sink.Write(data, take)) return Fail(kPatchWriteFailed);
            }
            data += take;
            length -= take;
            left -= take;
            written += take;
            if (left > 0) continue;
            if (phase == Phase::kDiff) {
                phase = Phase::kExtra;
                left = fields[2];
                if (left > 0) continue;
            }
            EndRecord();
        }
        // A record with nothing to copy or add ends the moment it starts.
        if (phase == Phase::kDiff && left == 0) {
            phase = Phase::kExtra;
            left = fields[2];
        }
        if (phase == Phase::kExtra && left == 0) EndRecord();
        return true;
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
            if (!ReadPatchHeader(header, kPatchHeaderBytes, oldSize, resultSize)) return Fail(kPatchDamaged), failure;
            if (oldSize != old.size()) return Fail(kPatchWrongOld), failure;
            phase = Phase::kFields;
        }
        if (length == 0) return kPatchOk;
        if (phase == Phase::kEnded) return Fail(kPatchDamaged), failure;
        switch (inflater.Inflate(data, length, *this)) {
            case Inflater::Result::kMore:
                return failure;
            case Inflater::Result::kStreamEnd:
                if (failure != kPatchOk) return failure;
                // The record must be whole when the stream ends, and
                // nothing may follow it.
                if (phase != Phase::kFields || field != 0 || varintBytes != 0 || length != 0)
                    return Fail(kPatchDamaged), failure;
                phase = Phase::kEnded;
                return kPatchOk;
            case Inflater::Result::kStopped:
                return failure;
            case Inflater::Result::kDamaged:
                break;
        }
        return Fail(kPatchDamaged), failure;
    }

    int Finish() {
        if (failure != kPatchOk) return failure;
        if (phase != Phase::kEnded || written != resultSize) return Fail(kPatchDamaged), failure;
        return kPatchOk;
    }
};

PatchApplier::PatchApplier(PatchOldFile& old, PatchSink& sink) : state_(new (std::nothrow) State(old, sink)) {
    if (state_ && (!state_->inflater.ready() || !state_->oldPiece)) state_->failure = kPatchNoMemory;
}

PatchApplier::~PatchApplier() = default;

int PatchApplier::Feed(const unsigned char* data, std::size_t length) {
    return state_ ? state_->Feed(data, length) : kPatchNoMemory;
}

int PatchApplier::Finish() { return state_ ? state_->Finish() : kPatchNoMemory; }

std::uint64_t PatchApplier::resultSize() const {
    return state_ && state_->phase != State::Phase::kHeader ? state_->resultSize : 0;
}

std::uint64_t PatchApplier::written() const { return state_ ? state_->written : 0; }

}  // namespace kuvaro
