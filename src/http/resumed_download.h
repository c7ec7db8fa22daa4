// An archive download that goes on where the attempt before it was cut
// (a drop, a stall): the next attempt asks for the rest of the same file
// with Range and If-Range and hands the target only what it lacks. For a
// launcher built with resumed downloads (KUVARO_RESUME); the others make
// every request whole, as DownloadToTarget does. Runs on the update worker.
#pragma once

#include <cstdint>
#include <string>

#include <urlmon.h>

#include "http/download.h"
#include "http/request_clock.h"

namespace kuvaro {

// A target whose bytes so far can be dropped, for an answer that brings the
// file from its first byte again.
class ResumableTarget : public BodyTarget {
public:
    // Forgets every byte put so far: the next is the file's first. False
    // when that failed; error() then says why.
    virtual bool StartOver() = 0;

protected:
    ~ResumableTarget() = default;
};

// What the attempts at one archive share. Made empty before the first one.
struct ResumeState {
    // The validator (ETag or Last-Modified) of the file the target's bytes
    // came from; empty: nothing to go on from, the next request is whole.
    std::string validator;
    // Bytes of that file the target holds, the first `taken` of it.
    std::uint64_t taken = 0;
    // That file's length as its first answer gave it; 0 when it gave none.
    std::uint64_t length = 0;
    // Body bytes received by all attempts together, whatever became of them.
    std::uint64_t received = 0;
};

// One attempt, with the results of DownloadToTarget. With bytes taken and a
// validator it asks for the rest: a 206 of the same file (its validator and
// length, JudgeRangeAnswer) from that byte goes on; a 200 (the file
// changed, or the server sends no ranges) is taken from its first byte
// after StartOver; a 416, or a 206 from elsewhere or of another file, is
// asked for again, whole, in the same attempt. Only a file sent as it is, without a content coding,
// is ever resumed. `state` is brought up to date whatever the result.
std::int32_t DownloadResuming(const char* url, ResumableTarget& target, ResumeState& state,
                              IBindStatusCallback* sink, RequestContext* context = nullptr);

}  // namespace kuvaro
