// SHA-256 for the tools, through the same library as the release key: the
// statements' digests, and the check of what a statement vouches for.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "integrity/statement.h"

namespace kuvaro::tools {

// SHA-256 of a byte string; false without signing.
bool Sha256OfBytes(const std::string& bytes, Sha256& digest);

// SHA-256 of bytes that arrive in pieces, for content too large to hold.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void Update(const unsigned char* data, std::size_t length);
    // False without signing or on a failure of the library.
    bool Final(Sha256& digest);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kuvaro::tools
