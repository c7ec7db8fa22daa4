#include "publish/patch_maker.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <zlib.h>

#include "integrity/binary_patch.h"
#include "publish/address_labels.h"
#include "publish/suffix_sort.h"

namespace kuvaro::publish {
namespace {

// A pair of programs of up to this many bytes together is patched with
// and without labels at once: two suffix arrays (4 bytes per old byte
// each) and the labelled copies of the pair held together. Larger programs
// are patched one way after the other, with one array at a time.
constexpr std::size_t kMaxSideBySideBytes = std::size_t{64} << 20;

// A new match is taken only when it explains this many more bytes than the
// alignment in use does: below that, the old alignment's differences are
// cheaper than a record of its own.
constexpr std::int64_t kMatchGain = 8;
// The same, tried for a pair whose address fields hold labels: there a
// moved stretch of code differs in far fewer bytes, so an alignment may pay
// for longer before a new match should replace it. Each is tried, and the
// smallest patch kept.
constexpr std::int64_t kLabelledMatchGains[] = {8, 16, 24};
// The same for the alignment that the labels are voted on, where a new
// match that replaces the alignment in use too soon (a short repeat
// elsewhere) puts fields on the wrong old fields: measured on the
// launcher and kuvaro-publish at 4 to 60 commits, 48 gave the smallest
// patches (8: up to 50 % larger).
constexpr std::int64_t kVoteMatchGain = 48;

void PutVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void PutLe64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

class Matcher {
public:
    Matcher(const std::string& old, const std::vector<std::int32_t>& order, const std::string& result)
        : old_(reinterpret_cast<const unsigned char*>(old.data())), oldSize_(static_cast<std::int64_t>(old.size())),
          new_(reinterpret_cast<const unsigned char*>(result.data())),
          newSize_(static_cast<std::int64_t>(result.size())), order_(order), bucketStart_(kBuckets + 1, 0) {
        // The suffixes sorted are grouped by their first two bytes (a last
        // suffix of one byte first in its byte's group): where each group
        // starts, so that a search begins inside its group.
        for (std::int64_t i = 0; i < oldSize_; ++i) ++bucketStart_[Bucket(old_, i, oldSize_) + 1];
        for (std::size_t k = 1; k <= kBuckets; ++k) bucketStart_[k] += bucketStart_[k - 1];
    }

    // The longest match of the new bytes from `at` anywhere in the old file:
    // of the two suffixes the new bytes sort between, the one with more in
    // common (the lower where both have as much).
    void LongestMatch(std::int64_t at, std::int64_t& pos, std::int64_t& length) const {
        pos = 0;
        length = 0;
        if (oldSize_ == 0) return;
        const std::int64_t below = SuffixesBelow(at);
        const std::int64_t lo = std::max<std::int64_t>(0, std::min(below - 1, oldSize_ - 2));
        const std::int64_t hi = std::min(lo + 1, oldSize_ - 1);
        for (std::int64_t k : {lo, hi}) {
            const std::int64_t candidate = Common(order_[k], at, 0);
            if (candidate > length) {
                length = candidate;
                pos = order_[k];
            }
        }
    }

    bool Same(std::int64_t oldAt, std::int64_t newAt) const {
        return oldAt >= 0 && oldAt < oldSize_ && newAt >= 0 && newAt < newSize_ && old_[oldAt] == new_[newAt];
    }

private:
    static constexpr std::size_t kBuckets = std::size_t{1} << 16;
    static constexpr std::int64_t kBucketBytes = 2;

    static std::size_t Bucket(const unsigned char* bytes, std::int64_t at, std::int64_t size) {
        return static_cast<std::size_t>(bytes[at]) << 8 | (at + 1 < size ? bytes[at + 1] : 0);
    }

