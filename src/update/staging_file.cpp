#include "update/staging_file.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "layout/published_layout.h"
#include "platform/unique_handle.h"
#include "update/resume_point.h"
#include "update/staging_name.h"

namespace kuvaro {
namespace {

// Names already taken (a leftover that another process still holds open)
// are stepped over; this many tries means something else is wrong.
constexpr int kNameAttempts = 16;

// Always a separator, even after a trailing backslash: the system folds a
// doubled one, and a folder name in a double-byte code page may end with a
// trail byte that only looks like a backslash.
std::wstring InFolder(const wchar_t* folder, const std::wstring& name) { return std::wstring(folder) + L'\\' + name; }

// Removes the file only if nobody else has it open: share mode 0 refuses
// the open while any other handle exists, whatever that handle's own share
// mode, and the delete happens when this, the only handle, is closed. A
// link is removed itself, never what it points to.
void DeleteIfUnused(const std::wstring& path) {
    UniqueFile file(::CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}


// The names of the points in `folder` worth going on from, and of their
// archives. Only files small enough to be a point are read.
std::set<std::wstring> Resumable(const wchar_t* folder, const std::wstring& pattern) {
    std::set<std::wstring> kept;
    WIN32_FIND_DATAW found;
    UniqueFind search(::FindFirstFileW(pattern.c_str(), &found));
    if (!search) return kept;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const std::wstring name(found.cFileName);
        if (!IsStagingFileName(name) || found.nFileSizeHigh != 0 || found.nFileSizeLow > kMaxUnpackPointBytes)
            continue;
        UniqueFile file(::CreateFileW(InFolder(folder, name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        if (!file) continue;
        std::string bytes(found.nFileSizeLow, '\0');
        DWORD read = 0;
        if (!bytes.empty() && (!::ReadFile(file.get(), &bytes[0], found.nFileSizeLow, &read, nullptr) ||
                               read != found.nFileSizeLow))
            continue;
        // Either kind: an archive kept whole, or the output of an unpack.
        std::string pointName;
        std::uint32_t keptNumber = 0;
        std::uint64_t counted = 0;
        ResumePoint point;
        UnpackPoint unpack;
        if (DecodeResumePoint(bytes, point)) {
            pointName = point.name;
            keptNumber = point.archive;
            counted = point.taken;
        } else if (DecodeUnpackPoint(bytes, unpack)) {
            pointName = unpack.name;
            keptNumber = unpack.output;
            counted = unpack.gzip.unpacked;
        } else {
            continue;
        }
        // Under another name it is a copy nobody would look for.
        if (name != WideName(StagingFileName(ResumePointNumber(pointName)))) continue;
        const std::wstring archive = WideName(StagingFileName(keptNumber));
        std::uint64_t size = 0;
        if (archive == name || !SizeOf(InFolder(folder, archive), size) || size < counted) continue;
        kept.insert(name);
        kept.insert(archive);
    } while (::FindNextFileW(search.get(), &found));
    return kept;
}

}  // namespace

bool SizeOf(const std::wstring& path, std::uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

void SweepStagingFiles(const wchar_t* folder) { SweepStagingFiles(folder, false); }

void SweepStagingFiles(const wchar_t* folder, bool keepResumable) {
    SweepStagingFiles(folder, keepResumable, std::set<std::wstring>());
}

void SweepStagingFiles(const wchar_t* folder, bool keepResumable, const std::set<std::wstring>& alsoKept) {
    const std::wstring pattern =
        InFolder(folder, WideName(kStagingNamePrefix) + L"*" + WideName(kStagingNameSuffix));
    std::set<std::wstring> kept = keepResumable ? Resumable(folder, pattern) : std::set<std::wstring>();
    kept.insert(alsoKept.begin(), alsoKept.end());
    WIN32_FIND_DATAW found;
    UniqueFind search(::FindFirstFileW(pattern.c_str(), &found));
    if (!search) return;
    do {
        // The pattern is also matched against short 8.3 aliases, so a hit
        // proves nothing until its long name has been checked.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        if (!IsStagingFileName(std::wstring(found.cFileName))) continue;
        if (kept.count(found.cFileName) != 0) continue;
        DeleteIfUnused(InFolder(folder, found.cFileName));
    } while (::FindNextFileW(search.get(), &found));
}

std::wstring CreateStagingFileIn(const std::wstring& folder, std::uint32_t& number, std::size_t pathLimit,
                                 const std::function<bool(std::uint32_t)>& skip) {
    // Where the numbering starts matters little: the sweep has emptied the
    // folder of staging names that nobody holds open.
    auto unique = static_cast<std::uint32_t>(::GetTickCount() ^ (::GetCurrentProcessId() << 16));
    for (int attempt = 0; attempt < kNameAttempts; ++attempt, ++unique) {
        if (skip && skip(unique)) continue;
        std::wstring candidate = InFolder(folder.c_str(), WideName(StagingFileName(unique)));
        if (pathLimit != 0 && candidate.size() >= pathLimit) return std::wstring();
        UniqueFile file(::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            number = unique;
            return candidate;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return std::wstring();
    }
    return std::wstring();
}

StagingFile::StagingFile(const wchar_t* folder) {
    // No length of its own: the folder may be as long as the system
    // takes, which refuses a path it cannot use like any other fault.
    std::uint32_t number = 0;
    path_ = CreateStagingFileIn(folder, number);
}

StagingFile::~StagingFile() {
    if (!kept_ && !path_.empty() && ::GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES)
        ::DeleteFileW(path_.c_str());
    path_.clear();
}

bool StagingFile::Flush() const {
    // The unpacker wrote through a stream of its own that is closed by now;
    // the system's cache for the file is shared, and FlushFileBuffers needs
    // a handle with write access to push it to the disk.
    UniqueFile file(::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && ::FlushFileBuffers(file.get()) != FALSE;
}

}  // namespace kuvaro
