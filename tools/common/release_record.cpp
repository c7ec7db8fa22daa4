/*
 * Turns release numbers and folder numbers into lines of text and back. FolderNumbers is the part
 * shared by the web root's own count and the key's release record: it writes and takes the same
 * lines for both. Readers reset their output, take a missing file as an empty count and stop at
 * the first line they do not know, so the returned string must be checked before the result is
 * used. Writers build the whole text first and leave the replacing to WriteFileAtomically.
 */
#include "common/release_record.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "integrity/statement.h"
#include "layout/release_folder.h"
#include "common/atomic_file.h"
#include "common/no_follow.h"

namespace kuvaro::tools {
namespace {

constexpr char kRecordSuffix[] = ".last-release";
// The trailing blank is part of each field name, so sizeof less one is the offset where the value
// starts.
constexpr char kWebRootField[] = "webroot ";
constexpr char kCompletedField[] = "completed ";
constexpr char kFolderField[] = "folder ";
constexpr char kLiveField[] = "live ";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Host names are case-insensitive (RFC 3986, 3.2.2), so "http://H/x/" and
// "http://h/x/" count as one address; the path keeps its case.
std::string AddressKey(const std::string& address) {
    std::string key = address;
    const std::size_t scheme = key.find("://");
    const std::size_t pathStart = scheme == std::string::npos ? 0 : key.find('/', scheme + 3);
    const std::size_t end = pathStart == std::string::npos ? key.size() : pathStart;
    for (std::size_t i = 0; i < end; ++i)
        if (key[i] >= 'A' && key[i] <= 'Z') key[i] = static_cast<char>(key[i] - 'A' + 'a');
    return key;
}

// A blank separates the fields and a line feed ends the line, so neither may occur in an address.
// The cast matters where char is signed: bytes of 0x80 and up would be negative and count as below
// the blank.
bool UsableAddress(const std::string& address) {
    if (address.empty()) return false;
    for (char c : address)
        if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return false;
    return true;
}

}  // namespace

std::uint64_t FolderNumbers::Of(const Numbers& numbers, const std::string& address) {
    const auto found = numbers.find(AddressKey(address));
    return found == numbers.end() ? 0 : found->second;
}

// Both maps use the same form of key, so addresses match directly. With live r5 and taken r7 this
// is true; with both at r5, or with no live entry for the address, it is not.
bool FolderNumbers::TakenAboveLive() const {
    for (const auto& [address, live] : live_) {
        const auto taken = taken_.find(address);
        if (taken != taken_.end() && taken->second > live) return true;
    }
    return false;
}

void FolderNumbers::Raise(Numbers& numbers, const std::string& address, std::uint64_t folder) {
    // An address that would break the line form is not kept: the folders
    // present in the web root still count.
    if (!UsableAddress(address)) return;
    // A new address starts at 0, and a lower number never replaces a higher one.
    std::uint64_t& highest = numbers[AddressKey(address)];
    if (folder > highest) highest = folder;
}

// A live folder's name is also spent, so both counts rise; otherwise HighestOf could offer a name
// already in use.
void FolderNumbers::RaiseLive(const std::string& address, std::uint64_t folder) {
    Raise(live_, address, folder);
    Raise(taken_, address, folder);
}

// The maps are ordered by address, so equal counts give equal text.
std::string FolderNumbers::Lines() const {
    std::string lines;
    for (const auto& [address, folder] : taken_)
        lines += kFolderField + ReleaseFolderName(folder) + " " + address + "\n";
    for (const auto& [address, folder] : live_)
        lines += kLiveField + ReleaseFolderName(folder) + " " + address + "\n";
    return lines;
}

bool FolderNumbers::TakeLine(const std::string& line) {
    const bool live = StartsWith(line, kLiveField);
    if (!live && !StartsWith(line, kFolderField)) return false;
    const std::size_t fieldBytes = live ? sizeof kLiveField - 1 : sizeof kFolderField - 1;
    const std::size_t blank = line.find(' ', fieldBytes);
    if (blank == std::string::npos) return false;
    std::uint64_t folder = 0;
    const std::string address = line.substr(blank + 1);
    if (!ParseReleaseFolderName(line.substr(fieldBytes, blank - fieldBytes), folder) || !UsableAddress(address))
        return false;
    // Each line raises its own map alone. Repeated lines for one address may come in any order:
    // r3, r7, r5 leaves r7.
    Raise(live ? live_ : taken_, address, folder);
    return true;
}

std::string ReadFolderNumbersFile(const std::string& path, FolderNumbers& numbers) {
    numbers = FolderNumbers{};
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        // exists() is false both for a missing file and for a failed look-up; only `ec` tells them
        // apart. Taking a failure for a missing file would restart the count from nothing.
        if (ec) return "cannot look for " + path + ": " + ec.message();
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in && !in.eof()) return "cannot read " + path;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without its line feed is still taken. An empty line is not of a known form
        // and is refused.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!numbers.TakeLine(line))
            return path + " holds a line of no known form (\"" + line.substr(0, 60) + "\"); remove the line, or "
                   "the file to count from the release folders present";
    }
    return {};
}

