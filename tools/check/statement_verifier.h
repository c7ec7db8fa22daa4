// The seam for signed statements ("NAME.sig" beside each program file and
// "1/resinfo-release1.txt.sig"). The check fetches statements wherever they
// are published and judges how they are served; whether one verifies
// against an operator's key is asked of a verifier, which a build with
// release signing supplies (kuvaro-publish check --key FILE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kuvaro::check {

// The verdict on one program file's statement.
struct FileVerdict {
    std::string reason;  // empty when the statement verifies and names this content; otherwise why not
    // The statement verifies with the key but signs other bytes than the
    // archive unpacks to: someone put another file beside it. What each holds:
    bool otherBytes = false;
    std::uint64_t signedBytes = 0, unpackedBytes = 0;
    std::string signedSha256, unpackedSha256;  // hexadecimal
};

class StatementVerifier {
public:
    virtual ~StatementVerifier() = default;

    // Empty when `statement` signs exactly these resource-information bytes;
    // otherwise one sentence saying why not.
    virtual std::string VerifyResourceInfo(const std::string& text, const std::string& statement) = 0;
    // The same for the staged pointer's bytes.
    virtual std::string VerifyStagedPointer(const std::string& text, const std::string& statement) = 0;

    // One program file: its statement before the archive is read, then
    // every unpacked byte of the archive in order, then the verdict.
    virtual void BeginFile(const std::string& name, const std::string& statement) = 0;
    virtual void Unpacked(const unsigned char* data, std::size_t length) = 0;
    virtual FileVerdict EndFile() = 0;
};

}  // namespace kuvaro::check
