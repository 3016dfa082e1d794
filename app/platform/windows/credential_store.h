#pragma once

// Secrets in the Windows Credential Manager: one generic credential per key, its target name
// the key itself, readable only by the same Windows user.

#include <optional>
#include <string>

namespace hv::win {

struct CredentialResult {
  enum class Status { Ok, NotFound, TooLong, Failed };
  Status status = Status::Ok;
  std::string error;  // what went wrong, without the value; empty on success
  bool ok() const { return status == Status::Ok; }
};

class CredentialStore {
 public:
  // The most one credential holds (CRED_MAX_CREDENTIAL_BLOB_SIZE).
  static constexpr size_t kMaxValueBytes = 5 * 512;

  // Stores the UTF-8 value, replacing an earlier one. A longer value is refused whole.
  static CredentialResult write(const std::string &key, const std::string &value);
  // The value, or NotFound.
  static CredentialResult read(const std::string &key, std::string &value);
  // Removes the entry; one that does not exist is no failure.
  static CredentialResult remove(const std::string &key);
};

}  // namespace hv::win
