/*
 * The constructor writes the scenario as JSON into a temporary folder, spawns the Python script
 * with pipes on its standard input and output, and waits for the port it prints. A start that
 * fails leaves the port at 0, so a test asks Ok() before it uses Port() or Base(). From then on
 * the two sides share only a record file in that folder, which Requests() reads afresh on each
 * call and Last() goes through. The destructor closes the input pipe, gives the process about a
 * second to end and then kills it.
 */
#pragma once
// Starts tests/support/servers/fake_providers.py for one test and reads back
// what it received. The server lives as long as this object: its standard
// input is a pipe from here, and it stops when the pipe closes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Handed to posix_spawn, so the script runs with the test's own environment.
extern char **environ;

namespace qvnt::test {

using Json = nlohmann::ordered_json;

class TFakeProviders {
public:
    // tlsCert/tlsKey: PEM files; when given the server speaks HTTPS.
    explicit TFakeProviders(const Json &scenario, const QString &tlsCert = {}, const QString &tlsKey = {}) {
        if (!FDir.isValid())
            return;
        const QString scenarioFile = FDir.filePath("scenario.json");
        FRecordFile = FDir.filePath("requests.jsonl");
        QFile f(scenarioFile);
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write(QByteArray::fromStdString(scenario.dump()));
        // Closing flushes QFile's buffer, so the script finds the whole scenario when it opens the
        // file.
        f.close();

        // Beside this header; QVNT_SOURCE_DIR wins when ctest sets it.
        QString script = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + "/fake_providers.py";
        const QString source = QProcessEnvironment::systemEnvironment().value("QVNT_SOURCE_DIR");
        if (!source.isEmpty())
            script = source + "/tests/support/servers/fake_providers.py";
        std::vector<std::string> args = {"/usr/bin/python3", script.toStdString(), scenarioFile.toStdString(),
                                         FRecordFile.toStdString()};
        if (!tlsCert.isEmpty())
            args.insert(args.end(), {"--tls", tlsCert.toStdString(), tlsKey.toStdString()});
        // The pointers lead into the strings of args, so this is built only after the last insert
        // there and args must outlive the spawn. The closing null ends the list, as posix_spawn
        // requires.
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        // O_CLOEXEC keeps the parent's ends out of the child. If the child inherited in[1], it
        // would hold its own input open and never see it close. The copies that dup2 makes on 0
        // and 1 lack the flag and survive the exec.
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        const int rc = posix_spawn(&FPid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // The child's ends are closed here, so read() reports the end of output once the script is
        // gone.
        close(in[0]);
        close(out[1]);
        // Stored before rc is looked at, so the destructor closes both ends after a failed spawn
        // too.
        FStdin = in[1];
        FStdout = out[0];
        if (rc != 0) {
            FPid = -1;
            return;
        }
        // The first line is "PORT <n>"; python starts in well under a second.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            // Polling in slices of 200 ms lets the loop look at the deadline even when the script
            // prints nothing.
            pollfd p{FStdout, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buf[256];
            const ssize_t n = read(FStdout, buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, size_t(n));
        }
        // "PORT 40123\n" gives "40123\n" after the first five characters, and stoi stops at the
        // newline. Other output leaves FPort at 0.
        if (line.rfind("PORT ", 0) == 0)
            FPort = std::stoi(line.substr(5));
    }

    ~TFakeProviders() {
        if (FStdin >= 0)
            close(FStdin);
        if (FPid > 0) {
            // 50 tries 20 ms apart make about one second. The waitpid that succeeds also reaps the
            // child, and FPid = -1 then skips the kill below.
            for (int i = 0; i < 50; ++i) {
                if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
                    FPid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (FPid > 0) {
                kill(FPid, SIGKILL);
                // This wait may block, since SIGKILL ends the process, and it leaves no zombie.
                // FDir is removed after this body, when the process is gone.
                waitpid(FPid, nullptr, 0);
            }
        }
        if (FStdout >= 0)
            close(FStdout);
    }

    // A copy would close the same descriptors and wait for the same process a second time.
    TFakeProviders(const TFakeProviders &) = delete;
    TFakeProviders &operator=(const TFakeProviders &) = delete;

    bool Ok() const { return FPort > 0; }
    int Port() const { return FPort; }
    // "http://127.0.0.1:<port>" and, with a region, "/us" or "/eu" after it.
    QString Base(const QString &region = {}) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(FTls ? "https" : "http", QString::number(FPort), region.isEmpty() ? QString() : "/" + region);
    }
    // Changes only the scheme that Base() writes. The constructor does not set it from tlsCert, so
    // a test with a certificate calls SetTls(true) itself.
    void SetTls(bool tls) { FTls = tls; }

    // Every request received so far, oldest first.
    std::vector<Json> Requests() const {
        std::vector<Json> out;
        // A file that cannot be opened, as before the script has created it, counts as no
        // requests.
        QFile f(FRecordFile);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                out.push_back(Json::parse(line.toStdString()));
        return out;
    }
    // Gives a null Json when nothing has been recorded.
    Json Last() const {
        auto all = Requests();
        return all.empty() ? Json() : all.back();
    }

    // The first value of a recorded request's header (case ignored); "" when absent.
    static std::string Header(const Json &request, const std::string &name) {
        // The request needs a "headers" member holding [name, value] pairs. Sizes are compared
        // first because std::equal reads as many characters of name as n has.
        for (const auto &h : request["headers"]) {
            const std::string n = h[0];
            if (n.size() == name.size() &&
                std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return tolower(a) == tolower(b); }))
                return h[1];
        }
        return {};
    }

    QString Folder() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
    QString FRecordFile;
    pid_t FPid = -1;
    int FStdin = -1;
    int FStdout = -1;
    int FPort = 0;
    bool FTls = false;
};

} // namespace qvnt::test
