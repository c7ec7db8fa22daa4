// Texts the player sees, byte for byte: the window's title and the texts
// and captions of every box the launcher shows (message_box.h shows them).
#pragma once

#include <string>

namespace kuvaro {

// The updater window's title, also the caption of most message boxes.
constexpr char kWindowTitle[] = "Kuvaro / UPDATING ...";

// "※このエラーが出る場合にはコンピュータの再起動が必要な場合があります" in Shift_JIS,
// the code page every fixed text of the boxes is kept in; the box converts
// it explicitly, so it reads right whatever the system code page. The last
// line of every box about a failure.
constexpr char kRestartAdvice[] =
    "\x81\xA6\x82\xB1\x82\xCC\x83\x47\x83\x89\x81\x5B\x82\xAA\x8F\x6F\x82\xE9\x8F\xEA\x8D\x87\x82\xC9"
    "\x82\xCD\x83\x52\x83\x93\x83\x73\x83\x85\x81\x5B\x83\x5E\x82\xCC\x8D\xC4\x8B\x4E\x93\xAE\x82\xAA"
    "\x95\x4B\x97\x76\x82\xC8\x8F\xEA\x8D\x87\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7";

// A program file that failed its check, or could not be installed for a
// reason the player cannot act on.
inline std::string InvalidMd5Text(const char* name) {
    return std::string(name) + " invalid md5\r\n\r\n" + kRestartAdvice;
}

// The same box for a file whose signed statement was refused.
inline std::string InvalidSignatureText(const char* name) {
    return std::string(name) + " invalid signature\r\n\r\n" + kRestartAdvice;
}

// The same box for a file that did not fit on the disk.
inline std::string DiskFullText(const char* name) {
    return std::string(name) + " does not fit on the disk\r\n\r\n" + kRestartAdvice;
}

// The same box for a target that another program still held after the wait.
inline std::string InUseText(const char* name) {
    return std::string(name) + " is in use by another program\r\n\r\n" + kRestartAdvice;
}

// A proxy that lastingly refuses the launcher: "the network's proxy NAME"
// followed by `what`.
inline std::string ProxyRefusedText(const std::string& proxy, const char* what) {
    return "the network's proxy " + proxy + what + "\r\n\r\n" + kRestartAdvice;
}
constexpr char kProxyAsksForSignIn[] = " asks for a sign-in";
constexpr char kProxyRefusesConnection[] = " refuses the connection";

// The client did not start; %d is the system's or the shell's error. The
// box has the system's own caption.
constexpr char kClientStartFailedFormat[] = "Run MainExe failed err=%d";

// No temporary file for an archive (TempFile::failure()); the process ends.
constexpr char kNoTempFolderText[] = "GetTempPath failed";
constexpr char kNoTempFileText[] = "GetTempFileName failed";

// Start-up failures that end the process.
constexpr char kNoAppDataFolderText[] = "CSIDL_LOCAL_APPDATA failed";
constexpr char kPathTooLongText[] = "MAX_PATH exceeded";
constexpr char kNoWindowText[] = "Create WC__UPDATE failed";
// The socket library did not start; the box has a caption of its own.
constexpr char kNoSocketsText[] = "WSAStartup(0x101) failed";
constexpr char kNoSocketsCaption[] = "use_wsock32";

}  // namespace kuvaro
