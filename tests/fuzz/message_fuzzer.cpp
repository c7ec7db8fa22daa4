// Messages as an operator could hand them to kuvaro-publish: the UTF-8
// frame against glibc's own decoder, and whatever is published reads back,
// through code page 932, as the text that was given.
#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "layout/message_text.h"
#include "platform/unique_handle.h"
#include "common/code_page_932.h"
#include "common/players_message.h"

namespace {

using namespace kuvaro;
using namespace kuvaro::tools;

void Check(bool condition) {
    if (!condition) std::abort();
}

struct IconvTraits {
    using Handle = iconv_t;
    static Handle None() noexcept { return reinterpret_cast<iconv_t>(-1); }
    static void Close(Handle h) noexcept { iconv_close(h); }
};

// Where glibc stops converting `bytes` from `from` to `to`: npos when it
// converts them whole. `converted` gets what it made of them.
std::size_t IconvBreak(const char* from, const char* to, const std::string& bytes, std::string& converted) {
    kuvaro::UniqueResource<IconvTraits> converter(iconv_open(to, from));
    Check(converter.valid());
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* outAt = &out[0];
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(converter.get(), &in, &inLeft, &outAt, &outLeft);
    converted.assign(out.data(), out.size() - outLeft);
    if (result != static_cast<std::size_t>(-1)) return std::string::npos;
    Check(errno == EILSEQ || errno == EINVAL);
    return bytes.size() - inLeft;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // UTF-32 as the target: glibc's UTF-8 to UTF-8 passes code points above
    // U+10FFFF, its UTF-32 encoder refuses them.
    std::string decoded;
    Check(Utf8BreakOffset(input) == IconvBreak("UTF-8", "UTF-32LE", input, decoded));

    const PlayersMessage players = ToPlayersCodePage(input);
    const std::size_t start = input.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    switch (players.outcome) {
        case PlayersMessage::Outcome::kKept:
            Check(players.bytes == input && ShiftJisBreakOffset(input) == std::string::npos);
            Check(FormOfMessage(input) == MessageForm::kAscii || FormOfMessage(input) == MessageForm::kShiftJis);
            break;
        case PlayersMessage::Outcome::kConverted:
            Check(FormOfMessage(input) == MessageForm::kUtf8);
            Check(ShiftJisBreakOffset(players.bytes) == std::string::npos);
            Check(IconvBreak("CP932", "UTF-8", players.bytes, decoded) == std::string::npos && decoded == input.substr(start));
            break;
        case PlayersMessage::Outcome::kUnheld: {
            // The first character missing: everything before it is held.
            Check(FormOfMessage(input) == MessageForm::kUtf8);
            Check(players.offset >= start && players.offset < input.size());
            Check(input.compare(players.offset, players.character.size(), players.character) == 0);
            std::string ignored;
            Check(!EncodeCodePage932(players.character, ignored));
            Check(EncodeCodePage932(input.substr(start, players.offset - start), ignored));
            break;
        }
        case PlayersMessage::Outcome::kGarbled:
            Check(FormOfMessage(input) == MessageForm::kNeither);
            Check(players.utf8Break < input.size() && players.shiftJisBreak < input.size());
            break;
    }
    return 0;
}
