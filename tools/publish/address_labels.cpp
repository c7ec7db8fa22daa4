#include "publish/address_labels.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "common/pe_headers.h"
#include "integrity/binary_patch.h"

namespace kuvaro::publish {
namespace {

namespace pe = tools::pe;

// The signature and the file header: where the optional header starts
// after the signature's offset.
constexpr std::size_t kOptionalHeaderAfter = pe::kSignatureBytes + pe::kFileHeaderBytes;
// An entry of the function table: begin, end and unwind address.
constexpr std::size_t kFunctionEntryBytes = 12;
constexpr std::size_t kFunctionEndAt = 4;
constexpr std::size_t kFunctionUnwindAt = 8;
// Labels given to targets whose own address is taken as a label already
// count up from here, far above the addresses of any program file.
constexpr std::uint32_t kFreshLabels = 0xf0000000;
// Rounds of alignment and votes (see LabelAddresses).
constexpr int kVoteRounds = 2;

std::uint32_t Le(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void PutLe32(std::string& bytes, std::uint64_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

void PutVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

std::uint64_t Zigzag(std::int64_t value) {
    return value < 0 ? (static_cast<std::uint64_t>(-(value + 1)) << 1) | 1 : static_cast<std::uint64_t>(value) << 1;
}

class Collector final : public X86FieldStream::Handler {
public:
    explicit Collector(std::vector<AddressField>& fields) : fields_(fields) {}
    void Field(std::uint64_t offset, std::uint32_t end, unsigned char* bytes) override {
        std::uint32_t displacement = 0;
        for (int i = 3; i >= 0; --i) displacement = (displacement << 8) | bytes[i];
        fields_.push_back({offset, end, end + displacement});
    }
    bool Out(const unsigned char*, std::size_t) override { return true; }

private:
    std::vector<AddressField>& fields_;
};

// The file with every code field's bytes zeroed: what the alignment
// compares, so that two stretches of code alike but for their addresses
// match. (A table's words stay: zeros there would match anywhere.)
std::string Masked(const std::string& file, const std::vector<AddressField>& fields) {
    std::string masked = file;
    for (const AddressField& f : fields)
        if (f.end != 0) PutLe32(masked, f.offset, 0);
    return masked;
}

struct FunctionEntry {
    std::uint32_t end, unwind;
};

// A program's function table by each function's begin address.
std::unordered_map<std::uint32_t, FunctionEntry> Functions(const std::string& file, const std::vector<CodeRange>& tables) {
    std::unordered_map<std::uint32_t, FunctionEntry> functions;
    for (const CodeRange& t : tables)
        for (std::uint64_t at = t.offset; at + kFunctionEntryBytes <= t.offset + t.length; at += kFunctionEntryBytes)
            functions[Le(file, at, 4)] = {Le(file, at + kFunctionEndAt, 4), Le(file, at + kFunctionUnwindAt, 4)};
    return functions;
}

void PutRanges(std::string& block, const std::vector<CodeRange>& ranges) {
    PutVarint(block, ranges.size());
    for (const CodeRange& r : ranges) {
        PutVarint(block, r.offset);
        PutVarint(block, r.length);
        PutVarint(block, r.rva);
    }
}

// An entry of the label table: from `label` on, a label's target is the
// label plus `shift` (modulo 2^32); below the first entry, the label itself.
struct Step {
    std::uint32_t label;
    std::int64_t shift;  // as a signed 32-bit value
};

std::int64_t ShiftOf(std::uint32_t label, std::uint32_t target) {
    return static_cast<std::int32_t>(target - label);
}

// The fewest entries that give each label its target: one wherever a
// label's shift differs from the one in force.
std::vector<Step> Steps(const std::unordered_map<std::uint32_t, std::uint32_t>& labelOf) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> byLabel;
    byLabel.reserve(labelOf.size());
    for (const auto& entry : labelOf) byLabel.emplace_back(entry.second, entry.first);
    std::sort(byLabel.begin(), byLabel.end());
    std::vector<Step> steps;
    std::int64_t inForce = 0;
    for (const auto& entry : byLabel) {
        const std::int64_t shift = ShiftOf(entry.first, entry.second);
        if (shift == inForce) continue;
        steps.push_back({entry.first, shift});
        inForce = shift;
    }
    return steps;
}

// A label that `steps` already maps onto `target` and no other target has:
// tried in the steps nearest the target's own address.
bool FreeLabelOnto(const std::vector<Step>& steps, std::uint32_t target,
                   const std::unordered_set<std::uint32_t>& taken, std::uint32_t& label) {
    constexpr std::ptrdiff_t kNearSteps = 4;
    const std::ptrdiff_t at =
        std::upper_bound(steps.begin(), steps.end(), target, [](std::uint32_t t, const Step& s) { return t < s.label; }) -
        steps.begin() - 1;  // -1: below the first step
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(steps.size());
    for (std::ptrdiff_t d = 0; d <= 2 * kNearSteps; ++d) {
        const std::ptrdiff_t i = at + ((d & 1) ? -(d + 1) / 2 : d / 2);
        if (i < -1 || i >= count) continue;
        const std::int64_t shift = i < 0 ? 0 : steps[i].shift;
        const std::int64_t candidate = static_cast<std::int64_t>(target) - shift;
        const std::int64_t from = i < 0 ? 0 : steps[i].label;
        const std::int64_t to = i + 1 < count ? steps[i + 1].label : (std::int64_t{1} << 32);
        if (candidate < from || candidate >= to || taken.count(static_cast<std::uint32_t>(candidate))) continue;
        label = static_cast<std::uint32_t>(candidate);
        return true;
    }
    return false;
}

// Votes: a new code field that the alignment puts on an old field says
// that its target is that field's target, as new target << 32 | old target.
std::vector<std::uint64_t> Votes(const std::vector<Alignment>& alignments, const std::vector<AddressField>& oldFields,
                                 const std::vector<AddressField>& newFields) {
    std::vector<std::uint64_t> votes;
    std::size_t a = 0;
    for (const AddressField& f : newFields) {
        if (f.end == 0) continue;  // a table's word
        const std::int64_t at = static_cast<std::int64_t>(f.offset);
        while (a < alignments.size() && alignments[a].newAt + alignments[a].length <= at) ++a;
        if (a == alignments.size()) break;
        const Alignment& span = alignments[a];
        if (at < span.newAt || at + static_cast<std::int64_t>(kX86FieldBytes) > span.newAt + span.length) continue;
        const std::uint64_t oldAt = static_cast<std::uint64_t>(span.oldAt + (at - span.newAt));
        const auto match = std::lower_bound(oldFields.begin(), oldFields.end(), oldAt,
                                            [](const AddressField& o, std::uint64_t x) { return o.offset < x; });
        if (match == oldFields.end() || match->offset != oldAt) continue;
        votes.push_back((static_cast<std::uint64_t>(f.target) << 32) | match->target);
    }
    return votes;
}

// Votes (new target << 32 | old target), counted: the most votes win, and
// a target or a label is taken once.
void Elect(std::vector<std::uint64_t>& votes, std::unordered_map<std::uint32_t, std::uint32_t>& labelOf,
           std::unordered_set<std::uint32_t>& taken) {
    std::sort(votes.begin(), votes.end());
    struct Candidate {
        std::uint32_t newTarget, oldTarget, count;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < votes.size();) {
        std::size_t j = i;
        while (j < votes.size() && votes[j] == votes[i]) ++j;
        candidates.push_back({static_cast<std::uint32_t>(votes[i] >> 32), static_cast<std::uint32_t>(votes[i]),
                              static_cast<std::uint32_t>(j - i)});
        i = j;
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.count > b.count; });
    for (const Candidate& c : candidates) {
        if (labelOf.count(c.newTarget) || taken.count(c.oldTarget)) continue;
        labelOf[c.newTarget] = c.oldTarget;
        taken.insert(c.oldTarget);
    }
}

// The pair relabelled: the targets without a label given theirs, the
// fields rewritten, and the transform block.
void Relabel(const std::string& old, const std::string& result, const std::vector<CodeRange>& oldRanges,
             const std::vector<CodeRange>& newRanges, const std::vector<CodeRange>& newTables,
             const std::vector<AddressField>& oldFields, const std::vector<AddressField>& newFields,
             std::unordered_map<std::uint32_t, std::uint32_t> labelOf, std::unordered_set<std::uint32_t> taken,
             LabelledPair& pair) {
    // The table gives each label a shift (target - label) that holds up to
    // the next entry: the matched labels' shifts, as steps.
    const std::vector<Step> matched = Steps(labelOf);
    // A target without a match takes a free label that the steps already
    // shift onto it, near its own address, where there is one; else the
    // next fresh label, which costs an entry of its own.
    std::vector<std::uint32_t> unmatched;
    for (const AddressField& f : newFields)
        if (!labelOf.count(f.target)) unmatched.push_back(f.target);
    std::sort(unmatched.begin(), unmatched.end());
    unmatched.erase(std::unique(unmatched.begin(), unmatched.end()), unmatched.end());
    std::uint32_t fresh = kFreshLabels;
    for (std::uint32_t target : unmatched) {
        std::uint32_t label = 0;
        if (!FreeLabelOnto(matched, target, taken, label)) {
            while (taken.count(fresh)) ++fresh;
            label = fresh;
        }
        labelOf[target] = label;
        taken.insert(label);
    }

    pair.old = old;
    for (const AddressField& f : oldFields) PutLe32(pair.old, f.offset, f.target);  // tables' words are so already
    pair.result = result;
    for (const AddressField& f : newFields) PutLe32(pair.result, f.offset, labelOf[f.target]);

    const std::vector<Step> table = Steps(labelOf);
    pair.block.clear();
    PutVarint(pair.block, kX86FieldsVersion);
    PutRanges(pair.block, oldRanges);
    PutRanges(pair.block, newRanges);
    PutVarint(pair.block, newTables.size());
    for (const CodeRange& t : newTables) {
        PutVarint(pair.block, t.offset);
        PutVarint(pair.block, t.length);
    }
    PutVarint(pair.block, table.size());
    std::uint32_t lastLabel = 0;
    for (const Step& step : table) {
        PutVarint(pair.block, step.label - lastLabel);
        lastLabel = step.label;
    }
    std::int64_t lastShift = 0;
    for (const Step& step : table) {
        PutVarint(pair.block, Zigzag(step.shift - lastShift));
        lastShift = step.shift;
    }
    pair.oldFields = oldFields.size();
    pair.newFields = newFields.size();
    pair.labels = table.size();
}

}  // namespace

bool PeAddressTables(const std::string& file, std::vector<CodeRange>& tables) {
    tables.clear();
    std::vector<CodeRange> code;
    if (!PeCodeRanges(file, code)) return false;
    const std::size_t signature = Le(file, pe::kSignatureOffsetAt, 4);
    const std::size_t header = signature + pe::kSignatureBytes;
    const std::size_t optional = signature + kOptionalHeaderAfter;
    const std::size_t optionalBytes = Le(file, header + pe::kOptionalHeaderBytesAt, 2);
    const std::size_t exception = optional + pe::kPe32PlusDirectoriesAt + pe::kDirectoryBytes * pe::kExceptionDirectory;
    if (optionalBytes < pe::kPe32PlusDirectoriesAt + pe::kDirectoryBytes * (pe::kExceptionDirectory + 1) ||
        Le(file, optional + pe::kPe32PlusDirectoriesAt - pe::kDirectoryCountBytes, 4) <= pe::kExceptionDirectory)
        return true;
    const std::uint32_t rva = Le(file, exception, 4);
    const std::uint32_t size = Le(file, exception + 4, 4);
    const std::size_t table = optional + optionalBytes;
    const std::size_t sections = Le(file, header + pe::kSectionCountAt, 2);
    for (std::size_t i = 0; i < sections && size > 0; ++i) {
        const std::size_t at = table + i * pe::kSectionHeaderBytes;
        const std::uint32_t sectionRva = Le(file, at + pe::kSectionAddressAt, 4);
        const std::uint32_t rawSize = Le(file, at + pe::kSectionRawSizeAt, 4), rawAt = Le(file, at + pe::kSectionRawAt, 4);
        if (rva < sectionRva || rva - sectionRva >= rawSize || rawAt >= file.size()) continue;
        const std::uint64_t offset = rawAt + std::uint64_t{rva - sectionRva};
        std::uint64_t length = std::min<std::uint64_t>({size, rawSize - (rva - sectionRva), file.size() - offset});
        length -= length % kFunctionEntryBytes;
        if (length > 0) tables.push_back({offset, length, 0, true});
        break;
    }
    return true;
}

bool PeCodeRanges(const std::string& file, std::vector<CodeRange>& ranges) {
    ranges.clear();
    if (file.size() < pe::kSignatureOffsetAt + 4 || file[0] != 'M' || file[1] != 'Z') return false;
    const std::size_t signature = Le(file, pe::kSignatureOffsetAt, 4);
    if (signature > file.size() || file.size() - signature < kOptionalHeaderAfter + 2) return false;
    const std::size_t header = signature + pe::kSignatureBytes;
    if (std::memcmp(file.data() + signature, pe::kSignature, pe::kSignatureBytes) != 0 ||
        Le(file, header + pe::kMachineAt, 2) != pe::kMachineAmd64)
        return false;
    const std::size_t sections = Le(file, header + pe::kSectionCountAt, 2);
    const std::size_t optionalBytes = Le(file, header + pe::kOptionalHeaderBytesAt, 2);
    if (Le(file, signature + kOptionalHeaderAfter, 2) != pe::kPe32PlusMagic) return false;
    const std::size_t table = signature + kOptionalHeaderAfter + optionalBytes;
    if (table > file.size() || (file.size() - table) / pe::kSectionHeaderBytes < sections) return false;
    for (std::size_t i = 0; i < sections; ++i) {
        const std::size_t at = table + i * pe::kSectionHeaderBytes;
        const std::uint32_t virtualSize = Le(file, at + pe::kSectionVirtualSizeAt, 4);
        const std::uint32_t rva = Le(file, at + pe::kSectionAddressAt, 4);
        const std::uint32_t rawSize = Le(file, at + pe::kSectionRawSizeAt, 4), rawAt = Le(file, at + pe::kSectionRawAt, 4);
        const std::uint32_t flags = Le(file, at + pe::kSectionFlagsAt, 4);
        if (!(flags & (pe::kSectionCode | pe::kSectionExecute)) || rawAt >= file.size()) continue;
        // The padding of the last file page after the section's own bytes
        // is no code.
        std::uint64_t length = std::min<std::uint64_t>(rawSize, file.size() - rawAt);
        if (virtualSize != 0) length = std::min<std::uint64_t>(length, virtualSize);
        if (length > 0) ranges.push_back({rawAt, length, rva});
    }
    std::sort(ranges.begin(), ranges.end(), [](const CodeRange& a, const CodeRange& b) { return a.offset < b.offset; });
    if (ranges.empty() || ranges.size() > kMaxPatchCodeRanges ||
        !CheckCodeRanges(ranges.data(), ranges.size(), file.size())) {
        ranges.clear();
        return false;
    }
    return true;
}

std::vector<AddressField> FindAddressFields(const std::string& file, const std::vector<CodeRange>& ranges) {
    std::vector<AddressField> fields;
    Collector collector(fields);
    X86FieldStream stream(ranges.data(), ranges.size(), 0, collector);
    stream.Write(reinterpret_cast<const unsigned char*>(file.data()), file.size());
    return fields;
}

bool LabelAddresses(const std::string& old, const std::string& result,
                    bool (*align)(const std::string&, const std::string&, std::vector<Alignment>&),
                    std::vector<LabelledPair>& pairs) {
    pairs.clear();
    std::vector<CodeRange> oldRanges, newRanges;
    if (!PeCodeRanges(old, oldRanges) || !PeCodeRanges(result, newRanges)) return false;
    // Code that stayed as it was, where it was, has no moved address for a
    // label to take away (a large client whose programs did not change).
    const auto same = [&](const CodeRange& a, const CodeRange& b) {
        return a.offset == b.offset && a.length == b.length && a.rva == b.rva &&
               old.compare(a.offset, a.length, result, b.offset, b.length) == 0;
    };
    if (std::equal(oldRanges.begin(), oldRanges.end(), newRanges.begin(), newRanges.end(), same)) return false;
    const std::vector<AddressField> oldFields = FindAddressFields(old, oldRanges);
    const std::vector<AddressField> codeFields = FindAddressFields(result, newRanges);
    if (oldFields.size() > kMaxPatchAddressFields || codeFields.size() > kMaxPatchAddressFields) return false;
    // The new file's function table: its words are fields too, and the old
    // one's entries give the labels of function ends and unwind data.
    std::vector<CodeRange> oldTables, newTables;
    PeAddressTables(old, oldTables);
    PeAddressTables(result, newTables);
    std::vector<CodeRange> newAll = newRanges;
    newAll.insert(newAll.end(), newTables.begin(), newTables.end());
    std::sort(newAll.begin(), newAll.end(), [](const CodeRange& a, const CodeRange& b) { return a.offset < b.offset; });
    std::vector<AddressField> allFields;
    if (!newTables.empty() && CheckCodeRanges(newAll.data(), newAll.size(), result.size()))
        allFields = FindAddressFields(result, newAll);
    if (allFields.size() > kMaxPatchAddressFields) allFields.clear();

    // Two rounds: the first aligns the files with their code fields zeroed;
    // the second the files with the first round's labels in them (a field
    // whose target found no match zeroed), which tells apart stretches of
    // code that differ only in which functions they call.
    std::unordered_map<std::uint32_t, std::uint32_t> labelOf;
    std::unordered_set<std::uint32_t> taken;
    std::string oldSide = Masked(old, oldFields), newSide = Masked(result, codeFields);
    for (int round = 0; round < kVoteRounds; ++round) {
        std::vector<Alignment> alignments;
        if (!align(oldSide, newSide, alignments)) return false;
        std::vector<std::uint64_t> votes = Votes(alignments, oldFields, codeFields);
        labelOf.clear();
        taken.clear();
        Elect(votes, labelOf, taken);
        for (const AddressField& f : oldFields) PutLe32(oldSide, f.offset, taken.count(f.target) ? f.target : 0);
        for (const AddressField& f : codeFields) {
            const auto label = labelOf.find(f.target);
            PutLe32(newSide, f.offset, label == labelOf.end() ? 0 : label->second);
        }
    }
    pairs.resize(allFields.empty() ? 1 : 2);
    Relabel(old, result, oldRanges, newRanges, {}, oldFields, codeFields, labelOf, taken, pairs[0]);
    if (allFields.empty()) return true;
    // A function whose begin took an old function's as its label: its end
    // and unwind data take that function's.
    const auto oldFunctions = Functions(old, oldTables);
    const auto newFunctions = Functions(result, newTables);
    std::vector<std::uint64_t> votes;
    for (const auto& function : newFunctions) {
        const auto label = labelOf.find(function.first);
        if (label == labelOf.end()) continue;
        const auto before = oldFunctions.find(label->second);
        if (before == oldFunctions.end()) continue;
        votes.push_back((static_cast<std::uint64_t>(function.second.end) << 32) | before->second.end);
        votes.push_back((static_cast<std::uint64_t>(function.second.unwind) << 32) | before->second.unwind);
    }
    Elect(votes, labelOf, taken);
    Relabel(old, result, oldRanges, newRanges, newTables, oldFields, allFields, labelOf, taken, pairs[1]);
    return true;
}

}  // namespace kuvaro::publish