    // How many old suffixes sort below the new bytes from `at`: a binary
    // search within their two bytes' group that skips what both of its
    // bounds share with them, as every suffix between the bounds shares it.
    std::int64_t SuffixesBelow(std::int64_t at) const {
        std::int64_t lo, hi, sharedLo = 0, sharedHi = 0;
        if (newSize_ - at >= kBucketBytes) {
            const std::size_t bucket = Bucket(new_, at, newSize_);
            lo = bucketStart_[bucket] - 1;
            hi = bucketStart_[bucket + 1];
            sharedLo = sharedHi = kBucketBytes;
        } else {
            lo = -1;
            hi = oldSize_;
        }
        while (hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            std::int64_t shared = 0;
            if (Compare(order_[mid], at, std::min(sharedLo, sharedHi), shared) < 0) {
                lo = mid;
                sharedLo = shared;
            } else {
                hi = mid;
                sharedHi = shared;
            }
        }
        return hi;
    }

    // The old suffix at `oldAt` against the new bytes from `newAt`, both
    // known to agree in their first `skip` bytes (as far as both reach);
    // `shared` is set to how many they agree in.
    int Compare(std::int64_t oldAt, std::int64_t newAt, std::int64_t skip, std::int64_t& shared) const {
        const std::int64_t oldLeft = oldSize_ - oldAt, newLeft = newSize_ - newAt;
        const std::int64_t n = std::min(oldLeft, newLeft);
        shared = Common(oldAt, newAt, std::min(skip, n));
        if (shared < n) return old_[oldAt + shared] < new_[newAt + shared] ? -1 : 1;
        return oldLeft < newLeft ? -1 : (oldLeft > newLeft ? 1 : 0);
    }

    // How many bytes the old suffix and the new bytes have in common, from
    // `from` on (which they share), compared a word at a time.
    std::int64_t Common(std::int64_t oldAt, std::int64_t newAt, std::int64_t from) const {
        const std::int64_t n = std::min(oldSize_ - oldAt, newSize_ - newAt);
        std::int64_t i = from;
        constexpr std::int64_t kWord = sizeof(std::uint64_t);
        for (; i + kWord <= n; i += kWord) {
            std::uint64_t a, b;
            std::memcpy(&a, old_ + oldAt + i, kWord);
            std::memcpy(&b, new_ + newAt + i, kWord);
            if (a != b) break;
        }
        while (i < n && old_[oldAt + i] == new_[newAt + i]) ++i;
        return i;
    }

    const unsigned char* old_;
    std::int64_t oldSize_;
    const unsigned char* new_;
    std::int64_t newSize_;
    const std::vector<std::int32_t>& order_;
    std::vector<std::int64_t> bucketStart_;
};

// The difference bytes in the zero-run forms: (zeros, one byte not zero)
// pairs, the last of them without its byte where the bytes end in zeros;
// into `runs` together, and apart into `lengths` and `bytes`.
void ZeroRuns(const std::string& diffs, std::string& runs, std::string& lengths, std::string& bytes) {
    std::uint64_t zeros = 0;
    for (char c : diffs) {
        if (c == 0) {
            ++zeros;
            continue;
        }
        PutVarint(lengths, zeros);
        bytes.push_back(c);
        PutVarint(runs, zeros);
        runs.push_back(c);
        zeros = 0;
    }
    if (zeros > 0) {
        PutVarint(runs, zeros);
        PutVarint(lengths, zeros);
    }
}

// One of a patch's three streams, compressed apart across the frames. A
// frame's part may be tried in several forms, each from the state the
// frames before left, and the stream goes on from the one kept: zlib's
// state points back at its z_stream, so the copies are kept side by side
// and the one in use named, instead of one copied over another.
class StreamPacker {
public:
    // The most forms one frame's part is tried in.
    static constexpr int kMaxTrials = 3;

    StreamPacker() {
        ready_ = deflateInit2(&z_[0], Z_BEST_COMPRESSION, Z_DEFLATED, kMaxWindowBits, kMemLevel,
                              Z_DEFAULT_STRATEGY) == Z_OK;
        live_[0] = ready_;
    }
    ~StreamPacker() {
        for (int i = 0; i < kMaxTrials; ++i)
            if (live_[i]) deflateEnd(&z_[i]);
    }
    StreamPacker(const StreamPacker&) = delete;
    StreamPacker& operator=(const StreamPacker&) = delete;

