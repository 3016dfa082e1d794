/*
 * Stores, reads and deletes short secrets as generic Windows credentials. Each call stands alone
 * and finds its entry by target name and type, with failures returned as a status plus the
 * system's error text.
 */
#include "platform/windows/credential_store.h"

#include "platform/windows/win_text.h"

#include <windows.h>

#include <wincred.h>

#include <vector>

namespace hv::win {
namespace {

// Written with each entry but not used to find it again.
constexpr wchar_t kUserName[] = L"Halvarn";

CredentialResult failed(const char *what, DWORD code) {
  return {CredentialResult::Status::Failed, std::string(what) + ": " + errorText(code)};
}

}  // namespace

CredentialResult CredentialStore::write(const std::string &key, const std::string &value) {
  // The limit itself still fits: 2560 bytes are stored, 2561 are refused before anything is
  // written.
  if (value.size() > kMaxValueBytes) {
    return {CredentialResult::Status::TooLong,
            "value of " + std::to_string(value.size()) +
                " bytes is longer than a Windows credential holds (" +
                std::to_string(kMaxValueBytes) + " bytes); nothing was stored"};
  }
  // The structure takes pointers to writable text, so these copies must live until CredWriteW
  // returns.
  std::wstring target = widen(key);
  std::wstring user = kUserName;
  std::vector<BYTE> blob(value.begin(), value.end());
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
  // Kept for this user on this machine, across sign-ins, not carried by a roaming profile.
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  const BOOL written = ::CredWriteW(&credential, 0);
  // Taken before the wipe and the message text, since a later call may replace the thread's last
  // error.
  const DWORD code = ::GetLastError();
  ::SecureZeroMemory(blob.data(), blob.size());
  if (!written) return failed("CredWriteW", code);
  return {};
}

CredentialResult CredentialStore::read(const std::string &key, std::string &value) {
  PCREDENTIALW credential = nullptr;
  if (!::CredReadW(widen(key).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_NOT_FOUND) return {CredentialResult::Status::NotFound, {}};
    return failed("CredReadW", code);
  }
  // Reached only after a successful read, so on NotFound or Failed the caller's string keeps its
  // old content. An entry stored empty gives an empty string and Ok.
  value.clear();
  if (credential->CredentialBlobSize > 0) {
    value.assign(reinterpret_cast<const char *>(credential->CredentialBlob),
                 credential->CredentialBlobSize);
    ::SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
  }
  ::CredFree(credential);
  return {};
}

CredentialResult CredentialStore::remove(const std::string &key) {
  if (!::CredDeleteW(widen(key).c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_NOT_FOUND) return {};
    return failed("CredDeleteW", code);
  }
  return {};
}

}  // namespace hv::win
