// The point a later start goes on from with an archive whose download was
// cut or ended: which archive for which published file, the validator it
// came with and how many of its bytes the kept file holds. Kept in a file of
// its own under a staging name, beside the kept archive, so that the sweep
// of leftovers knows both. Pure byte handling, built natively too (fuzzed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "integrity/gzip_stream.h"

namespace kuvaro {

struct ResumePoint {
    std::string name;         // the program file, as published ("kuvaro.exe")
    std::string digestText;   // the published digest the archive was fetched for
    std::string validator;    // the archive's ETag or Last-Modified, never empty
    std::uint64_t taken = 0;  // bytes of the archive the kept file holds
    std::uint64_t length = 0;  // the archive's length as its first answer gave it; 0: none given
    std::uint32_t archive = 0;  // the staging number (StagingFileName) of the kept archive
};

// A point's first bytes: its magic, then its form number. Form 2 keeps the
// archive's length, without which a range of another file of the same tag
// could not be told apart; a point of form 1 is none.
constexpr char kResumePointMagic[] = "KVRESUME";
constexpr unsigned char kResumePointForm = 2;

// No encoded point is longer; a file that is, is none.
constexpr std::size_t kMaxResumePointBytes = 2048;

// The point's bytes: a magic and form number, the fields with their
// lengths, and an MD5 over all of it, so that a point torn by an end in the
// middle of its write, or damaged since, is never taken for one. Empty when
// a field does not fit the form (the point is then not kept).
std::string EncodeResumePoint(const ResumePoint& point);

// Whether `bytes` are exactly one point as EncodeResumePoint makes it; only
// then is `point` written.
bool DecodeResumePoint(const std::string& bytes, ResumePoint& point);

// The point a later start goes on from with an archive unpacked as it
// arrived (a launcher with release keys): the same file and release, the
// statement it was checked against, where the inflate stands and the
// staging file its output went to. Kept under the same name as a
// ResumePoint, whose place it takes; each kind's reader drops the other.
struct UnpackPoint {
    std::string name;
    std::string digestText;
    std::string validator;
    std::uint64_t length = 0; // as ResumePoint's
    std::string statement;    // what tells the checked statement from another (its MD5 text)
    GzipPoint gzip;           // gzip.unpacked: bytes the staging file holds
    std::uint32_t output = 0; // the staging number of the unpack's output file
};

constexpr char kUnpackPointMagic[] = "KVUNPACK";
constexpr unsigned char kUnpackPointForm = 2;

// The window makes most of it.
constexpr std::size_t kMaxUnpackPointBytes = 40 * 1024;

// As EncodeResumePoint, in a form of its own: empty when a field does not
// fit (a window past 32 KiB or longer than the member's output, bits past
// 7 or a value past them).
std::string EncodeUnpackPoint(const UnpackPoint& point);

// Whether `bytes` are exactly one point as EncodeUnpackPoint makes it; only
// then is `point` written.
bool DecodeUnpackPoint(const std::string& bytes, UnpackPoint& point);

// The staging number of the point for program file `name`: one per file,
// found again from the name alone at the next start. FNV-1a over
// kPointNumberPrefix and the name, stable across builds and starts, which
// is all it needs to be.
constexpr char kPointNumberPrefix[] = "resume point:";
constexpr std::uint32_t kPointNumberBasis = 2166136261u;
constexpr std::uint32_t kPointNumberPrime = 16777619u;
std::uint32_t ResumePointNumber(const std::string& name);

}  // namespace kuvaro
