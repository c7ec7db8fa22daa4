// A uniquely named file that lives exactly as long as its owner.
#pragma once

#include <string>

#include <windows.h>

namespace kuvaro {

class TempFile {
public:
    // Creates a new empty file whose name starts with "mj", in `folder`, or
    // in the user's temporary folder when `folder` is null. On failure the
    // path stays empty and failure() names the call that failed.
    explicit TempFile(const wchar_t* folder = nullptr);
    // Deletes the file if it still exists (it may have been moved away).
    virtual ~TempFile();
    // Deletes the file now, as the destructor would, and empties the path.
    void Remove();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool created() const { return !path_.empty(); }
    // "GetTempPath failed" or "GetTempFileName failed" when not created.
    const char* failure() const { return failure_; }
    // The file's full path; empty when it was not created or has been removed.
    const wchar_t* path() const { return path_.c_str(); }

private:
    std::wstring path_;
    const char* failure_ = nullptr;
};

}  // namespace kuvaro
