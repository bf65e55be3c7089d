/*
 * Starts the reader child with its standard output on a pipe and turns the bytes that arrive into
 * frames, handing out one for each call of Next. The constructor spawns the child; Next looks for
 * a whole frame in FBuf and, finding none, checks for end, stop, silence and memory before it
 * reads more. A failure in Next closes the pipe and reaps the child before the exception leaves.
 * FBuf, FEof and FDone carry the state from one call to the next. WriteReaderFrame builds the same
 * frame layout that Next takes apart.
 */
#include "contacts/import/ReaderProcess.h"

#include "store/Lang.h"
#include "store/Log.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace qvnt {

namespace {

// Guards gLimits. The limits are copied out whole under it, and each TReaderProcess keeps its own
// copy, so a later change does not touch a run already started.
std::mutex gLimitsLock;
TReaderLimits gLimits;

// Low byte first whatever the machine's own order: 300 goes out as the bytes 2c 01 00 00.
void PutU32(QByteArray &to, quint32 v) {
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
    to.append(b, 4);
}

// The casts to quint8 come first because char may be signed, and a byte of 0x80 or more would
// otherwise spread its sign over the higher bytes.
quint32 GetU32(const char *p) {
    return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8 | quint32(quint8(p[2])) << 16 |
           quint32(quint8(p[3])) << 24;
}

QString ReaderProgram() {
    // Beside the running program, as the programs find each other.
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return QFileInfo(self).absolutePath() + QStringLiteral("/qvnt_reader");
}

QString CannotRead(const QString &why) { return Tr("ReaderProcess.SCannotRead", "The file cannot be read: %1").arg(why); }

QString MemoryText(qint64 bytes) {
    return Tr("ReaderProcess.SMemory",
              "reading it needs more than %1 MB of memory, so it is damaged or far too big for a contact list.")
        .arg(bytes >> 20);
}

} // namespace

TReaderLimits ReaderLimits() {
    std::lock_guard<std::mutex> lock(gLimitsLock);
    return gLimits;
}

void SetReaderLimitsForTest(const TReaderLimits &limits) {
    std::lock_guard<std::mutex> lock(gLimitsLock);
    gLimits = limits;
}

QString ReaderStoppedText() { return Tr("ImportEngine.SStopped", "The import was stopped."); }

QStringList TReaderFrame::Texts() const {
    QStringList out;
    out.reserve(Fields.size());
    for (const QByteArray &f : Fields) out << QString::fromUtf8(f);
    return out;
}

// The frame is put together before anything is written, since the payload length stands ahead of
// the fields. Fields "ab" and "" make a payload of 4 + 2 + 4 = 10 bytes and a frame of 15; a frame
// without fields is 5 bytes.
bool WriteReaderFrame(int fd, char kind, const QList<QByteArray> &fields) {
    QByteArray payload;
    for (const QByteArray &f : fields) {
        PutU32(payload, quint32(f.size()));
        payload += f;
    }
    QByteArray frame(1, kind);
    PutU32(frame, quint32(payload.size()));
    frame += payload;
    const char *p = frame.constData();
    qsizetype left = frame.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A pipe may take only part of the bytes, so the loop goes on from where the write
        // stopped.
        p += n;
        left -= n;
    }
    return true;
}

TReaderProcess::TReaderProcess(const QStringList &arguments, std::function<bool()> stop)
    : FStop(std::move(stop)), FLimits(ReaderLimits()) {
    int fds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; one holding the write
    // end would hide the end of the stream from Next.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw EReaderFailed(CannotRead(QString::fromLocal8Bit(std::strerror(errno))));
    const QString program = ReaderProgram();
    QList<QByteArray> args = {QFile::encodeName(program),
                              "--memory",
                              QByteArray::number(FLimits.MemoryBytes),
                              "--cpu",
                              QByteArray::number(FLimits.CpuSeconds),
                              "--lang",
                              QByteArray::number(CurrentUiLanguage())};
    for (const QString &a : arguments) args << a.toUtf8();
    // The pointers go into the byte arrays of args, so they are taken only once args is complete,
    // and args must stay unchanged until the spawn.
    std::vector<char *> argv;
    for (QByteArray &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made on descriptor 1 does not inherit close-on-exec, so it is the one pipe end the
    // child keeps.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // mdbtools talks on stderr, millions of lines for some damaged files.
    if (qEnvironmentVariableIsEmpty("QVNT_READER_STDERR"))
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The error comes back as the return value, not in errno.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // Done before rc is looked at, so both outcomes release the actions and the parent's write
    // end. With that end still open, read would never report the end of the stream.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw EReaderFailed(CannotRead(Tr("ReaderProcess.SNoReader",
                                          "the program that reads it (%1) cannot be started: %2. Reinstall Quorvant.")
                                           .arg(program, QString::fromLocal8Bit(std::strerror(rc)))));
    }
    FPid = pid;
    FFd = fds[0];
}

TReaderProcess::~TReaderProcess() { Kill(); }

