// TLS as a stream over the exchange's connected socket's stream, with
// Windows' own Schannel: the handshake, the server's certificate checked
// against the system's trust store for the host of the URL, then the request
// and the answer encrypted. Every wait is the stream below's, so the
// request's clock (its limits and the window's close) ends a handshake as it
// ends any other wait. Runs on the update worker thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http/byte_stream.h"
#include "http/tls_records.h"
#include "platform/unique_sspi.h"

namespace kuvaro {

// Results beside the security package's own (SEC_E_*) and the certificate
// checks' (CERT_E_*, TRUST_E_*), which come through unchanged:
// secur32.dll or crypt32.dll could not be loaded from the system folder.
inline const std::int32_t kTlsUnavailable = SEC_E_SECPKG_NOT_FOUND;
// The peer agreed on a protocol older than TLS 1.2.
inline const std::int32_t kTlsProtocolTooOld = SEC_E_UNSUPPORTED_FUNCTION;
// The peer sent bytes that are no TLS record, or a flight that does not fit.
inline const std::int32_t kTlsNotTls = SEC_E_ILLEGAL_MESSAGE;
// The peer closed the connection without TLS's closing alert: what came
// before may have been cut short by anyone on the way.
inline const std::int32_t kTlsCutShort = WSAECONNRESET;

class TlsChannel final : public ByteStream {
public:
    // Over `below`, a connected socket's stream with the exchange's limits,
    // which the channel owns: TLS ends before the stream below it closes.
    explicit TlsChannel(std::unique_ptr<ByteStream> below) : below_(std::move(below)) {}
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // Handshake for `host`, then the server's chain and name checked.
    // Returns 0, or the failure (traced), or the stream below's code when
    // its wait ended.
    std::int32_t Open(const std::string& host);

    // All of `data`, encrypted. A failed send is not reported (always 0): it
    // shows up as a failure when the answer is read, as with a plain socket.
    std::int32_t Send(const char* data, std::size_t size) override;

    // Receive's contract over the decrypted bytes: up to `size` of them, 0
    // once the peer has closed with TLS's closing alert, else kStreamFailed
    // with the failure in `error`.
    int Receive(char* buffer, int size, std::int32_t& error) override;
    // The same, leaving the bytes for the next Receive or Take.
    int Peek(char* buffer, int size, std::int32_t& error) override;
    // Drops `count` bytes that Peek has shown; always 0.
    std::int32_t Take(int count, std::int32_t& error) override;

private:
    std::int32_t Negotiate();
    // After a handshake: the protocol and the server's certificate for the
    // host checked, the stream sizes taken; 0 or the failure (traced).
    std::int32_t Confirm();
    std::int32_t Verify(const std::wstring& host);
    // Makes decrypted bytes ready: >0 ready, 0 closed, kStreamFailed.
    int Fill(std::int32_t* error);
    // One receive into the inbox; 0, or the failure (kTlsCutShort for a close).
    std::int32_t ReceiveMore();

    // First, so that it closes last.
    std::unique_ptr<ByteStream> below_;
    std::wstring host_;
    UniqueCredentials credentials_;
    UniqueSecurityContext context_;
    SecPkgContext_StreamSizes sizes_ = {};
    TlsInbox inbox_;
    std::string plain_;  // decrypted, not yet handed out from plainStart_ on
    std::size_t plainStart_ = 0;
    bool closed_ = false;
};

}  // namespace kuvaro