    // This frame's part of the stream, compressed onto `out`, ending on a
    // sync flush or, for the last frame, the stream's end.
    bool Pack(const std::string& bytes, bool last, std::string& out) {
        return ready_ && PackInto(z_[current_], bytes, last, out);
    }

    // This frame's part in each form of `forms` (at most kMaxTrials), each
    // compressed into `packed`; Keep then says which the stream goes on from.
    bool Try(const std::string* const* forms, int count, bool last, std::string* packed) {
        if (!ready_ || count < 1 || count > kMaxTrials) return false;
        // The last form is compressed from the state in use itself, the
        // others from copies of it.
        for (int t = 0; t + 1 < count; ++t) {
            const int slot = Slot(t);
            if (live_[slot]) deflateEnd(&z_[slot]);
            live_[slot] = deflateCopy(&z_[slot], &z_[current_]) == Z_OK;
            if (!live_[slot]) return false;
        }
        for (int t = 0; t < count; ++t) {
            packed[t].clear();
            if (!PackInto(z_[t + 1 == count ? current_ : Slot(t)], *forms[t], last, packed[t])) return false;
        }
        tried_ = count;
        return true;
    }
    void Keep(int form) {
        if (form + 1 < tried_) current_ = Slot(form);
        tried_ = 0;
    }

private:
    static constexpr int kMaxWindowBits = 15;
    static constexpr int kMemLevel = 9;

    int Slot(int trial) const { return (current_ + 1 + trial) % kMaxTrials; }

    static bool PackInto(z_stream& z, const std::string& bytes, bool last, std::string& out) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = static_cast<uInt>(bytes.size());
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            unsigned char piece[1 << 16];
            z.next_out = piece;
            z.avail_out = sizeof piece;
            const int code = deflate(&z, flush);
            if (code == Z_STREAM_ERROR) return false;
            out.append(reinterpret_cast<const char*>(piece), sizeof piece - z.avail_out);
            if (last ? code == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return true;
        }
    }

    z_stream z_[kMaxTrials] = {};
    bool live_[kMaxTrials] = {};
    int current_ = 0;
    int tried_ = 0;
    bool ready_ = false;
};

// Records as the applier reads them, its position in the old file followed,
// gathered into frames of at most what the applier holds of one.
class RecordWriter {
public:
    RecordWriter(const std::string& old, const std::string& result, PatchForms forms)
        : old_(old), new_(result), forms_(forms) {}

    // New bytes [newAt, newAt+copy) against old bytes from oldAt, then the
    // new bytes [newAt+copy, newAt+copy+extra) as they are. Extra bytes
    // beyond a frame's room go on in records of their own in the next.
    bool Add(std::int64_t oldAt, std::int64_t newAt, std::int64_t copy, std::int64_t extra) {
        if (copy == 0 && extra == 0) return true;
        if (copy == 0) oldAt = position_;  // no seek for a record that only adds
        std::int64_t seek = oldAt - position_;
        std::int64_t extraAt = newAt + copy;
        do {
            if (controls_.size() + kRecordControlBytes > kPatchFrameControlBytes ||
                extras_.size() == kPatchFrameExtraBytes) {
                if (!EndFrame(false)) return false;
            }
            const std::int64_t take =
                std::min<std::int64_t>(extra, static_cast<std::int64_t>(kPatchFrameExtraBytes - extras_.size()));
            PutVarint(controls_, seek < 0 ? (static_cast<std::uint64_t>(-(seek + 1)) << 1) | 1
                                          : static_cast<std::uint64_t>(seek) << 1);
            PutVarint(controls_, static_cast<std::uint64_t>(copy));
            PutVarint(controls_, static_cast<std::uint64_t>(take));
            for (std::int64_t i = 0; i < copy; ++i)
                diffs_.push_back(static_cast<char>(static_cast<unsigned char>(new_[newAt + i]) -
                                                   static_cast<unsigned char>(old_[oldAt + i])));
            extras_.append(new_, static_cast<std::size_t>(extraAt), static_cast<std::size_t>(take));
            position_ = oldAt + copy;
            extraAt += take;
            extra -= take;
            // The rest of the extra bytes, from where this record left p.
            oldAt = position_;
            seek = 0;
            copy = 0;
            newAt = extraAt;
        } while (extra > 0);
        return true;
    }

