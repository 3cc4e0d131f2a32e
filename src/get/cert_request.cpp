/*
 * Fetches one entry's payload from the configured server. A fresh token pair is made from the
 * configured public key for each request, then the reply is decoded, checked for all three members
 * and run through the certificate check at the current wall time. Each way of failing maps to its
 * own CertFailure value, so the caller can tell one entry's failure from a key or encryption
 * problem shared by all entries.
 */
#include "get/cert_request.h"

#include "base/encoding.h"
#include "crypto/cert_check.h"
#include "http.h"
#include "json/json_record.h"
#include "platform/platform.h"
#include "token.h"
#include "variable.h"

std::string certRequestUrl(const std::string& server, const std::string& name,
                           const std::string& encryptToken) {
  return server + "/api/v1/cert?name=" + percentEncodeQuery(name) + "&token=" + encryptToken;
}

CertFailure doGetCert(const std::string& name, CheckedBase* checked, DomainData* out, Err* err) {
  TokenPair t;
  if ((*err = GenToken(clientConfig.RsaPublicKey, &t))) return CertFailure::NoToken;
  HttpGetResult r = httpGet(certRequestUrl(clientConfig.Server, name, t.encryptToken), t.token, checked);
  if ((*err = r.decryptErr)) return CertFailure::Undecryptable;
  if (r.err) {
    *err = Err::of(hideEncryptedToken(r.err.text, t.encryptToken));
    return CertFailure::Failed;
  }
  DomainData data;
  // The payload sits in the reply's buffer, with room past it: read in place.
  if ((*err = decodeDomainData(r.text, &data, r.text.capacity()))) return CertFailure::Failed;
  const std::pair<const char*, const std::string*> members[] = {
      {"fullchain", &data.Fullchain}, {"key", &data.Key}, {"info", &data.Info}};
  for (const auto& [member, value] : members) {
    if (value->empty()) {
      *err = Err::of(std::string("certificate payload has no \"") + member + "\"");
      return CertFailure::Failed;
    }
  }
  WallTime now = wallNow();
  if ((*err = checkCertPayload(data.Fullchain, data.Key, Instant{now.sec, now.nsec}))) return CertFailure::Failed;
  *out = std::move(data);
  return CertFailure::None;
}
