#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace hv::crypto {

std::string randomBytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("RAND_bytes failed");
  return out;
}

std::string randomAlnum(std::size_t length) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    for (unsigned char c : randomBytes(length)) {
      // Rejection sampling keeps the distribution uniform (62 * 4 = 248).
      if (c < 248 && out.size() < length) out.push_back(alphabet[c % 62]);
    }
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), md);
  return hex(std::string_view(reinterpret_cast<const char *>(md), sizeof md));
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char *>(data.data()), data.size(), md, &len))
    throw std::runtime_error("HMAC failed");
  return std::string(reinterpret_cast<const char *>(md), len);
}

std::string hmacSha256Hex(std::string_view key, std::string_view data) {
  return hex(hmacSha256(key, data));
}

std::string base64Url(std::string_view bytes) {
  static constexpr char table[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (bytes.size() - i == 1) {
    unsigned v = byte(i) << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
  }
  return out;
}

static std::string base64UrlDecode(std::string_view text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '-')
      v = 62;
    else if (c == '_')
      v = 63;
    else
      return {};
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

static std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
  std::string out(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char *>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char *>(out.data())) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return out;
}

std::string hashPassword(std::string_view password, int iterations) {
  const std::string salt = randomBytes(16);
  return "pbkdf2_sha256$" + std::to_string(iterations) + "$" + base64Url(salt) + "$" +
         base64Url(pbkdf2(password, salt, iterations));
}

bool verifyPassword(std::string_view password, std::string_view stored) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto pos = stored.find('$', start);
    parts.push_back(
        stored.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  if (parts.size() != 4 || parts[0] != "pbkdf2_sha256") return false;
  int iterations = 0;
  for (char c : parts[1]) {
    if (c < '0' || c > '9' || iterations > 100'000'000) return false;
    iterations = iterations * 10 + (c - '0');
  }
  if (iterations < 1) return false;
  const std::string salt = base64UrlDecode(parts[2]);
  const std::string expected = base64UrlDecode(parts[3]);
  if (salt.empty() || expected.size() != 32) return false;
  return constantTimeEquals(pbkdf2(password, salt, iterations), expected);
}

std::string jwtHs256(std::string_view claimsJson, std::string_view secret) {
  const std::string signingInput =
      base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64Url(claimsJson);
  return signingInput + "." + base64Url(hmacSha256(secret, signingInput));
}

std::optional<JwtParts> jwtHs256Verify(std::string_view token, std::string_view secret) {
  const auto dot1 = token.find('.');
  const auto dot2 = token.rfind('.');
  if (dot1 == std::string_view::npos || dot1 == dot2 || token.find('.', dot1 + 1) != dot2)
    return std::nullopt;
  // Compared as text: only the canonical encoding of the right signature passes.
  const std::string_view signingInput = token.substr(0, dot2);
  if (!constantTimeEquals(base64Url(hmacSha256(secret, signingInput)), token.substr(dot2 + 1)))
    return std::nullopt;
  JwtParts parts{base64UrlDecode(token.substr(0, dot1)),
                 base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1))};
  if (parts.headerJson.empty() || parts.claimsJson.empty()) return std::nullopt;
  return parts;
}

}  // namespace hv::crypto
