#include "common/release_record.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "integrity/statement.h"
#include "common/atomic_file.h"
#include "common/no_follow.h"

namespace kuvaro::tools {
namespace {

constexpr char kRecordSuffix[] = ".last-release";
constexpr char kWebRootField[] = "webroot ";
constexpr char kCompletedField[] = "completed ";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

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
    record.exists = true;
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in && !in.eof()) return "cannot read the release record " + path;
    const std::string damaged = "the release record " + path + " is not a release number; put back the number of "
                                "the last release signed with this key";
    std::size_t at = 0;
    bool first = true;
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
            record.webRoot = line.substr(sizeof kWebRootField - 1);
        } else if (line == std::string(kCompletedField) + "yes" || line == std::string(kCompletedField) + "no") {
            record.completed = line == std::string(kCompletedField) + "yes";
        } else {
            return "the release record " + path + " holds a line of no known form (\"" + line.substr(0, 60) +
                   "\"); put back the number of the last release signed with this key";
        }
        if (lastLine) break;
    }
    return {};
}

std::string WriteReleaseRecord(const std::string& keyFile, const ReleaseRecord& record) {
    std::string text = std::to_string(record.release) + "\n";
    // A path that would break the line form is left out: the record then
    // knows no web root, and asks as an earlier tool's did.
    if (!record.webRoot.empty() && record.webRoot.find_first_of("\r\n") == std::string::npos)
        text += kWebRootField + record.webRoot + "\n";
    if (!record.webRoot.empty()) text += std::string(kCompletedField) + (record.completed ? "yes" : "no") + "\n";
    return WriteFileAtomically(ReleaseRecordPath(keyFile), text);
}

std::string RecordedWebRoot(const std::string& webRoot) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(webRoot, ec), ec);
    return (ec ? std::filesystem::path(webRoot) : absolute).lexically_normal().string();
}

}  // namespace kuvaro::tools
