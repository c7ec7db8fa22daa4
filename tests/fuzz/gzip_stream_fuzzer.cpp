// Archives as a server could send them: the streaming unpacker against
// the unpacking through a file (zlib's gzread), fed whole and in pieces
// whose sizes come from the input. Every point the stream saves, taken up
// by a new stream fed the bytes after it, comes to the same end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "integrity/gzip_stream.h"
#include "integrity/gunzip.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Stream(const std::string& archive, std::size_t piece, std::string& output) {
    kuvaro::GzipStream stream([&](const unsigned char* data, std::size_t length) {
        output.append(reinterpret_cast<const char*>(data), length);
    });
    for (std::size_t at = 0; at < archive.size(); at += piece)
        if (!stream.Feed(reinterpret_cast<const unsigned char*>(archive.data()) + at,
                         std::min(piece, archive.size() - at)))
            return false;
    return stream.Finish();
}

// Saves a point after every byte of output (at each block end), and goes
// on from each of them.
void GoOnFromEachPoint(const std::string& archive, bool accepted, const std::string& output) {
    std::vector<kuvaro::GzipPoint> points;
    {
        kuvaro::GzipStream stream([](const unsigned char*, std::size_t) {});
        stream.SavePoints(1, [&](const kuvaro::GzipPoint& point) { points.push_back(point); });
        stream.Feed(reinterpret_cast<const unsigned char*>(archive.data()), archive.size());
    }
    for (const kuvaro::GzipPoint& point : points) {
        Check(point.offset <= archive.size());
        if (accepted) Check(point.unpacked <= output.size());
        std::string rest(output.substr(0, std::min<std::size_t>(output.size(), point.unpacked)));
        kuvaro::GzipStream stream(
            [&](const unsigned char* data, std::size_t length) {
                rest.append(reinterpret_cast<const char*>(data), length);
            },
            point);
        const std::size_t from = static_cast<std::size_t>(point.offset);
        const bool ok = stream.Feed(reinterpret_cast<const unsigned char*>(archive.data()) + from,
                                    archive.size() - from) &&
                        stream.Finish();
        // The same archive is accepted the same way, to the same bytes.
        Check(ok == accepted);
        if (ok) Check(rest == output);
    }
}

std::string LauncherUnpacks(const std::string& archive) {
    const std::string base = "/tmp/kuvaro-gzip-fuzz-" + std::to_string(::getpid());
    std::ofstream(base + ".gz", std::ios::binary).write(archive.data(), static_cast<std::streamsize>(archive.size()));
    std::remove((base + ".out").c_str());
    kuvaro::UnpackGzipFile((base + ".gz").c_str(), (base + ".out").c_str());
    std::ifstream in(base + ".out", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = 1 + data[0] % 61;
    const std::string archive(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string whole, pieces;
    const bool wholeOk = Stream(archive, archive.size() + 1, whole);
    const bool piecesOk = Stream(archive, piece, pieces);
    Check(wholeOk == piecesOk);
    // What the stream accepts, gzread unpacks to the same bytes.
    if (wholeOk) {
        Check(whole == pieces);
        Check(whole == LauncherUnpacks(archive));
    }
    GoOnFromEachPoint(archive, wholeOk, whole);
    return 0;
}
