"""The details JSON ("info") that the server sends with each certificate.

An object {"Cert": {...}, "Info": {...}}: "Cert" names the certificate
resource, "Info" spells out the X.509 fields of the leaf certificate, one
member per field, in a fixed order. Binary fields are standard base64, big
integers plain JSON numbers, times RFC 3339 in UTC with a "Z", and fields
that the certificate does not use are null, false or -1.
"""
import base64
import json

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID, SignatureAlgorithmOID

CA_BASE = "https://ca.devserver.invalid"

SIGNATURE_ALGORITHMS = {
    SignatureAlgorithmOID.RSA_WITH_SHA256: 4,
    SignatureAlgorithmOID.RSA_WITH_SHA384: 5,
    SignatureAlgorithmOID.RSA_WITH_SHA512: 6,
    SignatureAlgorithmOID.ECDSA_WITH_SHA256: 10,
    SignatureAlgorithmOID.ECDSA_WITH_SHA384: 11,
    SignatureAlgorithmOID.ECDSA_WITH_SHA512: 12,
}
EXT_KEY_USAGES = {
    ExtendedKeyUsageOID.SERVER_AUTH: 1,
    ExtendedKeyUsageOID.CLIENT_AUTH: 2,
    ExtendedKeyUsageOID.CODE_SIGNING: 3,
    ExtendedKeyUsageOID.EMAIL_PROTECTION: 4,
    ExtendedKeyUsageOID.TIME_STAMPING: 8,
    ExtendedKeyUsageOID.OCSP_SIGNING: 9,
}
# Name attributes that get a member of their own, besides the "Names" list.
NAME_LISTS = [
    ("Country", NameOID.COUNTRY_NAME),
    ("Organization", NameOID.ORGANIZATION_NAME),
    ("OrganizationalUnit", NameOID.ORGANIZATIONAL_UNIT_NAME),
    ("Locality", NameOID.LOCALITY_NAME),
    ("Province", NameOID.STATE_OR_PROVINCE_NAME),
    ("StreetAddress", NameOID.STREET_ADDRESS),
    ("PostalCode", NameOID.POSTAL_CODE),
]


def b64(data):
    return base64.b64encode(data).decode("ascii")


def rfc3339(t):
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def oid_list(oid):
    return [int(p) for p in oid.dotted_string.split(".")]


def _name(n):
    out = {}
    for member, oid in NAME_LISTS:
        vals = [a.value for a in n.get_attributes_for_oid(oid)]
        out[member] = vals or None
    serial = n.get_attributes_for_oid(NameOID.SERIAL_NUMBER)
    common = n.get_attributes_for_oid(NameOID.COMMON_NAME)
    out["SerialNumber"] = serial[0].value if serial else ""
    out["CommonName"] = common[0].value if common else ""
    out["Names"] = [{"Type": oid_list(a.oid), "Value": a.value} for a in n] or None
    out["ExtraNames"] = None
    return out


def _public_key(key):
    if isinstance(key, rsa.RSAPublicKey):
        nums = key.public_numbers()
        return 1, {"N": nums.n, "E": nums.e}
    if isinstance(key, ec.EllipticCurvePublicKey):
        nums = key.public_numbers()
        return 3, {"Curve": {}, "X": nums.x, "Y": nums.y}
    return 0, None


def _ext(cert, cls):
    try:
        return cert.extensions.get_extension_for_class(cls).value
    except x509.ExtensionNotFound:
        return None


def _key_usage_bits(ku):
    if ku is None:
        return 0
    flags = [ku.digital_signature, ku.content_commitment, ku.key_encipherment,
             ku.data_encipherment, ku.key_agreement, ku.key_cert_sign, ku.crl_sign,
             ku.key_agreement and ku.encipher_only,
             ku.key_agreement and ku.decipher_only]
    return sum(1 << i for i, f in enumerate(flags) if f)


def _aia(cert, method):
    aia = _ext(cert, x509.AuthorityInformationAccess)
    urls = [d.access_location.value for d in aia or [] if d.access_method == method]
    return urls or None


