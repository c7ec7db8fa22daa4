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

private:
    std::filesystem::path path_;
};

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
// The deterministic pattern the digest tables were made from: byte i is (31 i + 7) mod 256.
std::string PatternBytes(std::size_t length);

}  // namespace kuvaro::test