    // The header, the frames so far and the last one, which ends the three
    // streams. Where no frame took the zero-run form the patch is the form
    // without frame forms, which every launcher that takes patches applies.
    bool Finish(std::string& patch) {
        if (!controls_.empty() && !EndFrame(true)) return false;
        patch.append(anyZeroRuns_ ? kPatchMagic3 : kPatchMagic2, kPatchMagicBytes);
        PutLe64(patch, old_.size());
        PutLe64(patch, new_.size());
        patch += anyZeroRuns_ ? frames3_ : frames2_;
        return true;
    }

    // The frames alone in the KVPATCH3 form, which KVPATCH4 goes on with.
    bool FinishFrames(std::string& frames) {
        if (!controls_.empty() && !EndFrame(true)) return false;
        frames = frames3_;
        return true;
    }

private:
    // Three varints of at most 7 bytes each.
    static constexpr std::size_t kRecordControlBytes = 21;

    // The frame in the smallest of its forms: the control stream's part is
    // the same in each, the extra stream's holds the run bytes in the last,
    // and the diff stream's is what tells them apart.
    bool EndFrame(bool last) {
        std::string packed[3];
        if (!packers_[0].Pack(controls_, last, packed[0])) return false;
        std::string runs, lengths, extrasAndBytes = extras_;
        int forms = 1;
        if (forms_ != PatchForms::kPlainOnly) {
            ZeroRuns(diffs_, runs, lengths, extrasAndBytes);
            // Run bytes beyond what the applier holds with the extra bytes
            // leave the frame the two forms without them.
            forms = extrasAndBytes.size() <= kPatchFrameExtraBytes ? 3 : 2;
        }
        const std::string* const extraForms[] = {&extras_, &extrasAndBytes};
        // Tried in the order of the forms' values.
        static_assert(kPatchFramePlain == 0 && kPatchFrameZeroRuns == 1 && kPatchFrameRunBytesApart == 2,
                      "the frame forms are tried by value");
        const std::string* const diffForms[] = {&diffs_, &runs, &lengths};
        std::string extraPacked[2], diffPacked[StreamPacker::kMaxTrials];
        if (!packers_[1].Try(extraForms, forms == 3 ? 2 : 1, last, extraPacked) ||
            !packers_[2].Try(diffForms, forms, last, diffPacked))
            return false;
        // The earlier form where two are as small, for the launchers before
        // the later one.
        std::uint64_t form = kPatchFramePlain;
        std::size_t smallest = extraPacked[0].size() + diffPacked[0].size();
        for (int f = 1; f < forms; ++f) {
            const std::size_t size = extraPacked[f == 2 ? 1 : 0].size() + diffPacked[f].size();
            if (size < smallest) {
                smallest = size;
                form = static_cast<std::uint64_t>(f);
            }
        }
        const int extraForm = form == kPatchFrameRunBytesApart ? 1 : 0;
        packers_[1].Keep(extraForm);
        packers_[2].Keep(static_cast<int>(form));
        packed[1] = std::move(extraPacked[extraForm]);
        packed[2] = std::move(diffPacked[form]);
        anyZeroRuns_ = anyZeroRuns_ || form != kPatchFramePlain;
        PutVarint(frames3_, form);
        for (const std::string& part : packed) {
            PutVarint(frames3_, part.size());
            if (!anyZeroRuns_) PutVarint(frames2_, part.size());
        }
        for (const std::string& part : packed) {
            frames3_ += part;
            if (!anyZeroRuns_) frames2_ += part;
        }
        controls_.clear();
        extras_.clear();
        diffs_.clear();
        return true;
    }

