// Trusts a test certificate authority in the root store of the Wine prefix
// it runs in, or takes it out again; the machine's own store is never
// touched. Runs without a dialog, which Windows would show for "Root".
//
//   trust_root add FILE.der      exit 0 once the store holds the certificate
//   trust_root remove FILE.der   exit 0 once the store no longer holds it
#include <windows.h>
#include <wincrypt.h>
#include <shellapi.h>

#include <cstdio>
#include <vector>

namespace {

bool ReadWhole(const wchar_t* path, std::vector<BYTE>& bytes) {
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const DWORD size = ::GetFileSize(file, nullptr);
    bytes.resize(size);
    DWORD read = 0;
    const bool ok = size != INVALID_FILE_SIZE && ::ReadFile(file, bytes.data(), size, &read, nullptr) && read == size;
    ::CloseHandle(file);
    return ok;
}

bool Remove(const std::vector<BYTE>& der) {
    PCCERT_CONTEXT wanted =
        ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (!wanted) return false;
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    bool ok = store != nullptr;
    if (store) {
        // Each copy found is deleted, which also frees its context.
        while (PCCERT_CONTEXT found =
                   ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr)) {
            if (!::CertDeleteCertificateFromStore(found)) {
                ok = false;
                break;
            }
        }
        ::CertCloseStore(store, 0);
    }
    ::CertFreeCertificateContext(wanted);
    return ok;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments || count != 3) {
        std::fprintf(stderr, "usage: trust_root add|remove FILE.der\n");
        return 2;
    }
    std::vector<BYTE> der;
    if (!ReadWhole(arguments[2], der)) {
        std::fprintf(stderr, "trust_root: cannot read the certificate\n");
        return 1;
    }
    bool ok = false;
    if (::lstrcmpW(arguments[1], L"add") == 0)
        ok = ::CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(), static_cast<DWORD>(der.size())) != FALSE;
    else if (::lstrcmpW(arguments[1], L"remove") == 0)
        ok = Remove(der);
    if (!ok) std::fprintf(stderr, "trust_root: failed, error %lu\n", ::GetLastError());
    ::LocalFree(arguments);
    return ok ? 0 : 1;
}
