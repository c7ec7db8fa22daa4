// A uniquely named file that lives exactly as long as its owner.
#pragma once

#include <windows.h>

namespace kuvaro {

class TempFile {
public:
    // Creates a new empty file whose name starts with "mj", in `folder`, or
    // in the user's temporary folder when `folder` is null. On failure `path`
    // stays empty and failure() names the call that failed.
    explicit TempFile(const wchar_t* folder = nullptr);
    // Deletes the file if it still exists (it may have been moved away).
    virtual ~TempFile();
    // Deletes the file now, as the destructor would, and empties `path`.
    void Remove();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool created() const { return path[0] != L'\0'; }
    // "GetTempPath failed" or "GetTempFileName failed" when not created.
    const char* failure() const { return failure_; }

    wchar_t path[MAX_PATH] = {};

private:
    const char* failure_ = nullptr;
};

}  // namespace kuvaro