    const std::string& old_;
    const std::string& new_;
    PatchForms forms_;
    std::string controls_, extras_, diffs_;  // the frame being gathered
    StreamPacker packers_[3];                // control, extra, diff, as they lie in a frame
    // The frames in both forms while no frame has taken zero runs.
    std::string frames2_, frames3_;
    bool anyZeroRuns_ = false;
    std::int64_t position_ = 0;
};

// The alignments: each match of the new file in the old one is widened
// forwards and backwards while it explains more bytes than it misses, so a
// stretch of moved code with changed addresses stays one record.
template <typename Writer>
bool FindRecords(const Matcher& m, std::int64_t oldSize, std::int64_t newSize, Writer& writer,
                 std::int64_t gain = kMatchGain) {
    std::int64_t scan = 0, length = 0, pos = 0;
    std::int64_t lastScan = 0, lastPos = 0, lastOffset = 0;
    while (scan < newSize) {
        std::int64_t oldScore = 0;
        std::int64_t counted = scan += length;
        for (; scan < newSize; ++scan) {
            m.LongestMatch(scan, pos, length);
            for (; counted < scan + length; ++counted)
                if (m.Same(counted + lastOffset, counted)) ++oldScore;
            // The match is the old alignment itself, or clearly better.
            if ((length == oldScore && length != 0) || length > oldScore + gain) break;
            if (m.Same(scan + lastOffset, scan)) --oldScore;
        }
        if (length == oldScore && scan != newSize) continue;

        // Forwards from the last alignment's start.
        std::int64_t score = 0, best = 0, forward = 0;
        for (std::int64_t i = 0; lastScan + i < scan && lastPos + i < oldSize;) {
            if (m.Same(lastPos + i, lastScan + i)) ++score;
            ++i;
            if (score * 2 - i > best * 2 - forward) {
                best = score;
                forward = i;
            }
        }
        // Backwards from the new match.
        std::int64_t backward = 0;
        if (scan < newSize) {
            score = 0;
            best = 0;
            for (std::int64_t i = 1; scan >= lastScan + i && pos >= i; ++i) {
                if (m.Same(pos - i, scan - i)) ++score;
                if (score * 2 - i > best * 2 - backward) {
                    best = score;
                    backward = i;
                }
            }
        }
        // Where the two widened stretches overlap, the split that keeps
        // the most equal bytes.
        if (lastScan + forward > scan - backward) {
            const std::int64_t overlap = (lastScan + forward) - (scan - backward);
            score = 0;
            best = 0;
            std::int64_t split = 0;
            for (std::int64_t i = 0; i < overlap; ++i) {
                if (m.Same(lastPos + forward - overlap + i, lastScan + forward - overlap + i)) ++score;
                if (m.Same(pos - backward + i, scan - backward + i)) --score;
                if (score > best) {
                    best = score;
                    split = i + 1;
                }
            }
            forward += split - overlap;
            backward -= split;
        }
        if (!writer.Add(lastPos, lastScan, forward, (scan - backward) - (lastScan + forward))) return false;
        lastScan = scan - backward;
        lastPos = pos - backward;
        lastOffset = pos - scan;
    }
    return true;
}

// The records' copies, as alignments of the new file with the old.
class AlignmentWriter {
public:
    explicit AlignmentWriter(std::vector<Alignment>& alignments) : alignments_(alignments) {}
    bool Add(std::int64_t oldAt, std::int64_t newAt, std::int64_t copy, std::int64_t) {
        if (copy > 0) alignments_.push_back({oldAt, newAt, copy});
        return true;
    }

private:
    std::vector<Alignment>& alignments_;
};

bool AlignByRecords(const std::string& old, const std::string& result, std::vector<Alignment>& alignments) {
    std::vector<std::int32_t> order;
    if (!SortSuffixes(old, order)) return false;
    AlignmentWriter writer(alignments);
    return FindRecords(Matcher(old, order, result), static_cast<std::int64_t>(old.size()),
                       static_cast<std::int64_t>(result.size()), writer, kVoteMatchGain);
}

std::string Compressed(const std::string& bytes) {
    uLongf length = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(length, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&out[0]), &length, reinterpret_cast<const Bytef*>(bytes.data()),
                  static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) != Z_OK)
        return "";
    out.resize(length);
    return out;
}

