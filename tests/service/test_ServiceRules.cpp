// The service's own rules without the network: what it takes from a query
// or a form, which redirect targets pass, which page language a browser
// gets, and the event store's batches, purge and ids.
#include "service/EventStore.h"
#include "service/Pages.h"
#include "service/Query.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <future>
#include <thread>

using namespace qvnt::service;

TEST(ServiceQuery, ParsesStrictlyOrNotAtAll) {
    struct {
        const char *Text;
        bool Ok;
        const char *Key, *Value; // one pair to look at, when Ok
    } cases[] = {
        {"i=abc&t=x%20y", true, "t", "x y"},
        {"ping", true, "ping", ""},
        {"a=1+2", true, "a", "1 2"},
        {"a=%C3%A9", true, "a", "\xC3\xA9"},
        {"a=1&&b=2&", true, "b", "2"},      // empty pieces are nothing
        {"", true, nullptr, nullptr},
        {"a=%zz", false, nullptr, nullptr},  // not an escape
        {"a=%4", false, nullptr, nullptr},   // cut short
        {"a=%", false, nullptr, nullptr},
        {"a=%FF", false, nullptr, nullptr},  // not UTF-8 once decoded
        {"a=%C0%AF", false, nullptr, nullptr}, // overlong "/"
        {"a=%ED%A0%80", false, nullptr, nullptr}, // a surrogate
        {"a=\xFF", false, nullptr, nullptr},
        {"a=1&a=2", false, nullptr, nullptr}, // given twice
        {"=1", false, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        TParams p;
        EXPECT_EQ(ParseUrlEncoded(c.Text, p), c.Ok) << c.Text;
        if (c.Ok && c.Key) {
            EXPECT_EQ(p[c.Key], c.Value) << c.Text;
        }
    }
}

TEST(ServiceQuery, ValueShapesAndRedirectTargets) {
    EXPECT_TRUE(IsInstallId("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(IsInstallId("0123456789ABCDEF0123456789abcdef"));
    EXPECT_TRUE(IsToken("Abc-_0123456789xyzXYZ0"));
    EXPECT_FALSE(IsToken("Abc+/0123456789xyzXYZ0"));
    EXPECT_FALSE(ParseCount("-1"));
    EXPECT_FALSE(ParseCount("1e3"));
    EXPECT_EQ(ParseCount("0042"), 42);

    EXPECT_EQ(Base64UrlDecode("aHR0cHM6Ly94LnRlc3Qv"), std::string("https://x.test/"));
    EXPECT_FALSE(Base64UrlDecode("aHR0c+M6"));  // "+" is not base64url
    EXPECT_FALSE(Base64UrlDecode("aHR0cA="));   // no padding
    EXPECT_FALSE(Base64UrlDecode("aHR0cB"));    // left-over bits set: a second spelling of "http"

    struct {
        const char *Url;
        bool Ok;
    } targets[] = {
        {"https://example.test/a?b=1#c", true},
        {"HTTP://example.test", true},
        {"javascript:alert(1)", false},
        {"//evil.test/", false},
        {"https:///path", false},
        {"https://", false},
        {"https:\\\\evil.test", false},
        {"https://a.test/\r\nSet-Cookie: x=1", false}, // header splitting
        {"https://a.test/a b", false},
        {"ftp://a.test/", false},
    };
    for (const auto &t : targets) EXPECT_EQ(IsRedirectTarget(t.Url), t.Ok) << t.Url;
}

TEST(ServicePages, LanguageFromAcceptLanguage) {
    struct {
        const char *Header;
        TPageLang Lang;
    } cases[] = {
        {"", TPageLang::en},
        {"de-DE,de;q=0.9,en;q=0.8", TPageLang::de},
        {"nl,fr;q=0.5,it;q=0.7", TPageLang::it},
        {"PT-br", TPageLang::pt},
        {"ja, zh;q=0.5", TPageLang::en},
        {"es;q=0.2, fr;q=0.2", TPageLang::es}, // a tie: the first named
    };
    for (const auto &c : cases) EXPECT_EQ(PickLanguage(c.Header), c.Lang) << c.Header;
    EXPECT_NE(ConfirmPage(TPageLang::fr).find("lang=\"fr\""), std::string::npos);
    EXPECT_NE(ConfirmPage(TPageLang::de).find("<form method=\"post\">"), std::string::npos);
}

TEST(ServiceEventStore, BatchesKeepEveryEventAndIdsNeverGoBack) {
    QTemporaryDir dir;
    const std::string folder = dir.filePath("data").toStdString();
    const std::string install(32, 'a');
    {
        TEventStore store(folder, 400);
        // Many writers at once share commits, and every one is told its id.
        std::atomic<int> done{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < 4; ++w)
            writers.emplace_back([&] {
                for (int i = 0; i < 250; ++i) {
                    std::promise<bool> p;
                    auto f = p.get_future();
                    TEvent e{0, install, 't', "open", std::string(22, 'T'), 0, {}};
                    ASSERT_TRUE(store.Add(e, [&](bool ok, int64_t id) { p.set_value(ok && id > 0); }));
                    if (f.get()) ++done;
                }
            });
        for (auto &t : writers) t.join();
        EXPECT_EQ(done.load(), 1000);
        EXPECT_LT(store.Commits(), 1000u);
        EXPECT_EQ(store.Events(install, 't', 0, 5000).size(), 1000u);
        EXPECT_TRUE(store.Events(install, 'u', 0, 10).empty());

        // An old event goes at the purge; the next one still gets a higher id.
        std::promise<int64_t> old;
        store.Add({0, install, 'u', "link", std::string(22, 'U'), 0, "2001-01-01 00:00:00"},
                  [&](bool, int64_t id) { old.set_value(id); });
        const int64_t oldId = old.get_future().get();
        EXPECT_EQ(store.Purge(time(nullptr) + 500LL * 86400), 1001); // all of them, 500 days on
        std::promise<int64_t> next;
        store.Add({0, install, 'u', "link", std::string(22, 'U'), 0, {}}, [&](bool, int64_t id) { next.set_value(id); });
        EXPECT_GT(next.get_future().get(), oldId);

        std::promise<bool> reg;
        store.Register(install, "key1", [&](bool ok, int64_t) { reg.set_value(ok); });
        EXPECT_TRUE(reg.get_future().get());
        store.Close();
        EXPECT_FALSE(store.Add({0, install, 't', "open", std::string(22, 'T'), 0, {}}, {}));
    }
    // Link keys come back after a restart.
    TEventStore again(folder, 400);
    EXPECT_EQ(again.LinkKey(install), std::string("key1"));
    EXPECT_FALSE(again.LinkKey(std::string(32, 'b')));
}
