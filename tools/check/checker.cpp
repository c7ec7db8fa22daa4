#include "check/checker.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "check/head_fields.h"
#include "check/judgement.h"
#include "common/code_page_932.h"
#include "common/program_file.h"
#include "common/version_resource.h"
#include "http/content_coding.h"
#include "http/head.h"
#include "http/wire_limits.h"
#include "integrity/gzip_stream.h"
#include "integrity/md5.h"
#include "integrity/statement.h"
#include "layout/published_layout.h"
#include "layout/release_folder.h"
#include "layout/staged_release.h"
#include "update/resource_info.h"

namespace kuvaro::check {
namespace {

// Keeps a short body in memory. The limit bounds memory too, since DecodingSink sets none of its
// own on what it decodes.
class TextSink : public BodySink {
public:
    bool Take(const char* data, std::size_t length) override {
        // A body of exactly kMaxStringBodyBytes still fits. A piece that would pass the limit is
        // refused whole, so text holds the pieces before it and not a part of this one.
        if (text.size() + length > kMaxStringBodyBytes) return false;
        text.append(data, length);
        return true;
    }
    std::string text;
};

// A message as the players read it, decoded from code page 932, with
// control bytes still escaped; its bytes as they are when they are no
// Shift_JIS (a problem reported of its own).
std::string ShownMessage(const std::string& text) {
    constexpr std::size_t kShownBytes = 60;
    std::string decoded;
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    try {
        if (ascii || !tools::DecodeCodePage932(text, decoded)) return "\"" + Visible(text, kShownBytes) + "\"";
    } catch (const std::exception&) {
        return "\"" + Visible(text, kShownBytes) + "\"";
    }
    std::string shown;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(decoded[i]);
        if ((c & 0xC0) != 0x80 && characters++ == kShownBytes) {
            shown += "...";
            break;
        }
        shown += c < 0x80 ? Visible(std::string(1, decoded[i]), 1) : std::string(1, decoded[i]);
    }
    return "\"" + shown + "\" (Shift_JIS, shown decoded)";
}

// Unpacks as the bytes arrive and digests what comes out, so that an
// archive of any size costs fixed memory.
class ArchiveSink : public BodySink {
public:
    ArchiveSink(StatementVerifier* verifier, bool launcher)
        : gzip_([this, verifier, launcher](const unsigned char* data, std::size_t length) {
              Md5Update(md5_, data, length);
              if (head_.size() < tools::kProgramHeadBytes)
                  head_.append(reinterpret_cast<const char*>(data),
                               std::min(length, tools::kProgramHeadBytes - head_.size()));
              if (launcher) version_.Feed(data, length);
              if (verifier) verifier->Unpacked(data, length);
          }) {
        Md5Init(md5_);
    }
    bool Take(const char* data, std::size_t length) override {
        return gzip_.Feed(reinterpret_cast<const unsigned char*>(data), length);
    }
    GzipStream& gzip() { return gzip_; }
    // The unpacked file's first bytes, enough to tell a program by.
    const std::string& head() const { return head_; }
    // Why the unpacked file is not the launcher (version_resource.h), or "";
    // only for a sink made to tell it.
    std::string LauncherFault() { return version_.Fault(); }
    std::string DigestText() {
        unsigned char digest[kMd5DigestBytes];
        Md5Final(digest, md5_);
        return Md5DigestToHex(digest);
    }

private:
    Md5Context md5_;
    std::string head_;
    tools::LauncherScanner version_;
    // Declared last because its callback writes to md5_ and head_, which must exist before it and
    // outlive it.
    GzipStream gzip_;
};

// Undoes a content coding the server should not have used (reported as a
// problem of its own), so that what lies beneath is judged all the same
// and one misconfiguration does not hide every other fault.
class DecodingSink : public BodySink, private BodyDecoder::Output {
public:
    // Holds a reference, so the inner sink must outlive this one; callers declare the two in that
    // order.
    explicit DecodingSink(BodySink& inner) : inner_(inner) {}