std::string WriteFolderNumbersFile(const std::string& path, const FolderNumbers& numbers,
                                   std::filesystem::perms permissions) {
    return WriteFileAtomically(path, numbers.Lines(), permissions);
}

std::string ReleaseRecordPath(const std::string& keyFile) { return keyFile + kRecordSuffix; }

std::string ReadReleaseRecord(const std::string& keyFile, ReleaseRecord& record) {
    // Beside the key the tool keeps its own file, never one a link names.
    record = ReleaseRecord{};
    if (IsLink(ReleaseRecordPath(keyFile))) return LinkRefusalText(ReleaseRecordPath(keyFile));
    return ReadReleaseRecordFile(ReleaseRecordPath(keyFile), record);
}

std::string ReadReleaseRecordFile(const std::string& path, ReleaseRecord& record) {
    record = ReleaseRecord{};
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (ec) return "cannot look for the release record " + path + ": " + ec.message();
        return {};
    }
    // Set before the content is read, so it stays true when the record turns out to be unusable.
    record.exists = true;
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in && !in.eof()) return "cannot read the release record " + path;
    const std::string damaged = "the release record " + path + " is not a release number; put back the number of "
                                "the last release signed with this key";
    std::size_t at = 0;
    bool first = true;
    // `first` forces one pass over an empty file, so that its missing number is held to the
    // decimal rule and does not pass for release 0.
    while (at < text.size() || first) {
        std::size_t end = text.find('\n', at);
        const bool lastLine = end == std::string::npos;
        if (lastLine) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = lastLine ? text.size() : end + 1;
        if (first) {
            // The statements' own rule for a decimal field; "0" is a key
            // that has signed nothing.
            if (!ParseDecimalField(line, record.release)) return damaged;
            first = false;
        } else if (StartsWith(line, kWebRootField) && line.size() > sizeof kWebRootField - 1) {
            // The rest of the line is the path, blanks included.
            record.webRoot = line.substr(sizeof kWebRootField - 1);
        } else if (line == std::string(kCompletedField) + "yes" || line == std::string(kCompletedField) + "no") {
            record.completed = line == std::string(kCompletedField) + "yes";
        } else if (!record.folders.TakeLine(line)) {
            return "the release record " + path + " holds a line of no known form (\"" + line.substr(0, 60) +
                   "\"); put back the number of the last release signed with this key";
        }
        if (lastLine) break;
    }
    return {};
}

std::string WriteReleaseRecord(const std::string& keyFile, const ReleaseRecord& record) {
    // The number has to come first: the reader takes line one as the release, whatever follows.
    std::string text = std::to_string(record.release) + "\n";
    // A path that would break the line form is left out: the record then
    // knows no web root, and reads as a record of the number alone.
    if (!record.webRoot.empty() && record.webRoot.find_first_of("\r\n") == std::string::npos)
        text += kWebRootField + record.webRoot + "\n";
    if (!record.webRoot.empty()) text += std::string(kCompletedField) + (record.completed ? "yes" : "no") + "\n";
    text += record.folders.Lines();
    return WriteFileAtomically(ReleaseRecordPath(keyFile), text);
}

std::string RecordedWebRoot(const std::string& webRoot) {
    std::error_code ec;
    // weakly_canonical also resolves links, and accepts a path whose last parts do not exist yet.
    // From /srv, both "www" and "./www" become "/srv/www". On an error the path is only tidied as
    // text and may stay relative.
    const std::filesystem::path absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(webRoot, ec), ec);
    return (ec ? std::filesystem::path(webRoot) : absolute).lexically_normal().string();
}

}  // namespace kuvaro::tools
