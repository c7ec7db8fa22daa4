// Writing a file that readers only ever see whole: the bytes go to a
// temporary name beside the target and are renamed over it at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace kuvaro::publish {

class AtomicFileWriter {
public:
    // Opens a new temporary file in the target's folder (which must exist).
    // Check ok() before writing; error() then says why it failed.
    explicit AtomicFileWriter(std::filesystem::path target);
    // Removes the temporary file unless Commit succeeded.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::filesystem::path& temporaryPath() const { return temporary_; }

    // Appends bytes; a failure is remembered and reported by ok() and Commit.
    void Write(const char* data, std::size_t length);
    // Closes the temporary file and renames it over the target. Returns
    // false (with error() set) if anything failed, leaving the target as it
    // was.
    bool Commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::ofstream stream_;
    std::string error_;
    bool committed_ = false;
};

// The whole of `bytes` into `target`, through an AtomicFileWriter. Returns an
// empty string on success, otherwise the reason.
std::string WriteFileAtomically(const std::filesystem::path& target, const std::string& bytes);

}  // namespace kuvaro::publish
