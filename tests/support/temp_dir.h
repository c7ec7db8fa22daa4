// A scratch folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace kuvaro::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Full path of `name` inside the folder, as a narrow string for the
    // byte-string interfaces under test.
    std::string File(const std::string& name) const;
    // The same path in wide characters, for the interfaces that take paths so.
    std::wstring WideFile(const std::string& name) const { return (path_ / name).wstring(); }

private:
    std::filesystem::path path_;
};

// A path between its narrow form (the scratch folders are ASCII) and the wide one.
inline std::wstring Wide(const std::string& path) { return std::filesystem::path(path).wstring(); }
inline std::string Narrow(const std::wstring& path) { return std::filesystem::path(path).string(); }

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
// The deterministic pattern the digest tables were made from: byte i is (31 i + 7) mod 256.
std::string PatternBytes(std::size_t length);
// `bytes` with the least of a Windows program's headers written over its
// start (an MZ header whose offset names a PE signature right after it),
// lengthened to hold them: a stand-in program file the publishing tool
// accepts, whatever else it holds.
std::string AsProgram(std::string bytes);

}  // namespace kuvaro::test
