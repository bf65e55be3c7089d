#pragma once
// Starts tests/support/servers/fake_tracking.py (the unsubscribe and tracking
// web service) for one test and reads back what it received. The server
// lives as long as this object: its standard input is a pipe from here and
// it stops when the pipe closes (or after its lifetime, 120 s by default).
//
//     qvnt::test::TFakeTracking svc({{"secrets", {secret}}});
//     ASSERT_TRUE(svc.Ok());
//     settings.UnsubServiceURL = svc.UnsubBase();   // http://127.0.0.1:<port>/u/
//     settings.TrackServiceURL = svc.TrackBase();   // http://127.0.0.1:<port>/t/
//     svc.AddRows("t", {{{"id", 7}, {"kind", "click"}, {"token", tok}, {"n", 2}}});
//
// The scenario members and the link-key derivation are described at the top
// of fake_tracking.py; its link key is the sender's TrackLinkKey (label "linkkey1").
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QTcpSocket>

#include <vector>

namespace qvnt::test {

class TFakeTracking {
public:
    using Json = nlohmann::ordered_json;

    explicit TFakeTracking(const Json &scenario = Json::object()) {
        if (!FDir.isValid()) return;
        const QString scenarioFile = FDir.filePath("scenario.json");
        FRecordFile = FDir.filePath("requests.jsonl");
        QFile f(scenarioFile);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(QByteArray::fromStdString(scenario.dump()));
        f.close();

        QString script = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + "/fake_tracking.py";
        const QString source = QProcessEnvironment::systemEnvironment().value("QVNT_SOURCE_DIR");
        if (!source.isEmpty()) script = source + "/tests/support/servers/fake_tracking.py";
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess.start("/usr/bin/python3", {script, scenarioFile, FRecordFile});
        if (!FProcess.waitForStarted(10000)) return;
        // The first line is "PORT <n>".
        while (!FProcess.canReadLine() && FProcess.waitForReadyRead(15000)) {
        }
        const QByteArray line = FProcess.readLine().trimmed();
        if (line.startsWith("PORT ")) FPort = line.mid(5).toInt();
    }

    ~TFakeTracking() {
        if (FProcess.state() == QProcess::NotRunning) return;
        FProcess.closeWriteChannel();
        if (!FProcess.waitForFinished(2000)) {
            FProcess.kill();
            FProcess.waitForFinished(2000);
        }
    }

    TFakeTracking(const TFakeTracking &) = delete;
    TFakeTracking &operator=(const TFakeTracking &) = delete;

    bool Ok() const { return FPort > 0; }
    int Port() const { return FPort; }
    QString Root() const { return QStringLiteral("http://127.0.0.1:%1/").arg(FPort); }
    QString UnsubBase() const { return Root() + "u/"; }
    QString TrackBase() const { return Root() + "t/"; }

    // Adds scripted collection rows for service "u" or "t" while it runs.
    bool AddRows(const std::string &service, const Json &rows) const {
        const QByteArray body = QByteArray::fromStdString(Json{{"service", service}, {"rows", rows}}.dump());
        return RawRequest("POST", "/_control/rows", body, "application/json").startsWith("HTTP/1.1 204");
    }

    // One request on a fresh connection; the whole answer (status line,
    // headers, body) as received. For tests that act as the recipient's
    // browser or mail program.
    QByteArray RawRequest(const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
                          const QByteArray &contentType = "application/x-www-form-urlencoded") const {
        QTcpSocket s;
        s.connectToHost("127.0.0.1", quint16(FPort));
        if (!s.waitForConnected(5000)) return {};
        QByteArray req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        if (!body.isEmpty() || method == "POST")
            req += "Content-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        s.write(req + "\r\n" + body);
        QByteArray answer;
        while (s.waitForReadyRead(5000)) answer += s.readAll();
        return answer + s.readAll();
    }

    // Every request received so far, oldest first.
    std::vector<Json> Requests() const {
        std::vector<Json> out;
        QFile f(FRecordFile);
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty()) out.push_back(Json::parse(line.toStdString()));
        return out;
    }

private:
    QTemporaryDir FDir;
    QString FRecordFile;
    QProcess FProcess;
    int FPort = 0;
};

} // namespace qvnt::test
