/*
 * Makes the certificates the TLS tests need by running the openssl program, once per process, in a
 * temporary folder. TestCerts creates a CA, has SignedLeaf issue certificates from it, adds
 * self-signed ones and hands out the paths. Each step runs through RunProgram, and a failed one
 * throws.
 */
#include "Certs.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace qvnt::test {

// Returns the exit code, or -1 if the pipe or the start fails or a signal ends the program. Normal
// and error output arrive mixed in output, which is left alone if the program never started.
int RunProgram(const QStringList &argv, QString *output) {
    std::vector<QByteArray> bytes;
    for (const QString &a : argv) bytes.push_back(a.toLocal8Bit());
    // These pointers lead into the buffers held by bytes, so bytes must live until the program is
    // started. The closing null marks the end of the list for posix_spawnp.
    std::vector<char *> args;
    for (QByteArray &b : bytes) args.push_back(b.data());
    args.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of other programs started at the same time, which could
    // otherwise hold the write end open. The copies made on 1 and 2 below don't inherit the flag,
    // so the child keeps those.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's own write end is closed by now; while it was open, read would never report the
    // end.
    QByteArray out;
    char buf[4096];
    ssize_t n;
    // Output is read to its end before waitpid. Waiting first could hang, since a child that fills
    // the pipe stops until someone reads.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(buf, n);
    ::close(fds[0]);
    // Checked only after the pipe is closed and freed. No child exists in this case, so there is
    // nothing to wait for.
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (output) *output = QString::fromLocal8Bit(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Hashes the first certificate in the file, which in a chain file is the leaf. The result is 64
// capital hex digits without colons, or empty if the file can't be opened or holds no certificate.
QString CertSha256(const QString &pemFile) {
    QFile f(pemFile);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray pem = f.readAll();
    const QByteArray begin("-----BEGIN CERTIFICATE-----");
    const qsizetype a = pem.indexOf(begin);
    const qsizetype b = pem.indexOf("-----END CERTIFICATE-----", a);
    if (a < 0 || b < 0) return {};
    // fromBase64 skips the line breaks inside the PEM text by default.
    const QByteArray der = QByteArray::fromBase64(pem.mid(a + begin.size(), b - a - begin.size()));
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex().toUpper());
}

namespace {

void Openssl(const QStringList &args) {
    QString out;
    if (RunProgram(QStringList{QStringLiteral("openssl")} + args, &out) != 0)
        throw std::runtime_error(("openssl " + args.join(' ') + " failed: " + out).toStdString());
}

void WriteFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        throw std::runtime_error(("cannot write " + path).toStdString());
}

QByteArray ReadFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(("cannot read " + path).toStdString());
    return f.readAll();
}

// -nodes leaves the key unencrypted, so openssl does not ask for a passphrase.
const QStringList kEcKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

// Needs ca.crt and ca.key in dir already. alt takes openssl's own form, such as
// "DNS:mail.other.test".
void SignedLeaf(const QString &dir, const QString &name, const QString &cn, const QString &alt) {
    const QString key = dir + "/" + name + ".key", csr = dir + "/" + name + ".csr", crt = dir + "/" + name + ".crt",
                  ext = dir + "/" + name + ".ext";
    Openssl(QStringList{"req", "-new"} + kEcKey + QStringList{"-keyout", key, "-out", csr, "-subj", "/CN=" + cn});
    WriteFile(ext, ("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
                    "subjectAltName=" + alt + "\n").toUtf8());
    Openssl({"x509", "-req", "-in", csr, "-CA", dir + "/ca.crt", "-CAkey", dir + "/ca.key", "-CAcreateserial",
             "-days", "30", "-out", crt, "-extfile", ext});
    // The leaf must come first, followed by its issuer, as a TLS server sends them.
    WriteFile(dir + "/" + name + "-chain.crt", ReadFile(crt) + ReadFile(dir + "/ca.crt"));
}

// Each call makes a new key, so self and self2 are different certificates although their names are
// the same.
void SelfSigned(const QString &dir, const QString &name) {
    Openssl(QStringList{"req", "-x509", "-new"} + kEcKey +
            QStringList{"-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".crt", "-days", "30",
                        "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost", "-addext",
                        "extendedKeyUsage=serverAuth"});
}

} // namespace

const TTestCerts &TestCerts() {
    static std::once_flag once;
    static std::unique_ptr<QTemporaryDir> dir;
    static TTestCerts certs;
    // If a step throws, call_once does not count as done and the next call tries again. The folder
    // is static, so the files last until the process ends.
    std::call_once(once, [] {
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/qvnt-certs-XXXXXX");
        if (!dir->isValid()) throw std::runtime_error("cannot make a temporary folder for certificates");
        const QString d = dir->path();
        Openssl(QStringList{"req", "-x509", "-new"} + kEcKey +
                QStringList{"-keyout", d + "/ca.key", "-out", d + "/ca.crt", "-days", "30", "-subj",
                            "/CN=Quorvant Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                            "keyUsage=critical,keyCertSign,cRLSign"});
        SignedLeaf(d, "leaf", "localhost", "IP:127.0.0.1,IP:::1,DNS:localhost");
        // Signed by the same CA as the leaf, so only the host name is wrong when a client connects
        // to localhost.
        SignedLeaf(d, "wrongname", "mail.other.test", "DNS:mail.other.test");
        SelfSigned(d, "self");
        SelfSigned(d, "self2");
        TTestCerts c;
        c.Dir = d;
        c.CaCert = d + "/ca.crt";
        c.LeafCert = d + "/leaf.crt";
        c.LeafKey = d + "/leaf.key";
        c.LeafChain = d + "/leaf-chain.crt";
        c.WrongNameCert = d + "/wrongname.crt";
        c.WrongNameKey = d + "/wrongname.key";
        c.WrongNameChain = d + "/wrongname-chain.crt";
        c.SelfSignedCert = d + "/self.crt";
        c.SelfSignedKey = d + "/self.key";
        c.OtherSelfSignedCert = d + "/self2.crt";
        c.OtherSelfSignedKey = d + "/self2.key";
        certs = c;
    });
    return certs;
}

} // namespace qvnt::test
