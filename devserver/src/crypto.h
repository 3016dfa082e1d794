#pragma once
// Small wrappers over OpenSSL for password hashing, tokens, signatures and JWTs.
#include <optional>
#include <string>
#include <string_view>

namespace hv::crypto {

std::string randomBytes(std::size_t count);
// Random text of the alphabet A-Z a-z 0-9 (invite codes, tokens).
std::string randomAlnum(std::size_t length);
std::string hex(std::string_view bytes);
std::string sha256Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
std::string hmacSha256Hex(std::string_view key, std::string_view data);
std::string base64Url(std::string_view bytes);
bool constantTimeEquals(std::string_view a, std::string_view b);

// "pbkdf2_sha256$<iterations>$<salt b64url>$<hash b64url>"
std::string hashPassword(std::string_view password, int iterations);
bool verifyPassword(std::string_view password, std::string_view stored);

// HS256 JSON Web Token over an already serialised claims object.
std::string jwtHs256(std::string_view claimsJson, std::string_view secret);

// The decoded header and claims of a JSON Web Token whose HS256 signature matches `secret`; none
// when it is malformed or signed otherwise. The caller still judges the header and the claims.
struct JwtParts {
  std::string headerJson, claimsJson;
};
std::optional<JwtParts> jwtHs256Verify(std::string_view token, std::string_view secret);

}  // namespace hv::crypto
