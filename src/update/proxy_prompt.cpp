/*
 * Asks the player for a proxy's user name and password in the system's dialog and hands them back
 * to the caller. The "host:port" text built from the hop is both what the message shows and the
 * name a remembered credential is stored under. Both system libraries are looked up first, so no
 * dialog appears when either cannot be had.
 */
#include "update/proxy_prompt.h"

#include "diag/trace.h"
#include "platform/credential_library.h"
#include "platform/credui_library.h"
#include "update/texts.h"

namespace kuvaro {
namespace {

// Host names, ports and the launcher's own title are ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

std::wstring SignInPromptText(const std::string& proxy) {
    return Wide("the network's proxy " + proxy + " asks for a sign-in");
}

bool SystemSignInPrompt::Ask(const Hop& proxy, std::wstring& user, std::wstring& password) {
    const CredUiFunctions* ui = CredUi();
    const CredentialFunctions* store = Credentials();
    if (!ui || !store) return false;
    const std::string where = proxy.proxyHost + ":" + std::to_string(proxy.proxyPort);
    // Not const, unlike its neighbours: CREDENTIALW takes a mutable pointer to it below.
    std::wstring target = Wide(where);
    const std::wstring message = SignInPromptText(where);
    const std::wstring caption = Wide(kWindowTitle);
    CREDUI_INFOW info = {};
    info.cbSize = sizeof info;
    info.hwndParent = window_;
    info.pszMessageText = message.c_str();
    info.pszCaptionText = caption.c_str();
    wchar_t typedUser[CREDUI_MAX_USERNAME_LENGTH + 1] = {};
    // One element more than the longest input, for the terminating null; zeroed, so no earlier
    // text is offered.
    wchar_t typedPassword[CREDUI_MAX_PASSWORD_LENGTH + 1] = {};
    BOOL remember = FALSE;
    // The launcher saves what was typed itself, as the generic credential
    // the saved ways read: the prompt's own saving would keep it as another
    // kind, under another name.
    const DWORD flags = CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_ALWAYS_SHOW_UI | CREDUI_FLAGS_DO_NOT_PERSIST |
                        CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX;
    const DWORD result = ui->promptForCredentials(&info, target.c_str(), nullptr, 0, typedUser,
                                                  CREDUI_MAX_USERNAME_LENGTH + 1, typedPassword,
                                                  CREDUI_MAX_PASSWORD_LENGTH + 1, &remember, flags);
    if (result != NO_ERROR) {
        ::SecureZeroMemory(typedPassword, sizeof typedPassword);
        if (result != ERROR_CANCELLED) Trace("proxy sign-in prompt error=%lu", static_cast<unsigned long>(result));
        return false;
    }
    // Assigned only after success: on a cancel or an error the caller's strings stay as they were.
    user = typedUser;
    password = typedPassword;
    if (remember) {
        CREDENTIALW credential = {};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = &target[0];
        credential.UserName = typedUser;
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(typedPassword);
        // Counted in bytes without the terminating null: 8 characters of 2 bytes give 16.
        credential.CredentialBlobSize = static_cast<DWORD>(password.size() * sizeof(wchar_t));
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        // A failed save loses only the remembering; the typed sign-in is still returned for this
        // run.
        if (!store->write(&credential, 0))
            Trace("proxy sign-in not saved: error=%lu", static_cast<unsigned long>(::GetLastError()));
    }
    ::SecureZeroMemory(typedPassword, sizeof typedPassword);
    return true;
}

}  // namespace kuvaro
