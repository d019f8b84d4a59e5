#include "platform/publisher_signature.hpp"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <softpub.h>
#include <wintrust.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/win32_files.hpp"

namespace tamsel::platform {

namespace {

using Kind = SignatureRefusal::Kind;

// Older SDK headers lack it: MD2 and MD4 hashes are refused anywhere in the signature.
#ifndef WTD_DISABLE_MD2_MD4
#define WTD_DISABLE_MD2_MD4 0x00002000
#endif

std::unexpected<SignatureRefusal> refused(Kind kind, std::optional<std::int64_t> code = {}) {
    return std::unexpected(SignatureRefusal{kind, code});
}

std::unexpected<SignatureRefusal> refused_with_last_error(Kind kind) {
    return refused(kind, static_cast<std::int64_t>(::GetLastError()));
}

// WinVerifyTrust's answer for the file; its verification state is released before returning.
LONG trust_of(const std::wstring& file) {
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof(file_info);
    file_info.pcwszFilePath = file.c_str();
    file_info.hFile = nullptr;
    file_info.pgKnownSubject = nullptr;

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | WTD_CACHE_ONLY_URL_RETRIEVAL |
                       WTD_DISABLE_MD2_MD4;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const auto window = static_cast<HWND>(INVALID_HANDLE_VALUE);
    const LONG result = ::WinVerifyTrust(window, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    (void)::WinVerifyTrust(window, &action, &data);
    return result;
}

struct StoreClose {
    void operator()(HCERTSTORE store) const noexcept { ::CertCloseStore(store, 0); }
};
struct MessageClose {
    void operator()(HCRYPTMSG message) const noexcept { ::CryptMsgClose(message); }
};
struct CertificateFree {
    void operator()(PCCERT_CONTEXT certificate) const noexcept {
        ::CertFreeCertificateContext(certificate);
    }
};

// A signer information record is no shorter than this; a shorter answer is not one.
constexpr DWORD min_signer_info_bytes = 136;

}  // namespace

std::expected<void, SignatureRefusal> verify_publisher_signature(const std::filesystem::path& file,
                                                                 std::string_view thumbprint) {
    const auto pinned = parse_certificate_thumbprint(thumbprint);
    if (!pinned) return refused(Kind::InvalidThumbprint);
    // The system would stop at the NUL and answer for another file.
    if (file.native().find(L'\0') != std::wstring::npos) return refused(Kind::Untrusted);
    // A runtime deep in a long game folder path is named in extended-length form.
    const auto name = windows::extended_path(file);
    if (!name) return refused(Kind::Untrusted, name.error().os_code);

    if (const LONG trust = trust_of(*name); trust != 0) {
        return refused(Kind::Untrusted, static_cast<std::int64_t>(trust));
    }

    HCERTSTORE raw_store = nullptr;
    HCRYPTMSG raw_message = nullptr;
    DWORD encoding = 0;
    DWORD content_type = 0;
    DWORD format_type = 0;
    if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, name->c_str(),
                            CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                            CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content_type,
                            &format_type, &raw_store, &raw_message, nullptr)) {
        return refused_with_last_error(Kind::UnreadableSigner);
    }
    const std::unique_ptr<void, StoreClose> store(raw_store);
    const std::unique_ptr<void, MessageClose> message(raw_message);

    DWORD signer_size = 0;
    if (!::CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &signer_size)) {
        return refused_with_last_error(Kind::UnreadableSigner);
    }
    if (signer_size < min_signer_info_bytes) return refused(Kind::UnreadableSigner);
    // Whole 8-byte units, so the record's pointers and numbers are aligned.
    std::vector<std::uint64_t> signer_buffer((signer_size + 7) / 8);
    if (!::CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, signer_buffer.data(),
                            &signer_size)) {
        return refused_with_last_error(Kind::UnreadableSigner);
    }
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(signer_buffer.data());

    CERT_INFO wanted{};
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    const std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate(
        ::CertFindCertificateInStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
    if (!certificate) return refused_with_last_error(Kind::UnreadableSigner);

    // Room for more than a SHA-256, so that an answer of another length is seen as one.
    std::array<BYTE, 64> hash{};
    DWORD hash_size = static_cast<DWORD>(hash.size());
    if (!::CertGetCertificateContextProperty(certificate.get(), CERT_SHA256_HASH_PROP_ID,
                                             hash.data(), &hash_size)) {
        return refused_with_last_error(Kind::UnreadableSigner);
    }
    if (hash_size != pinned->size() || !std::equal(pinned->begin(), pinned->end(), hash.begin())) {
        return refused(Kind::OtherSigner);
    }
    return {};
}

}  // namespace tamsel::platform