def info_fields(cert):
    """The "Info" object of a certificate, members in their fixed order."""
    alg, pub = _public_key(cert.public_key())
    spki = cert.public_key().public_bytes(serialization.Encoding.DER,
                                          serialization.PublicFormat.SubjectPublicKeyInfo)
    bc = _ext(cert, x509.BasicConstraints)
    eku = _ext(cert, x509.ExtendedKeyUsage) or []
    ski = _ext(cert, x509.SubjectKeyIdentifier)
    aki = _ext(cert, x509.AuthorityKeyIdentifier)
    san = _ext(cert, x509.SubjectAlternativeName)
    dns = san.get_values_for_type(x509.DNSName) if san else []
    ips = [str(ip) for ip in san.get_values_for_type(x509.IPAddress)] if san else []
    emails = san.get_values_for_type(x509.RFC822Name) if san else []
    uris = san.get_values_for_type(x509.UniformResourceIdentifier) if san else []
    return {
        "Raw": b64(cert.public_bytes(serialization.Encoding.DER)),
        "RawTBSCertificate": b64(cert.tbs_certificate_bytes),
        "RawSubjectPublicKeyInfo": b64(spki),
        "RawSubject": b64(cert.subject.public_bytes()),
        "RawIssuer": b64(cert.issuer.public_bytes()),
        "Signature": b64(cert.signature),
        "SignatureAlgorithm": SIGNATURE_ALGORITHMS.get(cert.signature_algorithm_oid, 0),
        "PublicKeyAlgorithm": alg,
        "PublicKey": pub,
        "Version": cert.version.value + 1,
        "SerialNumber": cert.serial_number,
        "Issuer": _name(cert.issuer),
        "Subject": _name(cert.subject),
        "NotBefore": rfc3339(cert.not_valid_before),
        "NotAfter": rfc3339(cert.not_valid_after),
        "KeyUsage": _key_usage_bits(_ext(cert, x509.KeyUsage)),
        "Extensions": [{"Id": oid_list(e.oid), "Critical": e.critical,
                        "Value": b64(e.value.public_bytes())} for e in cert.extensions],
        "ExtraExtensions": None,
        "UnhandledCriticalExtensions": None,
        "ExtKeyUsage": [EXT_KEY_USAGES[u] for u in eku if u in EXT_KEY_USAGES] or None,
        "UnknownExtKeyUsage": [oid_list(u) for u in eku if u not in EXT_KEY_USAGES] or None,
        "BasicConstraintsValid": bc is not None,
        "IsCA": bool(bc and bc.ca),
        "MaxPathLen": bc.path_length if bc and bc.path_length is not None else -1,
        "MaxPathLenZero": bool(bc and bc.path_length == 0),
        "SubjectKeyId": b64(ski.digest) if ski else None,
        "AuthorityKeyId": b64(aki.key_identifier) if aki and aki.key_identifier else None,
        "OCSPServer": _aia(cert, x509.AuthorityInformationAccessOID.OCSP),
        "IssuingCertificateURL": _aia(cert, x509.AuthorityInformationAccessOID.CA_ISSUERS),
        "DNSNames": dns or None,
        "EmailAddresses": emails or None,
        "IPAddresses": ips or None,
        "URIs": uris or None,
        "PermittedDNSDomainsCritical": False,
        "PermittedDNSDomains": None,
        "ExcludedDNSDomains": None,
        "PermittedIPRanges": None,
        "ExcludedIPRanges": None,
        "PermittedEmailAddresses": None,
        "ExcludedEmailAddresses": None,
        "PermittedURIDomains": None,
        "ExcludedURIDomains": None,
        "CRLDistributionPoints": None,
        "PolicyIdentifiers": None,
        "Policies": None,
    }


def details(name, cert, info_patch=None):
    """The details JSON text for `name`'s certificate.

    info_patch: members assigned in "Info" afterwards (a test hook for odd
    NotAfter forms and the like); a new member goes to the end."""
    info = info_fields(cert)
    info.update(info_patch or {})
    serial = format(cert.serial_number, "x")
    doc = {"Cert": {"domain": name,
                    "certUrl": f"{CA_BASE}/cert/{serial}",
                    "certStableUrl": f"{CA_BASE}/cert/stable/{serial}"},
           "Info": info}
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":"))
