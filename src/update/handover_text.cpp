#include "update/handover_text.h"

#include <vector>

namespace kuvaro {
namespace {

constexpr wchar_t kSeparator = L';';
constexpr std::size_t kFields = 5;
constexpr std::uint64_t kLargestValue = 0xFFFFFFFFu;
// A file name's longest form in a path component on the file systems the
// launcher is installed on.
constexpr std::size_t kLongestName = 255;

// A handle value or a process id: neither is ever zero.
bool ParseValue(const std::wstring& field, std::uint64_t& value) {
    if (field.empty() || field.size() > 10) return false;
    value = 0;
    for (wchar_t c : field) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return value != 0 && value <= kLargestValue;
}

// A name the launcher could only have meant as a file beside itself.
bool IsPlainFileName(const std::wstring& name) {
    if (name.empty() || name.size() > kLongestName) return false;
    if (name == L"." || name == L"..") return false;
    for (wchar_t c : name) {
        if (c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' ||
            c == L'<' || c == L'>' || c == L'|')
            return false;
    }
    // The file system drops a trailing dot or blank, so such a name would
    // open another file than it says.
    return name.back() != L'.' && name.back() != L' ';
}

}  // namespace

std::wstring FormatHandover(const HandoverText& handover) {
    return std::to_wstring(handover.lock) + kSeparator + std::to_wstring(handover.predecessor) + kSeparator +
           std::to_wstring(handover.predecessorId) + kSeparator + std::to_wstring(handover.ready) + kSeparator +
           handover.targetName;
}

bool ParseHandover(const std::wstring& text, HandoverText& handover) {
    std::vector<std::wstring> fields;
    std::size_t start = 0;
    // The name is the last field and may not hold the separator itself, so
    // exactly four separators are allowed.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != kSeparator) continue;
        fields.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    fields.push_back(text.substr(start));
    if (fields.size() != kFields) return false;
    HandoverText parsed;
    if (!ParseValue(fields[0], parsed.lock) || !ParseValue(fields[1], parsed.predecessor) ||
        !ParseValue(fields[2], parsed.predecessorId) || !ParseValue(fields[3], parsed.ready) ||
        !IsPlainFileName(fields[4]))
        return false;
    parsed.targetName = fields[4];
    handover = parsed;
    return true;
}

}  // namespace kuvaro
