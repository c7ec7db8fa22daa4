#include "update/resume_point.h"

#include "integrity/md5.h"

namespace kuvaro {
namespace {

constexpr std::size_t kMagicBytes = sizeof kResumePointMagic - 1;
// Generous for a file name, a digest text and an ETag or HTTP date.
constexpr std::size_t kMaxNameBytes = 260;
constexpr std::size_t kMaxDigestBytes = 64;
constexpr std::size_t kMaxValidatorBytes = 1024;
constexpr std::size_t kMaxStatementBytes = 64;
constexpr std::size_t kMaxWindowBytes = 32 * 1024;

void PutNumber(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool FitsOnALine(const std::string& text) {
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// Reads the form back, every length checked against what is left.
class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    bool Number(std::uint64_t& value, int bytes) {
        if (bytes_.size() - at_ < static_cast<std::size_t>(bytes)) return false;
        value = 0;
        for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[at_++])) << (8 * i);
        return true;
    }
    bool Text(std::string& text, std::size_t limit) {
        std::uint64_t length = 0;
        if (!Number(length, 2) || length > limit || bytes_.size() - at_ < length) return false;
        text = bytes_.substr(at_, static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return true;
    }
    std::size_t at() const { return at_; }
    void Skip(std::size_t bytes) { at_ += bytes; }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

bool TextFits(const std::string& text, std::size_t limit) { return text.size() <= limit && FitsOnALine(text); }

void AppendChecksum(std::string& out) {
    unsigned char digest[kMd5DigestBytes];
    Md5Context md5;
    Md5Init(md5);
    Md5Update(md5, reinterpret_cast<const unsigned char*>(out.data()), out.size());
    Md5Final(digest, md5);
    out.append(reinterpret_cast<const char*>(digest), kMd5DigestBytes);
}

// The bytes before the checksum when `bytes` start with `magic` and `form`
// and end with their own checksum; false otherwise.
bool Checked(const std::string& bytes, const char* magic, unsigned char form, std::size_t limit, std::string& body) {
    const std::size_t magicBytes = std::char_traits<char>::length(magic);
    if (bytes.size() > limit || bytes.size() < magicBytes + 1 + kMd5DigestBytes) return false;
    if (bytes.compare(0, magicBytes, magic) != 0 || static_cast<unsigned char>(bytes[magicBytes]) != form) return false;
    const std::size_t checked = bytes.size() - kMd5DigestBytes;
    body = bytes.substr(0, checked);
    AppendChecksum(body);
    if (body != bytes) return false;
    body.resize(checked);
    return true;
}

bool UnpackFits(const UnpackPoint& point) {
    const GzipPoint& gzip = point.gzip;
    return !point.name.empty() && !point.validator.empty() && TextFits(point.name, kMaxNameBytes) &&
           TextFits(point.digestText, kMaxDigestBytes) && TextFits(point.validator, kMaxValidatorBytes) &&
           TextFits(point.statement, kMaxStatementBytes) && gzip.offset != 0 && gzip.bits >= 0 && gzip.bits <= 7 &&
           gzip.value >= 0 && gzip.value < (1 << gzip.bits) && gzip.window.size() <= kMaxWindowBytes &&
           gzip.window.size() <= gzip.memberOut && gzip.memberOut <= gzip.unpacked;
}

}  // namespace

std::string EncodeResumePoint(const ResumePoint& point) {
    if (point.name.empty() || point.validator.empty() || !TextFits(point.name, kMaxNameBytes) ||
        !TextFits(point.digestText, kMaxDigestBytes) || !TextFits(point.validator, kMaxValidatorBytes))
        return std::string();
    std::string out(kResumePointMagic, kMagicBytes);
    out += static_cast<char>(kResumePointForm);
    for (const std::string* text : {&point.name, &point.digestText, &point.validator}) {
        PutNumber(out, text->size(), 2);
        out += *text;
    }
    PutNumber(out, point.taken, 8);
    PutNumber(out, point.length, 8);
    PutNumber(out, point.archive, 4);
    AppendChecksum(out);
    return out;
}

bool DecodeResumePoint(const std::string& bytes, ResumePoint& point) {
    std::string body;
    if (!Checked(bytes, kResumePointMagic, kResumePointForm, kMaxResumePointBytes, body)) return false;
    Reader reader(body);
    reader.Skip(kMagicBytes + 1);
    ResumePoint read;
    std::uint64_t archive = 0;
    if (!reader.Text(read.name, kMaxNameBytes) || !reader.Text(read.digestText, kMaxDigestBytes) ||
        !reader.Text(read.validator, kMaxValidatorBytes) || !reader.Number(read.taken, 8) || !reader.Number(read.length, 8) ||
        !reader.Number(archive, 4))
        return false;
    // Exactly the form: nothing after the fields, and fields the encoder
    // would have made.
    if (reader.at() != body.size() || read.name.empty() || read.validator.empty() || !FitsOnALine(read.name) ||
        !FitsOnALine(read.digestText) || !FitsOnALine(read.validator))
        return false;
    read.archive = static_cast<std::uint32_t>(archive);
    point = read;
    return true;
}

std::string EncodeUnpackPoint(const UnpackPoint& point) {
    if (!UnpackFits(point)) return std::string();
    std::string out(kUnpackPointMagic, sizeof kUnpackPointMagic - 1);
    out += static_cast<char>(kUnpackPointForm);
    for (const std::string* text :
         {&point.name, &point.digestText, &point.validator, &point.statement, &point.gzip.window}) {
        PutNumber(out, text->size(), 2);
        out += *text;
    }
    const GzipPoint& gzip = point.gzip;
    PutNumber(out, gzip.offset, 8);
    PutNumber(out, static_cast<std::uint64_t>(gzip.bits), 1);
    PutNumber(out, static_cast<std::uint64_t>(gzip.value), 1);
    PutNumber(out, gzip.crc, 4);
    PutNumber(out, gzip.memberOut, 8);
    PutNumber(out, gzip.unpacked, 8);
    PutNumber(out, point.length, 8);
    PutNumber(out, point.output, 4);
    AppendChecksum(out);
    return out;
}

bool DecodeUnpackPoint(const std::string& bytes, UnpackPoint& point) {
    std::string body;
    if (!Checked(bytes, kUnpackPointMagic, kUnpackPointForm, kMaxUnpackPointBytes, body)) return false;
    Reader reader(body);
    reader.Skip(sizeof kUnpackPointMagic);
    UnpackPoint read;
    GzipPoint& gzip = read.gzip;
    std::uint64_t bits = 0, value = 0, crc = 0, output = 0;
    if (!reader.Text(read.name, kMaxNameBytes) || !reader.Text(read.digestText, kMaxDigestBytes) ||
        !reader.Text(read.validator, kMaxValidatorBytes) || !reader.Text(read.statement, kMaxStatementBytes) ||
        !reader.Text(gzip.window, kMaxWindowBytes) || !reader.Number(gzip.offset, 8) || !reader.Number(bits, 1) ||
        !reader.Number(value, 1) || !reader.Number(crc, 4) || !reader.Number(gzip.memberOut, 8) ||
        !reader.Number(gzip.unpacked, 8) || !reader.Number(read.length, 8) || !reader.Number(output, 4))
        return false;
    gzip.bits = static_cast<int>(bits);
    gzip.value = static_cast<int>(value);
    gzip.crc = static_cast<std::uint32_t>(crc);
    read.output = static_cast<std::uint32_t>(output);
    if (reader.at() != body.size() || !UnpackFits(read)) return false;
    point = read;
    return true;
}

std::uint32_t ResumePointNumber(const std::string& name) {
    std::uint32_t hash = kPointNumberBasis;
    for (char c : kPointNumberPrefix + name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= kPointNumberPrime;
    }
    return hash;
}

}  // namespace kuvaro
