/*
 * Checks a file's Authenticode signature and reads its signer's name, two independent steps.
 * verifyFileTrustStatus() asks WinVerifyTrust for a verdict. signerDisplayName() only reads the
 * certificate embedded in the file and does not judge it, so a name says nothing about trust by
 * itself.
 */
#include "platform/signing.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <vector>

namespace vccbs::platform {

long verifyFileTrustStatus(const wstring& path) {
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window tells the call that there is no interactive user.
    LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    // The VERIFY call leaves state behind in data, and this second call with the same structure
    // frees it. Its result is ignored so that the verdict in status is what is returned.
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return status;
}

bool signerDisplayName(const wstring& path, wstring& name) {
    name.clear();
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    DWORD encoding = 0, contentType = 0, formatType = 0;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_ALL, 0, &encoding, &contentType, &formatType, &store,
                          &message, nullptr))
        return false;
    bool found = false;
    DWORD size = 0;
    // Index 0 is the first signer. The first call only gets the size of the variable-length
    // record.
    if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
        std::vector<unsigned char> buffer(size);
        if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
            auto* signer = reinterpret_cast<CMSG_SIGNER_INFO*>(buffer.data());
            CERT_INFO info = {};
            // Issuer and serial number together identify a certificate. Both point into buffer,
            // which must live until the search is done.
            info.Issuer = signer->Issuer;
            info.SerialNumber = signer->SerialNumber;
            // The store can hold the chain's other certificates too, so the signer's own is looked
            // up rather than taking the first.
            PCCERT_CONTEXT cert = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                             0, CERT_FIND_SUBJECT_CERT, &info, nullptr);
            if (cert) {
                DWORD length =
                    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
                // The length includes the null, so 1 means an empty name, which counts as not
                // found.
                if (length > 1) {
                    std::vector<wchar_t> text(length, L'\0');
                    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text.data(), length);
                    name.assign(text.data());
                    found = true;
                }
                CertFreeCertificateContext(cert);
            }
        }
    }
    // Reached whether or not a name was found, so the store and message are released on every path
    // after a successful query.
    if (store) CertCloseStore(store, 0);
    if (message) CryptMsgClose(message);
    return found;
}

}  // namespace vccbs::platform