    // Sets up the decoder before the first body byte. A source without heads does not call this,
    // so decoder_ stays null and bytes pass through untouched.
    void Head(const std::string& head) override {
        const ContentCoding coding = ParseContentCoding(FieldValue(HeaderFields(head), "Content-Encoding"));
        // Other codings get no decoder and reach the inner sink as they came. The decoder's output
        // limit is lifted because the inner sinks bound themselves: TextSink by its size test,
        // ArchiveSink by not keeping the unpacked data.
        if (coding == ContentCoding::kGzip || coding == ContentCoding::kDeflate)
            decoder_ = std::make_unique<BodyDecoder>(coding, std::numeric_limits<std::size_t>::max());
        inner_.Head(head);
    }
    bool Take(const char* data, std::size_t length) override {
        // Stores the inner sink's answer as well as returning it. A false from Take alone does not
        // tell whether the sink had enough or the coding was broken; innerTook_ does.
        if (!decoder_) return innerTook_ = inner_.Take(data, length);
        return decoder_->Feed(data, length, *this) == BodyDecoder::Status::kOk;
    }

    bool decoding() const { return decoder_ != nullptr; }
    // The inner sink, not the decoding, ended the reading.
    bool innerStopped() const { return !innerTook_; }
    // After the body: true when it decoded whole.
    bool DecodedWhole() { return decoder_ && innerTook_ && decoder_->Finish() == BodyDecoder::Status::kOk; }

private:
    // Receives decoded bytes from the decoder during Feed, and records a refusal just as the
    // undecoded path in Take does.
    bool Put(const char* data, std::size_t size) override { return innerTook_ = inner_.Take(data, size); }

