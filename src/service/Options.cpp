/*
 * Turns the argument list into a TServiceOptions, checking the form and range of numbers on the
 * way. ParseServiceOptions walks the list once, and its two small lambdas fetch an option's value
 * and move the index past it. Values go straight into the caller's record: options not given keep
 * what it held, a repeated option ends with its last value, and after a false return the record
 * may be half filled. Checks that concern the options together come after the walk.
 */
#include "service/Options.h"

#include <cstdlib>

namespace qvnt::service {

// The defaults are spelled out here by hand, so a changed initialiser in TServiceOptions needs the
// same change in this text.
const char *kServiceUsage =
    "Usage: qvnt_service --data DIR [options]\n"
    "The unsubscribe and tracking service of Quorvant: unsubscribe pages and\n"
    "one-click unsubscribes under /u/, the open pixel and click links under /t/.\n"
    "\n"
    "  --listen HOST:PORT        address to listen on (default 127.0.0.1:8080;\n"
    "                            port 0 picks a free one; [::1]:PORT for IPv6)\n"
    "  --data DIR                folder of the service's database (made 0700)\n"
    "  --trust-proxy             take the client address from X-Forwarded-For\n"
    "                            (only behind a proxy such as Caddy)\n"
    "  --tls-cert FILE --tls-key FILE   answer HTTPS directly (PEM files)\n"
    "  --threads N               worker threads (default: one per processor)\n"
    "  --max-connections N       open connections at most (default 4096)\n"
    "  --max-per-address N       connections from one address (default 256;\n"
    "                            0 or --trust-proxy: no such limit)\n"
    "  --timeout SECONDS         close idle or slow connections (default 15)\n"
    "  --retention-days N        keep events this long (default 400)\n"
    "  --collect-failures N      collections with unknown secrets allowed per\n"
    "                            address and 10 minutes (default 20)\n"
    "  --unsubscribes-per-minute N   unsubscribe POSTs per address (default 120)\n";

namespace {

bool ReadInt(const std::string &text, int low, int high, int &out) {
    // At most nine digits, so atoi cannot overflow: 999999999 still fits an int. Signs and blanks
    // are refused, leading zeros are not, and `out` changes only on success.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const int v = std::atoi(text.c_str());
    if (v < low || v > high) return false;
    out = v;
    return true;
}

// Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:8080" closes at index
// 4, giving host "::1" and port 8080. Otherwise the last colon splits, and ":8080" is refused for
// its empty host.
bool ReadListen(const std::string &text, TServiceOptions &o) {
    size_t colon;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        o.Host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        if (colon == std::string::npos || colon == 0) return false;
        o.Host = text.substr(0, colon);
    }
    return ReadInt(text.substr(colon + 1), 0, 65535, o.Port);
}

} // namespace

// `args` must not include the program name, as the first element is already read as an option.
bool ParseServiceOptions(const std::vector<std::string> &args, TServiceOptions &o, std::string &error, bool &help) {
    help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Advances the loop's own index, so the value is not read as an option next. `a` stays
        // bound to the option's name, which the messages rely on.
        auto value = [&](std::string &out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto number = [&](int low, int high, int &out) {
            std::string v;
            if (!value(v)) return false;
            if (!ReadInt(v, low, high, out)) {
                error = a + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high);
                return false;
            }
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            // Ends the walk at once, before the check for --data, so help can be had without it.
            // `error` is left as it was.
            help = true;
            return false;
        } else if (a == "--listen") {
            if (!value(v)) return false;
            if (!ReadListen(v, o)) {
                error = "--listen takes HOST:PORT, for example 127.0.0.1:8080";
                return false;
            }
        } else if (a == "--data") {
            if (!value(o.DataFolder)) return false;
        } else if (a == "--trust-proxy") {
            o.TrustProxy = true;
        } else if (a == "--tls-cert") {
            if (!value(o.TlsCert)) return false;
        } else if (a == "--tls-key") {
            if (!value(o.TlsKey)) return false;
        } else if (a == "--threads") {
            // 0 is refused here; the automatic count comes only from leaving the option out.
            if (!number(1, 64, o.Threads)) return false;
        } else if (a == "--max-connections") {
            if (!number(1, 1000000, o.MaxConnections)) return false;
        } else if (a == "--max-per-address") {
            // 0 is in range here because it switches the limit off.
            if (!number(0, 1000000, o.MaxPerAddress)) return false;
        } else if (a == "--timeout") {
            if (!number(1, 3600, o.TimeoutSeconds)) return false;
        } else if (a == "--retention-days") {
            if (!number(1, 100000, o.RetentionDays)) return false;
        } else if (a == "--collect-failures") {
            if (!number(1, 1000000, o.CollectFailuresPer10Min)) return false;
        } else if (a == "--unsubscribes-per-minute") {
            if (!number(1, 1000000, o.UnsubPerMinute)) return false;
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    if (o.DataFolder.empty()) {
        error = "--data DIR is needed: the folder of the service's database";
        return false;
    }
    // Unequal means exactly one of the two was given; both or neither pass.
    if (o.TlsCert.empty() != o.TlsKey.empty()) {
        error = "--tls-cert and --tls-key go together";
        return false;
    }
    return true;
}

} // namespace qvnt::service
