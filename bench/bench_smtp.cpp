// Messages per second through the SMTP transport over one kept session, for
// a 60 KB newsletter, with pacing out of the way (the transport alone).
// bench/smtp_throughput.sh starts the sink and names it:
//   QVNT_BENCH_SMTP_PORT  port on 127.0.0.1
//   QVNT_BENCH_SMTP_TLS   0 plain (default), 1 STARTTLS, 2 TLS from the first byte
//   QVNT_BENCH_SMTP_CA    CA file that vouches for the sink's certificate
//   QVNT_BENCH_LOG        the log file (default: none is written)
#include "platform/TlsStream.h"
#include "sending/OutboundMime.h"
#include "sending/TransportSMTP.h"
#include "store/Log.h"

#include <benchmark/benchmark.h>

namespace {

using namespace qvnt;

TOutboundMessage Newsletter() {
    TOutboundMessage m;
    m.FromName = "Quorvant Weekly";
    m.FromEmail = "news@sender.test";
    m.ToAddr = "reader@x.test";
    m.Subject = "This week: fifty tips for your garden";
    QString html = "<html><body><h1>This week</h1>";
    QString text = "This week\n\n";
    for (int i = 0; html.size() + text.size() < 58000; ++i) {
        html += QStringLiteral("<p style=\"font-family:Arial,sans-serif;font-size:15px;color:#333\">Tip %1: "
                               "water early in the morning, mulch the beds and keep the tools clean. "
                               "<a href=\"https://example.test/tips/%1\">Read more</a></p>\n")
                    .arg(i);
        text += QStringLiteral("Tip %1: water early in the morning, mulch the beds and keep the tools clean.\n"
                               "Read more: https://example.test/tips/%1\n\n")
                    .arg(i);
    }
    m.HtmlBody = html + "</body></html>";
    m.TextBody = text;
    m.Headers = {"List-Unsubscribe: <https://u.example.test/u/abcdefghijklmnopqrstuv>", "X-QVR-Campaign: 1"};
    return m;
}

void BM_SmtpOneSession(benchmark::State &state) {
    const int port = qEnvironmentVariableIntValue("QVNT_BENCH_SMTP_PORT");
    if (port <= 0) {
        state.SkipWithError("start it through bench/smtp_throughput.sh");
        return;
    }
    SetLogFileName(qEnvironmentVariable("QVNT_BENCH_LOG"));
    SetTlsExtraCaFile(qEnvironmentVariable("QVNT_BENCH_SMTP_CA"));
    TSendingAccount account;
    account.ServerHost = "127.0.0.1";
    account.ServerPort = port;
    account.ServerTlsMode = qEnvironmentVariableIntValue("QVNT_BENCH_SMTP_TLS");
    account.AccountUserNm.clear();
    TSmtpTransport transport(account);
    const TOutboundMessage msg = Newsletter();
    QByteArray composed;
    QString error;
    ComposeMimeMessage(msg, {}, composed, error);

    for (auto _ : state) {
        const TSendResult r = transport.Send(msg);
        if (!r.IsAccepted()) {
            state.SkipWithError(r.Detail.toStdString().c_str());
            break;
        }
    }
    transport.Disconnect();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * composed.size());
    state.counters["message_bytes"] = double(composed.size());
}
BENCHMARK(BM_SmtpOneSession)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
