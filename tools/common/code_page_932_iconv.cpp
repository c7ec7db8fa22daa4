#include "common/code_page_932.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "platform/unique_handle.h"

namespace kuvaro::tools {
namespace {

// Plain names: "//TRANSLIT" or "//IGNORE" would let iconv substitute or drop
// a character where it must refuse it.
constexpr char kCodePage932[] = "CP932";
constexpr char kUtf8[] = "UTF-8";
constexpr std::size_t kMinOutputBlock = 64;

struct IconvTraits {
    using Handle = iconv_t;
    static Handle None() noexcept { return reinterpret_cast<iconv_t>(-1); }
    static void Close(Handle h) noexcept { iconv_close(h); }
};
using UniqueIconv = UniqueResource<IconvTraits>;

// The whole of `in` converted; false on a character the target lacks or
// input that is no character of the source.
bool Convert(const char* to, const char* from, const std::string& in, std::string& out) {
    UniqueIconv converter(iconv_open(to, from));
    if (!converter) {
        const int error = errno;
        throw std::runtime_error(std::string("iconv has no conversion from ") + from + " to " + to + ": " +
                                 std::strerror(error));
    }
    out.assign(in.size() + kMinOutputBlock, '\0');
    // iconv's interface takes a non-const input pointer but never writes through it.
    char* inAt = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    std::size_t written = 0;
    while (inLeft > 0) {
        char* outAt = &out[written];
        std::size_t outLeft = out.size() - written;
        const std::size_t result = iconv(converter.get(), &inAt, &inLeft, &outAt, &outLeft);
        const int error = errno;
        written = out.size() - outLeft;
        if (result != static_cast<std::size_t>(-1)) break;
        if (error == EILSEQ || error == EINVAL) return false;
        if (error != E2BIG)
            throw std::runtime_error(std::string("iconv from ") + from + " to " + to + " failed: " +
                                     std::strerror(error));
        out.resize(out.size() * 2);
    }
    out.resize(written);
    return true;
}

}  // namespace

bool EncodeCodePage932(const std::string& utf8, std::string& cp932) {
    // glibc maps some characters to the code of a look-alike ("¥" to 0x5C,
    // "〜" to the code of "～"); reading the bytes back finds them.
    std::string back;
    return Convert(kCodePage932, kUtf8, utf8, cp932) && Convert(kUtf8, kCodePage932, cp932, back) && back == utf8;
}

bool DecodeCodePage932(const std::string& cp932, std::string& utf8) {
    return Convert(kUtf8, kCodePage932, cp932, utf8);
}

}  // namespace kuvaro::tools
