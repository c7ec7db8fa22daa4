// Reading an answer body in the content coding the server chose. Every
// request offers "gzip, deflate", so a server may use either; the body is
// decoded with zlib piece by piece as it arrives, never held whole. Pure
// byte handling, no socket: built for Windows and natively (sanitizers,
// fuzzing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "integrity/inflater.h"

namespace kuvaro {

enum class ContentCoding {
    kIdentity,  // no Content-Encoding, or only "identity"/"none": the body as it is
    kGzip,      // "gzip" or "x-gzip": one or more gzip members
    kDeflate,   // "deflate": a zlib stream, or the raw deflate some servers send under that name
    kUnknown,   // anything else, a list of several codings included: the body cannot be read
};

// The coding named by a Content-Encoding value (the headers' values joined
// by commas when there were several). Names are compared without regard to
// letter case and blanks around them (RFC 9110, 8.4).
ContentCoding ParseContentCoding(const std::string& value);

class BodyDecoder {
public:
    enum class Status {
        kOk,
        kCorrupt,    // not a valid stream of the coding, or data after its end
        kTooLarge,   // the decoded bytes would pass the limit
        kCut,        // Finish: the encoded stream ended before its end
        kOutputFailed,  // the output refused a piece; its owner knows why
    };

    // Where decoded bytes go, in order. Returns false to stop the decoding
    // (kOutputFailed).
    class Output {
    public:
        virtual bool Put(const char* data, std::size_t size) = 0;

    protected:
        ~Output() = default;
    };

    // At most `maxDecodedBytes` bytes are passed on; a body that decodes to
    // more is refused as soon as a piece would pass the limit. kUnknown is no
    // coding to decode: every Feed returns kCorrupt.
    BodyDecoder(ContentCoding coding, std::size_t maxDecodedBytes);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // Decodes the next `size` bytes of the body as received. Once a call has
    // returned anything but kOk, every later call returns the same.
    Status Feed(const char* data, std::size_t size, Output& out);
    // The body has ended: kOk when the encoded stream was complete (an empty
    // body included), kCut when it stopped inside a stream.
    Status Finish();

    std::uint64_t decodedBytes() const { return decoded_; }

private:
    class Limited;

    Status Inflate(const unsigned char* data, std::size_t size, Output& out);
    Status Start(bool zlibWrapper);
    Status Fail(Status status);

    ContentCoding coding_;
    std::size_t maxDecoded_;
    std::uint64_t decoded_ = 0;
    Status status_ = Status::kOk;
    std::unique_ptr<Inflater> inflater_;  // made when the first encoded byte arrives
    bool inStream_ = false;         // bytes of a stream (or gzip member) seen, its end not yet
    unsigned char firstByte_ = 0;   // deflate: held until the second byte tells the wrapper
    bool holdingFirst_ = false;
};

}  // namespace kuvaro
