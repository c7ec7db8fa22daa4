#include "update/signed_files.h"

#include <windows.h>

#include <algorithm>

#include "diag/trace.h"
#include "integrity/p256_verify.h"
#include "integrity/sha256.h"
#include "platform/last_error.h"
#include "platform/unique_handle.h"
#include "layout/published_layout.h"
#include "layout/staged_release.h"
#include "update/replace_file.h"
#include "update/staging_file.h"

namespace kuvaro {
namespace {

// Only a kept statement that is not there means "nothing installed with
// keys" (the file came from a launcher without keys, or was installed by
// hand). One that is there but cannot be read or parsed, held open by
// another program, barred from this user, damaged, refuses the update:
// reading it as "none" would let any local program reset the floor by
// holding the file. Whoever can write the application folder can replace
// the program anyway. Returns 0 and sets `found` and `text`, or the system's
// error.
std::uint32_t ReadKept(const std::wstring& keptPath, bool& found, std::string& text) {
    found = false;
    text.clear();
    UniqueFile file(::CreateFileW(keptPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
    if (!file) {
        const std::uint32_t error = LastErrorOr(ERROR_OPEN_FAILED);
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
    }
    char buffer[kMaxStatementBytes + 1];
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return LastErrorOr(ERROR_READ_FAULT);
    found = true;
    text.assign(buffer, got);
    return 0;
}

// The lowest release a statement of `name` may have (FloorAfterKept). One
// kept but unreadable or damaged (ERROR_INVALID_DATA) is traced and refuses.
StatementFault MinimumRelease(const char* name, const std::wstring& keptPath, const std::vector<PublicKey>& keys,
                              std::uint64_t floor, std::string& keptText, std::uint64_t& minimum) {
    bool found = false;
    std::uint32_t error = ReadKept(keptPath, found, keptText);
    if (error == 0 && !found) {
        minimum = floor;
        return StatementFault::kNone;
    }
    std::uint64_t keptRelease = 0;
    if (error == 0) {
        switch (FloorAfterKept(keptText, keys, floor, minimum, keptRelease)) {
        case KeptFloor::kSet:
            return StatementFault::kNone;
        case KeptFloor::kKeyRetired:
            Trace("kept statement of a key no longer carried: release %llu sets no floor",
                  static_cast<unsigned long long>(keptRelease));
            return StatementFault::kNone;
        case KeptFloor::kDamaged:
            error = ERROR_INVALID_DATA;
            break;
        }
    }
    Trace("%s%s: cannot be read, error=%lu", name, kStatementSuffix, static_cast<unsigned long>(error));
    return StatementFault::kKeptUnreadable;
}

}  // namespace

StatementFault CheckResourceInfoStatement(const std::string& text, const std::string& statement,
                                          const std::vector<PublicKey>& keys, const std::wstring& keptPath,
                                          std::uint64_t floor, bool& alreadyKept) {
    alreadyKept = false;
    StatementExpectation expected;
    expected.name = ResourceInfoPath();
    expected.keys = &keys;
    std::string keptText;
    // An equal release is the same publication, read again: accepted.
    StatementFault fault = MinimumRelease(kResourceInfoName, keptPath, keys, floor, keptText, expected.minimumRelease);
    if (fault != StatementFault::kNone) return fault;
    Statement checked;
    fault = CheckStatement(statement, expected, VerifyP256Signature, checked);
    if (fault != StatementFault::kNone) return fault;
    Sha256 digest;
    if (!Sha256Of(text, digest)) return StatementFault::kHashMismatch;
    fault = CheckContent(checked, text.size(), digest);
    alreadyKept = fault == StatementFault::kNone && keptText == statement;
    return fault;
}

StatementFault CheckStagedPointerStatement(const std::string& text, const std::string& statement,
                                           const std::vector<PublicKey>& keys,
                                           const std::wstring& keptResourceInfoPath, std::uint64_t floor) {
    StatementExpectation expected;
    expected.name = StagedReleasePath();
    expected.keys = &keys;
    std::string keptText;
    StatementFault fault =
        MinimumRelease(kResourceInfoName, keptResourceInfoPath, keys, floor, keptText, expected.minimumRelease);
    if (fault != StatementFault::kNone) return fault;
    Statement checked;
    fault = CheckStatement(statement, expected, VerifyP256Signature, checked);
    if (fault != StatementFault::kNone) return fault;
    Sha256 digest;
    if (!Sha256Of(text, digest)) return StatementFault::kHashMismatch;
    return CheckContent(checked, text.size(), digest);
}

StatementFault CheckProgramStatement(const std::string& statement, const char* name, const std::wstring& keptPath,
                                     const std::vector<PublicKey>& keys, std::uint64_t floor, Statement& checked) {
    StatementExpectation expected;
    expected.name = name;
    expected.keys = &keys;
    std::string keptText;
    const StatementFault fault = MinimumRelease(name, keptPath, keys, floor, keptText, expected.minimumRelease);
    if (fault != StatementFault::kNone) return fault;
    return CheckStatement(statement, expected, VerifyP256Signature, checked);
}

bool StatementKept(const std::wstring& keptPath) {
    if (::GetFileAttributesW(keptPath.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = ::GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

std::uint32_t KeepStatement(const std::string& statement, const std::wstring& keptPath, const wchar_t* stagingFolder,
                            const std::atomic<bool>* running) {
    // A staging name, so that a launcher killed before the move leaves a
    // file that the next run's sweep removes.
    StagingFile staging(stagingFolder);
    if (!staging.created()) return LastErrorOr(ERROR_CANNOT_MAKE);
    if (const std::uint32_t error = WriteWholeFile(staging.path(), statement)) return error;
    return MoveIntoPlace(staging.path(), keptPath.c_str(), running);
}

}  // namespace kuvaro