struct StringOld final : PatchOldFile {
    explicit StringOld(const std::string& b) : bytes(b) {}
    bool ReadAt(std::uint64_t offset, unsigned char* into, std::size_t length) override {
        if (offset > bytes.size() || length > bytes.size() - offset) return false;
        std::memcpy(into, bytes.data() + offset, length);
        return true;
    }
    std::uint64_t size() const override { return bytes.size(); }
    const std::string& bytes;
};

// Compares what an applier makes with the file it must make, as it streams.
struct CompareSink final : PatchSink {
    explicit CompareSink(const std::string& b) : bytes(b) {}
    bool Write(const unsigned char* data, std::size_t length) override {
        if (length > bytes.size() - at || std::memcmp(bytes.data() + at, data, length) != 0) return false;
        at += length;
        return true;
    }
    const std::string& bytes;
    std::size_t at = 0;
};

bool AppliesTo(const std::string& old, const std::string& patch, const std::string& result) {
    StringOld reader(old);
    CompareSink sink(result);
    PatchApplier applier(reader, sink);
    return applier.Feed(reinterpret_cast<const unsigned char*>(patch.data()), patch.size()) == kPatchOk &&
           applier.Finish() == kPatchOk && sink.at == result.size();
}

// One relabelling of the pair at one match gain, made into a KVPATCH4 patch
// and applied back by the applier's own code: a patch that does not yield
// the file is not offered.
struct LabelledTrial {
    const LabelledPair* pair = nullptr;
    const Matcher* matcher = nullptr;
    const std::string* block = nullptr;  // compressed
    std::int64_t gain = 0;
    std::string patch;
    bool made = false;  // false where the differ or zlib failed
    bool applies = false;
    std::exception_ptr failure;  // no memory, handed to the caller's thread
};

void MakeTrial(const std::string& old, const std::string& result, LabelledTrial& trial) {
    try {
        RecordWriter writer(trial.pair->old, trial.pair->result, PatchForms::kSmaller);
        std::string frames;
        if (!FindRecords(*trial.matcher, static_cast<std::int64_t>(old.size()), static_cast<std::int64_t>(result.size()),
                         writer, trial.gain) ||
            !writer.FinishFrames(frames))
            return;
        trial.patch.assign(kPatchMagic4, kPatchMagicBytes);
        PutLe64(trial.patch, old.size());
        PutLe64(trial.patch, result.size());
        PutVarint(trial.patch, trial.block->size());
        trial.patch += *trial.block;
        trial.patch += frames;
        trial.made = true;
        trial.applies = AppliesTo(old, trial.patch, result);
    } catch (...) {
        trial.failure = std::current_exception();
    }
}

