#include "http/resumed_download.h"

#include "diag/trace.h"
#include "http/byte_range.h"
#include "http/content_coding.h"
#include "http/socket_wait.h"
#include "http/status_codes.h"

namespace kuvaro {
namespace {

// Counts what the target takes, so that a cut leaves `state` at the first
// byte it still lacks.
class CountingOutput final : public BodyTarget {
public:
    CountingOutput(ResumableTarget& target, ResumeState& state) : target_(target), state_(state) {}
    bool Put(const char* data, std::size_t size) override {
        if (!target_.Put(data, size)) return false;
        state_.taken += size;
        return true;
    }
    std::int32_t error() const override { return target_.error(); }

private:
    ResumableTarget& target_;
    ResumeState& state_;
};

// The body after the head; progress runs from `state.taken` (where the
// body starts in the file) to the file's end.
std::int32_t ReadRest(const HttpConnection& answer, ContentCoding coding, ResumableTarget& target,
                      ResumeState& state, IBindStatusCallback* sink) {
    CountingOutput out(target, state);
    return ReadArchiveBodyAt(answer, coding, out, sink, state.taken, &state.received);
}

// Empties the target for a body from the file's first byte.
bool FromTheStart(ResumableTarget& target, ResumeState& state) {
    state.validator.clear();
    state.length = 0;
    if (state.taken == 0) return true;
    state.taken = 0;
    return target.StartOver();
}

}  // namespace

std::int32_t DownloadResuming(const char* url, ResumableTarget& target, ResumeState& state,
                              IBindStatusCallback* sink, RequestContext* context) {
    // A reference of the download's own, as DownloadToTarget holds one.
    if (sink) sink->AddRef();
    struct Release {
        IBindStatusCallback* sink;
        ~Release() {
            if (sink) sink->Release();
        }
    } release{sink};
    RequestClock clock(RequestKind::kArchive, TickNow(), CancellationOf(context));
    // At most twice: a range the server cannot serve is asked for whole.
    for (int ask = 0; ask < 2; ++ask) {
        const bool goOn = state.taken > 0 && !state.validator.empty();
        HttpConnection connection(context);
        if (goOn) {
            connection.requestFields = RangeFields(state.taken, state.validator);
            connection.partialRequest = true;
        }
        const std::int32_t opened = connection.Open(url, clock, RequestKind::kArchive);
        NoteRefusal(connection, context);
        if (opened != 0) return opened;
        ContentCoding coding;
        if (const std::int32_t refused = CodingOf(connection.contentEncoding, &coding)) return refused;
        RangeAsked asked;
        asked.from = state.taken;
        asked.validator = state.validator;
        asked.length = state.length;
        const RangeAnswer answer =
            goOn ? JudgeRangeAnswer(connection.statusCode, connection.head, asked) : RangeAnswer::kWhole;
        // A coded range is a range of the coded bytes, not of the file the
        // target holds: such an answer is never spliced on.
        if (answer == RangeAnswer::kGoesOn && coding != ContentCoding::kIdentity) {
            if (!FromTheStart(target, state)) return DownloadResult(target.error());
            continue;
        }
        if (answer == RangeAnswer::kStartOver) {
            if (connection.statusCode == kStatusPartial)
                Trace("archive range refused (206 of another file or from another byte), asked for whole");
            else
                Trace("archive range refused (%d), asked for whole", static_cast<int>(connection.statusCode));
            if (!FromTheStart(target, state)) return DownloadResult(target.error());
            continue;
        }
        if (answer == RangeAnswer::kGoesOn) {
            Trace("archive goes on from byte %llu", static_cast<unsigned long long>(state.taken));
            ContentRange range;
            if (state.length == 0 && ParseContentRange(connection.head, range)) state.length = range.length;
        } else {
            if (goOn) Trace("archive sent whole again (%d)", static_cast<int>(connection.statusCode));
            if (!FromTheStart(target, state)) return DownloadResult(target.error());
            // Only the file as it is can be gone on with later.
            if (connection.statusCode == kStatusOk && coding == ContentCoding::kIdentity) {
                state.validator = ResumeValidator(connection.head);
                state.length = connection.contentLength;
            }
        }
        return ReadRest(connection, coding, target, state, sink);
    }
    // The whole file asked for and again answered with a range: a server
    // that cannot be trusted with one.
    return RPC_E_INVALID_DATA;
}

}  // namespace kuvaro