// May be called again at no cost: each part is skipped once its member is -1. The wait after
// SIGKILL reaps the child, so no zombie stays behind.
void TReaderProcess::Kill() {
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (FPid > 0) {
        ::kill(FPid, SIGKILL);
        int status = 0;
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
    }
}

// Does not return, which is why Next can call it without leaving its loop by hand.
void TReaderProcess::Fail(const QString &why) {
    Kill();
    throw EReaderFailed(CannotRead(why));
}

// The second number in statm is the resident size in pages. When the file cannot be read the
// result is 0, which never counts as over the limit.
qint64 TReaderProcess::ResidentBytes() const {
    QFile f(QStringLiteral("/proc/%1/statm").arg(FPid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

bool TReaderProcess::ReadSome(int waitMs) {
    pollfd p{FFd, POLLIN, 0};
    const int r = ::poll(&p, 1, waitMs);
    if (r <= 0) return false;
    char buf[65536];
    const ssize_t n = ::read(FFd, buf, sizeof buf);
    if (n < 0) return errno == EINTR ? false : (FEof = true);
    if (n == 0) {
        FEof = true;
        return false;
    }
    FBuf.append(buf, n);
    return true;
}

QString TReaderProcess::EndedWhy() {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(FPid, &status, 0)) < 0 && errno == EINTR) {
    }
    // The child is reaped by now and its number may be given to another process, so the Kill that
    // follows must not signal it.
    FPid = -1;
    if (r > 0 && WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGXCPU)
            return Tr("ReaderProcess.SCpu", "reading it took more than %1 seconds of work, so it is damaged.")
                .arg(FLimits.CpuSeconds);
        return Tr("ReaderProcess.SCrashed", "the reader stopped on a fault in it (%1), so it is damaged.")
            .arg(QString::fromLocal8Bit(strsignal(sig)));
    }
    // Exit code 3 is how the child reports that it ran out of memory.
    if (r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 3) return MemoryText(FLimits.MemoryBytes);
    return Tr("ReaderProcess.SEnded", "the reader stopped on a fault in it (exit code %1), so it is damaged.")
        .arg(r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

bool TReaderProcess::Next(TReaderFrame &frame) {
    if (FDone) return false;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime cannot live under an address-space limit; the
    // child's resident memory is watched instead, with room for its shadow.
    const qint64 resident = FLimits.MemoryBytes + (qint64(768) << 20);
#else
    // Zero turns the resident memory check in the loop off.
    const qint64 resident = 0;
#endif
    QElapsedTimer silence;
    silence.start();
    for (;;) {
        if (FBuf.size() >= 5) {
            // The length is tested as soon as the 5 header bytes are there, so an oversized frame
            // is refused without buffering its payload.
            const qint64 length = GetU32(FBuf.constData() + 1);
            if (length > FLimits.FrameBytes)
                Fail(Tr("ReaderProcess.SOutput",
                        "the reader answered with more than it can hold, or out of order, so it is damaged."));
            if (FBuf.size() >= 5 + length) {
                frame.Kind = FBuf[0];
                frame.Fields.clear();
                const char *p = FBuf.constData() + 5, *end = p + length;
                while (p < end) {
                    if (end - p < 4) Fail(Tr("ReaderProcess.SOutput",
                                             "the reader answered with more than it can hold, or out of order, so it is damaged."));
                    // Each field length is held against what is left of the payload before it is
                    // used, so a wrong one cannot lead past the frame.
                    const quint32 n = GetU32(p);
                    p += 4;
                    if (quint64(end - p) < n) Fail(Tr("ReaderProcess.SOutput",
                                                       "the reader answered with more than it can hold, or out of order, so it is damaged."));
                    frame.Fields << QByteArray(p, qsizetype(n));
                    p += n;
                }
                FBuf.remove(0, qsizetype(5 + length));
                // Only a whole frame counts as a sign of life. The timer also starts afresh with
                // each call, so time the caller spends between calls is not held against the
                // child.
                silence.restart();
                if (frame.Kind == 'P') continue;
                if (frame.Kind == 'E') {
                    const QString text = frame.Text(0);
                    Kill();
                    FDone = true;
                    throw EReaderError(text);
                }
                if (frame.Kind == 'D') {
                    FDone = true;
                    Kill();
                    return false;
                }
                return true;
            }
        }
        // Looked at only when no whole frame is left in FBuf, so frames that came just before the
        // end are still delivered. An end without 'D' or 'E' is a failure.
        if (FEof) {
            const QString why = EndedWhy();
            Log(QStringLiteral("Import: the reader ended without an answer: ") + why);
            Fail(why);
        }
        if (FStop && FStop()) {
            Kill();
            FDone = true;
            throw EReaderFailed(ReaderStoppedText());
        }
        if (silence.elapsed() > FLimits.SilenceMs)
            Fail(Tr("ReaderProcess.SHangs", "the reader gave no sign of progress for %1 seconds, so it is damaged.")
                     .arg(FLimits.SilenceMs / 1000));
        if (resident > 0 && ResidentBytes() > resident) Fail(MemoryText(FLimits.MemoryBytes));
        // The short wait bounds how long a stop request or a passed limit goes unnoticed.
        ReadSome(100);
    }
}

} // namespace qvnt