// The trials side by side, on as many threads as the machine runs at once:
// each reads the shared files, suffix array and matchers and writes only
// its own patch, so the patch kept is the one the trials one after the
// other would keep.
void MakeTrials(const std::string& old, const std::string& result, std::vector<LabelledTrial>& trials) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < trials.size(); i = next++) MakeTrial(old, result, trials[i]);
    };
    const std::size_t threads =
        std::min<std::size_t>(trials.size(), std::max<std::size_t>(1, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads: this one works through the rest
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
}

// The smallest patch of the pair in the KVPATCH4 form, or "" where the
// files are no x86-64 programs (or too large for the applier's table).
std::string LabelledPatch(const std::string& old, const std::string& result) {
    std::vector<LabelledPair> pairs;
    if (!LabelAddresses(old, result, AlignByRecords, pairs)) return "";
    // Every relabelling has the same old side: one suffix sort for all.
    std::vector<std::int32_t> order;
    if (!SortSuffixes(pairs.front().old, order)) return "";
    std::vector<std::string> blocks;
    std::vector<Matcher> matchers;
    blocks.reserve(pairs.size());
    matchers.reserve(pairs.size());
    std::vector<LabelledTrial> trials;
    for (const LabelledPair& pair : pairs) {
        blocks.push_back(Compressed(pair.block));
        if (blocks.back().empty() || blocks.back().size() > kMaxPatchTransformBytes) return "";
        matchers.emplace_back(pair.old, order, pair.result);
        for (const std::int64_t gain : kLabelledMatchGains) {
            LabelledTrial trial;
            trial.pair = &pair;
            trial.matcher = &matchers.back();
            trial.block = &blocks.back();
            trial.gain = gain;
            trials.push_back(std::move(trial));
        }
    }
    MakeTrials(old, result, trials);
    // The first of the smallest that apply, as the trials come.
    const LabelledTrial* best = nullptr;
    for (const LabelledTrial& trial : trials) {
        if (trial.failure) std::rethrow_exception(trial.failure);
        if (!trial.made) return "";
        if (trial.applies && (!best || trial.patch.size() < best->patch.size())) best = &trial;
    }
    return best ? best->patch : "";
}

}  // namespace

bool AlignFiles(const std::string& old, const std::string& result, std::vector<Alignment>& alignments) {
    try {
        return AlignByRecords(old, result, alignments);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::string MakeBinaryPatch(const std::string& old, const std::string& result, std::string& patch,
                            PatchForms forms) {
    patch.clear();
    if (old.size() > kMaxPatchedFileBytes || result.size() > kMaxPatchedFileBytes)
        return "the file is larger than a patch is made for";
    // A pair of programs small enough has its labelled patch made on a
    // thread of its own while the patch without labels is made here.
    std::vector<CodeRange> oldCode, newCode;
    const bool labels = forms == PatchForms::kSmaller;
    const bool sideBySide = labels && old.size() + result.size() <= kMaxSideBySideBytes &&
                            PeCodeRanges(old, oldCode) && PeCodeRanges(result, newCode);
    std::string labelled;
    std::exception_ptr labelFailure;
    std::thread labeller;
    if (sideBySide) {
        try {
            labeller = std::thread([&] {
                try {
                    labelled = LabelledPatch(old, result);
                } catch (...) {
                    labelFailure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: made after the other, as below.
        }
    }
    const bool labelledApart = labeller.joinable();
    std::string fault;
    try {
        std::vector<std::int32_t> order;
        if (!SortSuffixes(old, order)) {
            fault = "the suffix sort failed (no memory?)";
        } else {
            RecordWriter writer(old, result, forms == PatchForms::kPlainOnly ? forms : PatchForms::kSmaller);
            if (!FindRecords(Matcher(old, order, result), static_cast<std::int64_t>(old.size()),
                             static_cast<std::int64_t>(result.size()), writer) ||
                !writer.Finish(patch))
                fault = "zlib could not compress the patch";
        }
        if (fault.empty() && labels && !labelledApart) {
            // One suffix array at a time: the labelled patch sorts its own.
            order.clear();
            order.shrink_to_fit();
            labelled = LabelledPatch(old, result);
        }
    } catch (const std::bad_alloc&) {
        fault = "no memory for the patch";
    }
    if (labelledApart) labeller.join();
    if (fault.empty() && labelFailure) fault = "no memory for the patch";
    if (!fault.empty()) {
        patch.clear();
        return fault;
    }
    if (!labelled.empty() && labelled.size() < patch.size()) patch = labelled;
    return "";
}

}  // namespace kuvaro::publish