    BodySink& inner_;
    std::unique_ptr<BodyDecoder> decoder_;
    // Starts true so that an empty body does not look like one the inner sink refused.
    bool innerTook_ = true;
};

// Judged through a DecodingSink: a body that arrived encoded but decoded
// (whole, or as far as its sink wanted), and was not chunked on top, can be
// judged as if it came plain.
bool ReadableThrough(DecodingSink& decoding, bool plain, const Problems& problems, std::size_t firstNew) {
    // A plain answer needs no second look, and one that is not plain and had no decoder cannot be
    // rescued.
    if (plain || !decoding.decoding()) return plain;
    // firstNew is the problem count taken before InspectFetch, so faults of earlier resources are
    // left out. With 3 problems already listed, the search starts at index 3.
    for (std::size_t i = firstNew; i < problems.size(); ++i)
        if (problems[i].kind == "chunked") return false;
    // A sink that stopped the reading judges what it took itself.
    return decoding.innerStopped() || decoding.DecodedWhole();
}

// A program file as the check judges it: what its absence means and what
// a file that is no program does to the players.
struct CheckedProgram {
    std::string name;
    // When false, a 404 for the digest text becomes a note and the file is skipped; when true, the
    // 404 goes to the judgement like any other answer.
    bool required = false;
    std::string absentNote;   // for an optional file that is not published
    std::string notProgram;   // what follows "it is not a Windows program, so "
};

CheckedProgram ClientProgram(const ProgramFile& file) {
    // Filled by position, so the order here must follow the fields of CheckedProgram. The two
    // texts are both strings, and swapping them would still compile.
    return {file.name, file.required,
            std::string(file.name) + " is not published: launchers on systems without one cannot start the client",
            "every launcher installs it and then cannot start the client"};
}

// Launchers that keep themselves current ask for their own program after
// the resource information and before the client's files; where none is
// published they simply stay as they are.
CheckedProgram LauncherProgram() {
    return {kLauncherFileName, false,
            std::string(kLauncherFileName) + " is not published: launchers that update themselves stay as they are",
            "every launcher that updates itself fetches it on every start, cannot start it and goes on as it was"};
}

// Gives "0 bytes", "1 byte", "2 bytes".
std::string Bytes(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

class Checker {
public:
    Checker(Source& source, const CheckSettings& settings) : source_(source), settings_(settings) {}

    CheckReport Run() {
        const std::string url = ResourceInfoUrl(settings_.serviceHost);
        std::string text;
        if (!FetchText(url, Role::kResourceInfo, true, text, &infoFetch_)) return std::move(report_);
        std::string base;
        switch (InspectResourceInfo(url, text, report_.problems, base)) {
            case InfoKind::kUnusable:
                Checked(url, "resource information \"" + Visible(text, 60) + "\"", "resource-info", infoFetch_);
                return std::move(report_);
            case InfoKind::kMessage:
                report_.message = true;
                Checked(url, "a message for the players: " + ShownMessage(text), "resource-info", infoFetch_)
                    .message = true;
                report_.notes.push_back("the resource information is a message: launchers show it and update "
                                        "nothing, so no program file was checked");
                CheckResourceInfoStatement(url, text);
                CheckStagedRelease(url);
                NoteVerified();
                return std::move(report_);
            case InfoKind::kBaseAddress:
                break;
        }
        report_.baseAddress = base;
        std::string parent;
        std::uint64_t release = 0;
        if (SplitReleaseAddress(base, parent, release)) report_.releaseFolder = ReleaseFolderName(release);
        CheckedResource& info = Checked(url, "base address " + Visible(base), "resource-info", infoFetch_);
        info.baseAddress = report_.baseAddress;
        info.releaseFolder = report_.releaseFolder;
        CheckResourceInfoStatement(url, text);

        const bool versioned = IsReleaseFolderAddress(base);
        report_.notes.push_back(versioned ? "the base address names a release folder: its files never change and "
                                            "may be cached for ever"
                                          : "the base address is a fixed folder: its files change in place and must "
                                            "not be cached long");
        CheckProgramFile(base, LauncherProgram(), !versioned);
        for (const ProgramFile& file : kProgramFiles) CheckProgramFile(base, ClientProgram(file), !versioned);
        CheckStagedRelease(url);
        NoteVerified();
        return std::move(report_);
    }

private:
    // Appends an entry and returns a reference into report_.checked. The next call may reallocate
    // the vector, so callers set the extra fields at once and do not keep the reference.
    CheckedResource& Checked(const std::string& url, std::string summary, const char* kind, const FetchResult& fetch) {
        CheckedResource resource;
        resource.url = url;
        resource.summary = std::move(summary);
        resource.kind = kind;
        // The last exchange is the one that counts: after a 302 that leads to a 200, the status is
        // 200. With no exchange or no complete head it stays at -1.
        if (!fetch.exchanges.empty() && !fetch.exchanges.back().head.empty())
            resource.status = ParseHeadValues(fetch.exchanges.back().head).statusCode;
        resource.bytes = static_cast<std::int64_t>(fetch.bodyBytes);
        report_.checked.push_back(std::move(resource));
        return report_.checked.back();
    }

    // False when nothing usable arrived (the problem is then reported).
    bool FetchText(const std::string& url, Role role, bool changesInPlace, std::string& text, FetchResult* kept) {
        TextSink sink;
        DecodingSink decoding(sink);
        const FetchResult fetch = source_.Fetch(url, decoding, RequestKind::kText);
        *kept = fetch;
        return JudgeText(url, fetch, sink, decoding, role, changesInPlace, text);
    }

    // Separate from FetchText so that CheckProgramFile can look at the outcome of a digest fetch
    // before it is judged.
    bool JudgeText(const std::string& url, const FetchResult& fetch, TextSink& sink, DecodingSink& decoding, Role role,
                   bool changesInPlace, std::string& text) {
        const std::size_t firstNew = report_.problems.size();
        bool plain = InspectFetch(fetch, role, changesInPlace, settings_.now, report_.problems);
        if (fetch.outcome != FetchResult::Outcome::kBody) return false;
        // A broken content coding also stops the reading. Testing for it first keeps it from being
        // reported as a text that is too long; when the text itself outgrew the limit after
        // decoding, innerStopped sends it to the branch below.
        if (decoding.decoding() && !decoding.innerStopped()) {
            plain = ReadableThrough(decoding, plain, report_.problems, firstNew);
        } else if (fetch.stoppedBySink) {
            report_.problems.push_back({"text-too-long", url,
                                        "the answer is longer than " + Bytes(kMaxStringBodyBytes) +
                                            ", which the launcher refuses for a text",
                                        "publish the file with kuvaro-publish; if it is right on the server, a proxy "
                                        "is answering with something else"});
            return false;
        }
        // Moved out even when the result is false; both callers then return without using it.
        text = std::move(sink.text);
        return plain;
    }

    // Without --key a statement is optional: where none is published there
    // is nothing to judge. Where one is, it is served and cached like its file.
    bool FetchStatement(const std::string& url, bool changesInPlace, std::string& statement) {
        TextSink sink;
        DecodingSink decoding(sink);
        const FetchResult fetch = source_.Fetch(url, decoding, RequestKind::kText);
        if (fetch.outcome == FetchResult::Outcome::kNotFound) {
            // Unsigned publishing is sound as long as no launcher carries a
            // key; an operator who names one expects every statement there.
            if (settings_.verifier)
                report_.problems.push_back({"statement", url,
                                            "no signed statement is published here: launchers built with the key "
                                            "given refuse it (missing statement)",
                                            "publish again with the release key (kuvaro-publish --sign-key)"});
            return false;
        }
        const std::size_t firstNew = report_.problems.size();
        bool plain = InspectFetch(fetch, Role::kStatement, changesInPlace, settings_.now, report_.problems);
        if (fetch.outcome != FetchResult::Outcome::kBody) return false;
        plain = ReadableThrough(decoding, plain, report_.problems, firstNew);
        if (!plain || decoding.innerStopped()) return false;
        statement = std::move(sink.text);
        CheckedResource& checked = Checked(url, "signed statement, " + Bytes(statement.size()) +
                                                    (settings_.verifier ? std::string() : " (not verified: no --key)"),
                                           "statement", fetch);
        Statement parsed;
        if (ParseStatement(statement, parsed)) {
            checked.statementRelease = static_cast<std::int64_t>(parsed.release);
            checked.statementKey = ToHex(parsed.key.data(), parsed.key.size());
        }
        return true;
    }

    void CheckResourceInfoStatement(const std::string& url, const std::string& text) {
        std::string statement;
        const std::string statementUrl = StatementName(url);
        if (!FetchStatement(statementUrl, true, statement) || !settings_.verifier) return;
        if (std::string reason = settings_.verifier->VerifyResourceInfo(text, statement); !reason.empty())
            report_.problems.push_back({"statement", statementUrl, reason,
                                        "publish again with the release key (kuvaro-publish --sign-key)"});
        else
            ++verified_;
    }

    // The release staged ahead of its switch, checked as a live one is:
    // launchers built to fetch ahead take every byte of it before it goes
    // live. Where no pointer is published, nothing is staged and nothing said.
    void CheckStagedRelease(const std::string& infoUrl) {
        const std::string url = infoUrl.substr(0, infoUrl.size() - ResourceInfoPath().size()) + StagedReleasePath();
        TextSink sink;
        DecodingSink decoding(sink);
        const FetchResult fetch = source_.Fetch(url, decoding, RequestKind::kText);
        if (fetch.outcome == FetchResult::Outcome::kNotFound) return;
        std::string text;
        if (!JudgeText(url, fetch, sink, decoding, Role::kResourceInfo, true, text)) return;
        std::string parent;
        std::uint64_t release = 0;
        if (!ReleaseNamedByStagedPointer(text, parent, release)) {
            Checked(url, "staged pointer \"" + Visible(text, 60) + "\"", "staged-pointer", fetch);
            report_.problems.push_back({"staged-pointer", url,
                                        "the staged pointer names no release folder: launchers that fetch ahead "
                                        "fetch nothing",
                                        "stage the release again (kuvaro-publish --versioned --stage), or withdraw "
                                        "it (kuvaro-publish --unstage)"});
            return;
        }
        const std::string address = text.substr(kBaseUrlPrefixBytes);
        report_.stagedAddress = address;
        report_.stagedFolder = ReleaseFolderName(release);
        CheckedResource& pointer = Checked(url, "staged release " + Visible(address), "staged-pointer", fetch);
        pointer.baseAddress = address;
        pointer.releaseFolder = report_.stagedFolder;
        CheckStagedPointerStatement(url, text);
        if (!StagedFolderThere(address)) return;
        report_.notes.push_back("release " + report_.stagedFolder + " is staged (" + Visible(address) +
                                "): launchers built to fetch ahead take it now; the resource information does not "
                                "name it yet");
        CheckProgramFile(address, LauncherProgram(), false);
        for (const ProgramFile& file : kProgramFiles) CheckProgramFile(address, ClientProgram(file), false);
    }

    void CheckStagedPointerStatement(const std::string& url, const std::string& text) {
        std::string statement;
        const std::string statementUrl = StatementName(url);
        if (!FetchStatement(statementUrl, true, statement) || !settings_.verifier) return;
        if (std::string reason = settings_.verifier->VerifyStagedPointer(text, statement); !reason.empty())
            report_.problems.push_back({"statement", statementUrl, reason,
                                        "stage the release again with the release key (kuvaro-publish --stage "
                                        "--sign-key)"});
        else
            ++verified_;
    }

    // A pointer to a folder that is not there (removed by hand, or by a
    // prune of an older tool) is refused before its files are looked for
    // one by one.
    bool StagedFolderThere(const std::string& address) {
        const std::string digestUrl = address + DigestName(kClientFileName);
        TextSink sink;
        DecodingSink decoding(sink);
        if (source_.Fetch(digestUrl, decoding, RequestKind::kText).outcome != FetchResult::Outcome::kNotFound)
            return true;
        report_.problems.push_back({"staged-folder-missing", address,
                                    "the staged pointer names " + report_.stagedFolder + ", but it holds no " +
                                        kClientFileName + " (" + Visible(digestUrl, 200) + " is not found): "
                                        "launchers that fetch ahead fetch nothing, and a switch to it would leave "
                                        "every player without a client",
                                    "stage the release again (kuvaro-publish --versioned --stage), or withdraw it "
                                    "(kuvaro-publish --unstage)"});
        return false;
    }

    // Said when a key was given, so that silence never stands for "verified".
    void NoteVerified() {
        if (settings_.verifier)
            report_.notes.push_back(std::to_string(verified_) + " signed statement" + (verified_ == 1 ? "" : "s") +
                                    " verified with the key");
    }

    void CheckProgramFile(const std::string& base, const CheckedProgram& file, bool changesInPlace) {
        std::string digest;
        if (!CheckDigestText(base, file, changesInPlace, digest)) return;
        std::string statement;
        const bool signedFile = FetchStatement(base + StatementName(file.name), changesInPlace, statement);
        StatementVerifier* verifier = signedFile ? settings_.verifier : nullptr;
        if (verifier) verifier->BeginFile(file.name, statement);
        CheckArchive(base, file, changesInPlace, digest, verifier);
    }

    // The file's digest text, into `digest` (empty when it is none); false
    // when there is nothing more to judge of the file.
    bool CheckDigestText(const std::string& base, const CheckedProgram& file, bool changesInPlace,
                         std::string& digest) {
        const std::string& name = file.name;
        const std::string digestUrl = base + DigestName(name);
        TextSink digestSink;
        DecodingSink digestDecoding(digestSink);
        const FetchResult digestFetch = source_.Fetch(digestUrl, digestDecoding, RequestKind::kText);
        // An optional file that is not published at all is no fault.
        if (!file.required && digestFetch.outcome == FetchResult::Outcome::kNotFound) {
            report_.notes.push_back(file.absentNote);
            return false;
        }
        std::string digestText;
        if (!JudgeText(digestUrl, digestFetch, digestSink, digestDecoding, Role::kDigestText, changesInPlace,
                       digestText))
            return false;
        digest = InspectDigestText(digestUrl, digestText, report_.problems);
        Checked(digestUrl, "digest text \"" + Visible(digestText, 40) + "\"", "digest-text", digestFetch).digest =
            digest;
        return true;
    }

    // The file's archive: fetched, unpacked and judged against the digest
    // text and, with `verifier`, the file's statement.
    void CheckArchive(const std::string& base, const CheckedProgram& file, bool changesInPlace,
                      const std::string& digest, StatementVerifier* verifier) {
        const std::string& name = file.name;
        const std::string archiveUrl = base + ArchiveName(name);
        // The client is judged for being the launcher too: a source folder
        // that held the launcher as the client publishes it so.
        ArchiveSink sink(verifier, name == kLauncherFileName || name == kClientFileName);
        DecodingSink decoding(sink);
        const FetchResult fetch = source_.Fetch(archiveUrl, decoding, RequestKind::kArchive);
        const std::size_t firstNew = report_.problems.size();
        bool plain = InspectFetch(fetch, Role::kArchive, changesInPlace, settings_.now, report_.problems);
        if (fetch.outcome != FetchResult::Outcome::kBody) return;
        plain = ReadableThrough(decoding, plain, report_.problems, firstNew);
        if (!plain) return;
        const bool whole = !fetch.lengthAnnounced || fetch.bodyBytes == fetch.announcedLength;
        if (!sink.gzip().Finish() && whole) {
            report_.problems.push_back({"archive-damaged", archiveUrl,
                                        "the archive does not unpack: " + sink.gzip().error() +
                                            " after " + Bytes(sink.gzip().packedBytes()) +
                                            "; the launcher ends with the \"invalid md5\" box",
                                        "publish the release again with kuvaro-publish; if the file on the server is "
                                        "sound, a proxy or cache altered or cut it: purge it there"});
            Checked(archiveUrl, "archive of " + Bytes(fetch.bodyBytes) + ", damaged", "archive", fetch);
            return;
        }
        const std::string unpacked = sink.DigestText();
        CheckedResource& archive = Checked(archiveUrl, "archive of " + Bytes(fetch.bodyBytes) + ", unpacks to " +
                                                           Bytes(sink.gzip().unpackedBytes()) + " with digest " +
                                                           unpacked,
                                           "archive", fetch);
        archive.unpackedBytes = static_cast<std::int64_t>(sink.gzip().unpackedBytes());
        archive.digest = unpacked;
        if (!whole) return;  // already reported as a length fault
        JudgeUnpacked(file, archiveUrl, sink, digest, unpacked);
        if (verifier) {
            const FileVerdict verdict = verifier->EndFile();
            if (verdict.otherBytes)
                report_.problems.push_back(OtherBytes(base, name, archiveUrl, verdict));
            else if (!verdict.reason.empty())
                report_.problems.push_back({"statement", base + StatementName(name), verdict.reason,
                                            "publish again with the release key (kuvaro-publish --sign-key)"});
            else
                ++verified_;
        }
    }

    // What the unpacked program is: a Windows program, the launcher where
    // the launcher belongs and not where the client does, of the published
    // digest.
    void JudgeUnpacked(const CheckedProgram& file, const std::string& archiveUrl, ArchiveSink& sink,
                       const std::string& digest, const std::string& unpacked) {
        const std::string& name = file.name;
        const std::string fault = tools::ProgramFileFault(sink.head(), sink.gzip().unpackedBytes());
        if (!fault.empty())
            report_.problems.push_back({"not-a-program", archiveUrl,
                                        "the archive unpacks to a " + name + " that " + fault +
                                            ": it is not a Windows program, so " + file.notProgram,
                                        "publish the built " + name + " with kuvaro-publish, which refuses such a "
                                        "file"});
        if (name == kLauncherFileName) {
            launcherUrl_ = archiveUrl;
            launcherDigest_ = unpacked;
            // Judged only of a sound archive of a program, whose other
            // faults would hide what it is.
            const std::string notLauncher =
                fault.empty() && (digest.empty() || unpacked == digest) ? sink.LauncherFault() : std::string();
            if (!notLauncher.empty())
                report_.problems.push_back(
                    {"not-the-launcher", archiveUrl,
                     "the archive unpacks to a program that is not " + std::string(tools::kLauncherOriginalFilename) +
                         " (it " + notLauncher + "): every launcher that updates itself replaces itself with it and "
                         "is no launcher from then on",
                     "publish the built kuvaro-launcher.exe with kuvaro-publish --launcher, which refuses any other "
                     "program, or withdraw it with --no-launcher"});
        }
        const bool clientIsLauncher = name == kClientFileName && fault.empty() &&
                                      (digest.empty() || unpacked == digest) && sink.LauncherFault().empty();
        if (clientIsLauncher)
            report_.problems.push_back(
                {"client-is-launcher", archiveUrl,
                 "the client published is the launcher: the archive unpacks to a " + name + " that is " +
                     tools::kLauncherOriginalFilename + " (by its version resource or its window class " +
                     tools::kLauncherMark + "), so every launcher installs it as the game, starts it, it ends, and "
                     "the game never starts",
                 "the folder given to kuvaro-publish as --source held the launcher as " + name +
                     ": put the built game client there as " + name + " and publish again"});
        if (name == kClientFileName && !clientIsLauncher && !launcherDigest_.empty() && unpacked == launcherDigest_)
            report_.problems.push_back(
                {"launcher-is-client", launcherUrl_,
                 "the launcher published is the game client, byte for byte: every launcher that updates itself "
                 "replaces itself with the game",
                 "publish the built kuvaro-launcher.exe with kuvaro-publish --launcher"});
        if (!digest.empty() && unpacked != digest)
            report_.problems.push_back(
                {"archive-digest", archiveUrl,
                 "the archive unpacks to digest " + unpacked + ", not the published " + digest +
                     ": every launcher downloads it and ends with the \"invalid md5\" box",
                 "publish archive and digest text together with kuvaro-publish; if they match on the server, a cache "
                 "serves one of them from another release: purge it and see the cache-lifetime advice"});
    }

    // A statement the key vouches for, beside an archive of other bytes:
    // the archive was swapped after signing (in the web root, or by
    // whatever serves it). Signing again what the web root holds would
    // vouch for the swapped program, so the fix starts from the built file.
    static Problem OtherBytes(const std::string& base, const std::string& name, const std::string& archiveUrl,
                              const FileVerdict& verdict) {
        const std::string statementUrl = base + StatementName(name);
        const bool launcher = name == kLauncherFileName;
        return {"statement-bytes", statementUrl,
                "the statement verifies with the key but is for other bytes (" + verdict.reason + "): it signs " +
                    Bytes(verdict.signedBytes) + " of SHA-256 " + verdict.signedSha256 + ", and the archive " +
                    Visible(archiveUrl, 200) + " unpacks to " + Bytes(verdict.unpackedBytes) + " of SHA-256 " +
                    verdict.unpackedSha256 + ", so the archive is not the " + name + " that was signed; launchers "
                    "built with that key refuse it and show the \"invalid signature\" box",
                "publish it again from the built file (" +
                    (launcher ? std::string("kuvaro-publish --launcher with the built ") + kLauncherFileName
                              : "kuvaro-publish --source with a folder holding the built " + name) +
                    "), never from what the web root holds; if the files in the web root match, a proxy or cache "
                    "serves another archive: purge it there"};
    }

    Source& source_;
    const CheckSettings& settings_;
    CheckReport report_;
    FetchResult infoFetch_;
    int verified_ = 0;            // statements that verified with the key
    std::string launcherUrl_;     // the launcher's archive, when one was checked
    std::string launcherDigest_;  // what it unpacks to
};

}  // namespace

// Builds a fresh Checker for each call, so no entries or problems carry over from an earlier
// check. A verifier named in the settings is shared between calls.
CheckReport RunCheck(Source& source, const CheckSettings& settings) { return Checker(source, settings).Run(); }

}  // namespace kuvaro::check
