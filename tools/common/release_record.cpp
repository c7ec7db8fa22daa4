/*
 * Keeps one number for each key file in a small text file whose path is the key's path plus a
 * fixed suffix. Reading and writing by key both take that path from ReleaseRecordPath, so they
 * meet at the same file. Failures come back as text, and an empty string means success.
 */
#include "common/release_record.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "integrity/statement.h"
#include "common/atomic_file.h"

namespace kuvaro::tools {
namespace {

constexpr char kRecordSuffix[] = ".last-release";

}  // namespace

std::string ReleaseRecordPath(const std::string& keyFile) { return keyFile + kRecordSuffix; }

std::string ReadReleaseRecord(const std::string& keyFile, std::uint64_t& release, bool& exists) {
    return ReadReleaseRecordFile(ReleaseRecordPath(keyFile), release, exists);
}

std::string ReadReleaseRecordFile(const std::string& path, std::uint64_t& release, bool& exists) {
    release = 0;
    exists = false;
    std::error_code ec;
    // exists() gives false both for a missing file and for a failed lookup; ec tells them apart,
    // so a folder that cannot be searched is not taken for a key without a record.
    if (!std::filesystem::exists(path, ec)) {
        if (ec) return "cannot look for the release record " + path + ": " + ec.message();
        return {};
    }
    // Set before reading, so an unusable record still counts as present.
    exists = true;
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in && !in.eof()) return "cannot read the release record " + path;
    // The statements' own rule for a decimal field; "0" is a key that has
    // signed nothing.
    const std::string digits = !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
    if (!ParseDecimalField(digits, release))
        return "the release record " + path + " is not a release number; put back the number of the last release "
               "signed with this key";
    return {};
}

std::string WriteReleaseRecord(const std::string& keyFile, std::uint64_t release) {
    return WriteFileAtomically(ReleaseRecordPath(keyFile), std::to_string(release) + "\n");
}

}  // namespace kuvaro::tools
