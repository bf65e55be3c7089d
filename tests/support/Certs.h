#pragma once
// Test certificates, made with the openssl command once per test process in
// a temporary folder that lives until the process ends. EC P-256 keys, so the
// whole set takes a fraction of a second.
//
// Servers that want the chain get the *Chain files (leaf, then the CA).
#include <QString>
#include <QStringList>

namespace qvnt::test {

struct TTestCerts {
    QString Dir;
    QString CaCert;      // "Quorvant Test CA", the authority tests add to the trust store
    // Signed by the CA, for IP:127.0.0.1, IP:::1 and DNS:localhost.
    QString LeafCert, LeafKey, LeafChain;
    // Signed by the CA, for "mail.other.test" only.
    QString WrongNameCert, WrongNameKey, WrongNameChain;
    // Self-signed, for 127.0.0.1 and localhost: trusted by nobody unless pinned.
    QString SelfSignedCert, SelfSignedKey;
    // A second self-signed one for the same names: "the server's certificate changed".
    QString OtherSelfSignedCert, OtherSelfSignedKey;
};

// The set of this process; made on first use. Throws std::runtime_error with
// openssl's own message when it cannot be made.
const TTestCerts &TestCerts();

// SHA-256 of the certificate (DER) in a PEM file, upper-case hexadecimal.
QString CertSha256(const QString &pemFile);

// Runs a program (looked up on PATH) with its arguments and waits for it.
// Returns the exit code, -1 when it could not start; its output goes to
// *output when given (stdout and stderr together).
int RunProgram(const QStringList &argv, QString *output = nullptr);

} // namespace qvnt::test
