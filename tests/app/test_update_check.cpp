// The update check: feed rules, version order, what the section shows, and
// downloads from a loopback HTTPS server with a test CA, checked against
// Ed25519 keys made here (the good key, a second one for rotation, and a
// stranger's).
#include "app/UpdateCheck.h"
#include "platform/HttpClient.h"
#include "platform/Signature.h"
#include "support/Certs.h"
#include "support/SigningKey.h"
#include "support/TestData.h"
#include "support/servers/fake_providers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>

using namespace qvnt;
using qvnt::test::Json;
using qvnt::test::TFakeProviders;

namespace {

using TKey = qvnt::test::TSigningKey;

QString Sha(const QByteArray &b) { return TKey::Sha256Hex(b); }

// The payload given here need not be the one the server sends. Passing other bytes yields a
// document that is properly signed but speaks for another digest, which the "feed digest differs"
// case relies on.
QByteArray SignatureDocument(const TKey &key, const QString &file, const QString &version, const QByteArray &payload) {
    return key.SignatureDocument(file, version, payload);
}

// The fake server's script is JSON, which cannot carry arbitrary bytes, so bodies travel in it as
// Base64 under "body_b64".
std::string B64(const QByteArray &b) { return b.toBase64().toStdString(); }

} // namespace

// Parts compare as numbers, so 2.10 is above 2.9, and missing parts count as 0, so 2.1 equals
// 2.1.0.0. A part that is no number or is too large also counts as 0: 2.x and 2.99999999999 both
// equal 2.0. Spaces around a part are ignored, and a fifth number has no say.
TEST(UpdateCheck, VersionsCompareByTheirFirstFourNumbers) {
    struct Case { const char *a, *b; int sign; };
    for (const Case &c : {Case{"2.1", "2.1.0.0", 0}, Case{"2.10", "2.9", 1}, Case{"2.0.3", "2.0.10", -1},
                          Case{"1.2.3.4.9", "1.2.3.4.1", 0}, Case{"2.x", "2.0", 0}, Case{" 3 . 1", "3.1", 0},
                          Case{"2.99999999999", "2.0", 0}, Case{"", "0", 0}, Case{"0.0.1", "0", 1}}) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int r = CompareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        // Turns the result into -1, 0 or 1, so the test fixes the sign and not the size: an r of 7
        // gives 1 - 0 = 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

TEST(UpdateCheck, FeedIsValidOnlyWhenEveryMemberIs) {
    const std::string sha(64, 'a');
    // Starts from a complete feed and applies the patch to it, so a case differs from a valid feed
    // only in the members it names.
    auto feed = [&](Json patch) {
        Json j = {{"version", "2.1.0"}, {"date", "2025-01-02"}, {"url", "https://dl.example/QuorvantPro-2.1.0-setup.run"},
                  {"file", "QuorvantPro-2.1.0-setup.run"}, {"bytes", 1234}, {"sha256", sha},
                  {"releasesUrl", "https://www.example/en/r"}};
        for (auto &[k, v] : patch.items()) {
            // A null in the patch removes the member. A feed with a literal null can therefore not
            // be built this way, and the "null version" case is written out as text.
            if (v.is_null()) j.erase(k);
            else j[k] = v;
        }
        return QByteArray::fromStdString(j.dump());
    };
    // `ok` is the result of parsing and `available` says whether there is a release to offer. They
    // differ for a feed without a version, which is a valid way to say that nothing is published.
    struct Case { const char *name; QByteArray text; bool ok; bool available; };
    const std::string upper(64, 'A');
    // The two length cases sit on both sides of the limit of 80 characters for a file name: the
    // prefix has 12 and the suffix 10, so 58 digits make 80 and are accepted, while 59 make 81 and
    // are refused. The names with a folder part, dots or a backslash keep the prefix and suffix
    // intact, so it is the middle that gets them refused.
    const Case cases[] = {
        {"complete", feed({}), true, true},
        {"no version: nothing published", feed({{"version", nullptr}}), true, false},
        {"null version", QByteArray(R"({"version":null,"url":"x"})"), true, false},
        {"upper-case scheme", feed({{"url", "HTTPS://dl.example/f"}}), true, true},
        {"upper-case digest", feed({{"sha256", upper}}), true, true},
        {"http", feed({{"url", "http://dl.example/f"}}), false, false},
        {"63 hex", feed({{"sha256", sha.substr(1)}}), false, false},
        {"65 hex", feed({{"sha256", sha + "a"}}), false, false},
        {"not hex", feed({{"sha256", std::string(63, 'a') + "g"}}), false, false},
        {"folder part", feed({{"file", "x/QuorvantPro-2.1.0-setup.run"}}), false, false},
        {"dot dot", feed({{"file", "QuorvantPro-..-setup.run"}}), false, false},
        {"backslash", feed({{"file", "QuorvantPro-a\\b-setup.run"}}), false, false},
        {"other prefix", feed({{"file", "Other-2.1.0-setup.run"}}), false, false},
        {"windows suffix", feed({{"file", "QuorvantPro-2.1.0-setup.exe"}}), false, false},
        {"81 characters", feed({{"file", "QuorvantPro-" + std::string(59, '1') + "-setup.run"}}), false, false},
        {"80 characters", feed({{"file", "QuorvantPro-" + std::string(58, '1') + "-setup.run"}}), true, true},
        {"version zero", feed({{"version", "0.0"}}), false, false},
        {"not an object", QByteArray("[1,2]"), false, false},
        {"not JSON", QByteArray("<html>"), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TReleaseInfo info;
        QString error;
        EXPECT_EQ(ParseReleaseInfo(c.text, info, error), c.ok) << error.toStdString();
        EXPECT_EQ(info.Available, c.available);
        // An error text is present exactly when parsing fails; a feed that publishes nothing
        // leaves it empty.
        EXPECT_EQ(error.isEmpty(), c.ok);
        if (c.available) {
            // The digest is stored in lower case whatever the feed used. The "upper-case digest"
            // case fails here if the parser keeps the 64 letters as they came.
            EXPECT_EQ(info.Sha256, info.Sha256.toLower());
            EXPECT_EQ(info.Bytes, 1234);
        }
    }
    // Two kinds of failure have their own texts: input that is not JSON as a whole, such as an
    // object followed by a stray letter, and JSON in which a member breaks a rule. Both calls
    // share `error`, so the second must replace the first text.
    TReleaseInfo info;
    QString error;
    ParseReleaseInfo("{}x", info, error);
    EXPECT_TRUE(error.contains("was not valid")) << error.toStdString();
    ParseReleaseInfo(feed({{"url", "ftp://x"}}), info, error);
    EXPECT_TRUE(error.contains("was incomplete")) << error.toStdString();
}

TEST(UpdateCheck, SectionShowsTheFirstStateThatApplies) {
    // Pins the running version, so that what counts as newer does not depend on the build. The
    // setting outlasts the test body, which is why the last line clears it.
    SetCurrentVersionForTest("2.0.0");
    TReleaseInfo newer;
    newer.Available = true;
    newer.Version = "2.1.0";
    // Marked as available, yet not newer: 2.0 equals the running 2.0.0 because missing parts count
    // as 0. The section must compare versions and not trust the flag alone.
    TReleaseInfo same = newer;
    same.Version = "2.0";
    struct Case {
        const char *name;
        TUpdateState s;
        const char *status;
        bool install, skip, progress;
    };
    // The states are filled by position: release, checked, busy, downloading, note, skipped
    // version. A member added in the middle of TUpdateState would shift these values. The rows
    // also fix the precedence: a running download hides an old note, and a note hides the offer
    // text but leaves the buttons. The skipped version "2.1" matches 2.1.0 by number, not by
    // spelling.
    const Case cases[] = {
        {"not checked", {{}, false, false, false, {}, {}}, "Not checked yet.", false, false, false},
        {"checking", {{}, false, true, false, {}, {}}, "Checking www.quorvant.com...", false, false, false},
        {"note", {newer, true, false, false, "Boom", {}}, "Boom", true, true, false},
        {"offer", {newer, true, false, false, {}, {}}, "Quorvant 2.1.0 is available.", true, true, false},
        {"skipped", {newer, true, false, false, {}, "2.1"},
         "Quorvant 2.1.0 is available. You chose to skip it: it is not shown on the Dashboard.", true, false, false},
        {"up to date", {same, true, false, false, {}, {}}, "Quorvant is up to date.", false, false, false},
        {"nothing published", {{}, true, false, false, {}, {}}, "Quorvant is up to date.", false, false, false},
        {"downloading", {newer, true, false, true, "old note", {}}, "Downloading Quorvant 2.1.0...", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TUpdateView v = UpdateView(c.s);
        EXPECT_EQ(v.VersionText, "This is version 2.0.0.");
        EXPECT_EQ(v.StatusText.toStdString(), c.status);
        EXPECT_EQ(v.InstallVisible, c.install);
        // The news button has no column of its own: it shows and hides with the install button, as
        // the cancel button does with the progress bar.
        EXPECT_EQ(v.NewsVisible, c.install);
        EXPECT_EQ(v.SkipVisible, c.skip);
        EXPECT_EQ(v.ProgressVisible, c.progress);
        EXPECT_EQ(v.CancelVisible, c.progress);
        // Enabled and visible are separate. While a download runs, the install button stays
        // visible but is disabled; checking again is blocked by a download and by a check already
        // running.
        EXPECT_EQ(v.InstallEnabled, !c.s.Downloading);
        EXPECT_EQ(v.CheckEnabled, !c.s.Downloading && !c.s.Busy);
    }
    EXPECT_FALSE(ShouldOfferUpdate(newer, "2.1.0.0"));
    EXPECT_TRUE(ShouldOfferUpdate(newer, "2.0.9"));
    SetCurrentVersionForTest({});
}

TEST(UpdateCheck, ProgressFollowsTheServerThenTheFeedAndPostsOnlyChanges) {
    // The size from the feed is the total for as long as the server names none, which the calls
    // below express as a total of 0.
    TDownloadPercent withFeed(1000);
    // Starts at a value that is no percentage, so the check for 0 proves that the first call wrote
    // it.
    int p = -1;
    // The first 0 % counts as a change and is posted, although nothing has arrived yet.
    EXPECT_TRUE(withFeed.Next(0, 0, p));
    EXPECT_EQ(p, 0);
    EXPECT_FALSE(withFeed.Next(4, 0, p)); // 0.4 % is still 0
    EXPECT_TRUE(withFeed.Next(505, 0, p));
    EXPECT_EQ(p, 50); // 50.5 rounds to even
    // 515 of 2000 is 25.75 %, posted as 26; measured against the feed's 1000 it would be 52. The
    // value may also fall, here from 50 to 26, since any change is posted and not only a rise.
    EXPECT_TRUE(withFeed.Next(515, 2000, p)); // the server's length wins
    EXPECT_EQ(p, 26);
    // 5000 of 2000 would be 250 %, so the result is capped at 100.
    EXPECT_TRUE(withFeed.Next(5000, 2000, p));
    EXPECT_EQ(p, 100);
    // With no size from the feed or the server there is no total to divide by, so nothing is
    // posted.
    TDownloadPercent unknown(0);
    EXPECT_FALSE(unknown.Next(500, 0, p));
}

TEST(UpdateCheck, ReleaseNotesOpenOnlyWebAddresses) {
    TReleaseInfo r;
    struct Case { const char *given, *lang, *opened; };
    // The language replaces only the first "/en/" of the address, so a later one in the path
    // stays. That match is case-sensitive, while the scheme is not: the upper-case address opens
    // unchanged. Anything that is not a web address, such as a local file or a script, gives way
    // to the standard page in the user's language.
    for (const Case &c : {Case{"", "de", "https://www.quorvant.com/de/releases.php"},
                          Case{"https://x.example/en/notes/en/", "fr", "https://x.example/fr/notes/en/"},
                          Case{"HTTPS://x.example/EN/", "fr", "HTTPS://x.example/EN/"},
                          Case{"file:///etc/passwd", "en", "https://www.quorvant.com/en/releases.php"},
                          Case{"/usr/share/applications/x.desktop", "it", "https://www.quorvant.com/it/releases.php"},
                          Case{"javascript:alert(1)", "pt", "https://www.quorvant.com/pt/releases.php"}}) {
        r.ReleasesUrl = QString::fromLatin1(c.given);
        EXPECT_EQ(ReleaseNotesAddress(r, QString::fromLatin1(c.lang)).toStdString(), c.opened);
    }
}

TEST(UpdateCheck, SignaturesVerifyAgainstEitherGivenKeyOnly) {
    TKey good, next, stranger;
    const QByteArray msg("manifest");
    // Signed with the second key in the list: one match is enough, whatever its place. This is
    // what lets a new key take over while the old one is still accepted.
    EXPECT_TRUE(TSignatureVerifier({good.PublicPem(), next.PublicPem()}).Verify(msg, next.Sign(msg)));
    EXPECT_TRUE(TSignatureVerifier({good.PublicPem()}).Verify(msg, good.Sign(msg)));
    EXPECT_FALSE(TSignatureVerifier({good.PublicPem()}).Verify(msg, stranger.Sign(msg)));
    // The signature is genuine, but the last letter of the message differs in case.
    EXPECT_FALSE(TSignatureVerifier({good.PublicPem()}).Verify("manifesT", good.Sign(msg)));
    // Without a usable key, verification must fail and not pass for lack of anything to compare
    // with. The unreadable key in the next line is held to the same rule.
    EXPECT_FALSE(TSignatureVerifier({}).Verify(msg, good.Sign(msg)));
    EXPECT_FALSE(TSignatureVerifier({QByteArray("garbage")}).Verify(msg, good.Sign(msg)));
    // Guards the keys built into the program: one that is dropped on loading would make the count
    // smaller than the list. The next line makes sure the list is not empty, since then no update
    // could ever verify.
    EXPECT_EQ(TSignatureVerifier(PublisherKeys()).KeyCount(), int(PublisherKeys().size()));
    EXPECT_GE(PublisherKeys().size(), 1u);
}

// Holds a release, its payload and the keys for a download. A test that wants another payload sets
// FPayload first, then the digest and size in FRelease, then signs and calls Serve, because each
// step reads what the one before it set. gtest builds a new fixture for each test, so keys and
// folder are not shared.
class UpdateDownload : public ::testing::Test {
protected:
    void SetUp() override {
        SetCurrentVersionForTest("2.0.0");
        const auto &certs = qvnt::test::TestCerts();
        // Makes the client accept the fake's certificate. The bundle is set for the whole process,
        // so TearDown takes it back.
        SetHttpCaBundleForTests(certs.CaCert);
        FEnv.Folder = FDir.path() + "/updates";
        QDir().mkpath(FEnv.Folder);
        // FStranger is left out on purpose: its signatures are well formed but must be refused.
        FEnv.Keys = {FKey.PublicPem(), FNext.PublicPem()};
        // Short enough for the stalled case, which pauses for 6 s, and shorter than the 3 s that
        // the slow download takes in all.
        FEnv.DownloadResponseTimeoutMs = 2000;
        // 300000 filler bytes and a 10-byte line, 300010 in all. The content is never run, because
        // the tests pass their own start function.
        FPayload = QByteArray(300000, 'p') + QByteArray("#!/bin/sh\n");
        FRelease.Available = true;
        FRelease.Version = "2.1.0";
        FRelease.FileName = "QuorvantPro-2.1.0-setup.run";
        FRelease.Sha256 = Sha(FPayload);
        FRelease.Bytes = FPayload.size();
    }
    void TearDown() override {
        SetHttpCaBundleForTests({});
        SetCurrentVersionForTest({});
    }
    // A server answering the signature document and the installer.
    std::unique_ptr<TFakeProviders> Serve(const QByteArray &sigDoc, Json installer = Json::object()) {
        installer["path"] = "/QuorvantPro-2.1.0-setup.run";
        // Status and body are filled in only where the caller gave none, so a case states just
        // what is unusual about its answer.
        if (!installer.contains("status")) installer["status"] = 200;
        if (!installer.contains("body_b64") && !installer.contains("body_file")) installer["body_b64"] = B64(FPayload);
        // The signature is looked up at the installer's address with ".sig" added, so the script
        // needs an entry for both paths.
        Json script = Json::array({{{"path", "/QuorvantPro-2.1.0-setup.run.sig"}, {"status", 200}, {"body_b64", B64(sigDoc)}},
                                   installer});
        const auto &certs = qvnt::test::TestCerts();
        auto fake = std::make_unique<TFakeProviders>(Json{{"script", script}}, certs.LeafChain, certs.LeafKey);
        fake->SetTls(true);
        // The address is known only once the fake exists. Each call therefore points FRelease at
        // the newest server, and the caller must keep the returned object alive while it
        // downloads.
        FRelease.Url = fake->Base() + "/QuorvantPro-2.1.0-setup.run";
        return fake;
    }
    // Hidden files are listed too, so a partial download under a dotted name would not go
    // unnoticed.
    QStringList Files() const { return QDir(FEnv.Folder).entryList(QDir::Files | QDir::Hidden); }
    bool Download(QString &file, QString &error, TDownloadProgress progress = {}) {
        return DownloadRelease(FRelease, progress, file, error, FEnv);
    }
    // Compares the whole path, so a request for the signature document does not count as one for
    // the installer.
    bool InstallerRequested(const TFakeProviders &fake) const {
        for (const Json &r : fake.Requests())
            if (r["path"] == "/QuorvantPro-2.1.0-setup.run") return true;
        return false;
    }

    QTemporaryDir FDir;
    TKey FKey, FNext, FStranger;
    TUpdateEnv FEnv;
    QByteArray FPayload;
    TReleaseInfo FRelease;
};

TEST_F(UpdateDownload, SignedReleaseIsKeptVerifiedAgainAndStartedWithTheShell) {
    auto fake = Serve(SignatureDocument(FKey, FRelease.FileName, "2.1.0", FPayload));
    ASSERT_TRUE(fake->Ok());
    QString file, error;
    std::vector<std::pair<qint64, qint64>> calls;
    ASSERT_TRUE(Download(file, error, [&](qint64 r, qint64 t) { calls.emplace_back(r, t); return true; }))
        << error.toStdString();
    EXPECT_EQ(file, FEnv.Folder + "/QuorvantPro-2.1.0-setup.run");
    // The signature document stays beside the installer.
    EXPECT_EQ(Files(), QStringList({"QuorvantPro-2.1.0-setup.run", "QuorvantPro-2.1.0-setup.run.sig"}));
    // Nobody but the owner may read the file. No execute permission is needed, as the shell reads
    // it as a script.
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    ASSERT_FALSE(calls.empty());
    // The last report must be the complete one, with 300010 for both the received bytes and the
    // total.
    EXPECT_EQ(calls.back().first, FPayload.size());
    EXPECT_EQ(calls.back().second, FPayload.size());
    EXPECT_EQ(TFakeProviders::Header(fake->Last(), "User-Agent"), "Quorvant/2.0.0");

    QStringList started;
    // Takes the place of the real launcher: it records the command and reports success, so nothing
    // is run.
    auto start = [&](const QString &program, const QStringList &args, QString *) {
        started = QStringList{program} + args;
        return true;
    };
    ASSERT_TRUE(StartVerifiedInstaller(file, FRelease, start, error, FEnv)) << error.toStdString();
    EXPECT_EQ(started, QStringList({"/bin/sh", file}));

    // Swapped between the download and the start: refused, and removed.
    started.clear();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Overwrites one byte in the middle. The file keeps its length, so only a new digest over the
    // content can tell the difference.
    f.seek(10);
    f.write("X");
    f.close();
    EXPECT_FALSE(StartVerifiedInstaller(file, FRelease, start, error, FEnv));
    EXPECT_TRUE(started.isEmpty());
    EXPECT_TRUE(error.contains("does not match the published checksum")) << error.toStdString();
    EXPECT_TRUE(Files().isEmpty());

    // A release the launcher cannot start says why.
    fake = Serve(SignatureDocument(FKey, FRelease.FileName, "2.1.0", FPayload));
    ASSERT_TRUE(Download(file, error)) << error.toStdString();
    // The comma expression first stores the reason and then yields false as the result.
    auto refuse = [](const QString &, const QStringList &, QString *why) { return *why = "no shell", false; };
    EXPECT_FALSE(StartVerifiedInstaller(file, FRelease, refuse, error, FEnv));
    EXPECT_EQ(error, "The installer did not start: no shell");

    CleanOldInstallers(FEnv.Folder);
    EXPECT_TRUE(Files().isEmpty());
}

TEST_F(UpdateDownload, SecondKeyVerifiesForRotation) {
    auto fake = Serve(SignatureDocument(FNext, FRelease.FileName, "2.1.0", FPayload));
    QString file, error;
    EXPECT_TRUE(Download(file, error)) << error.toStdString();
}

TEST_F(UpdateDownload, UntrustedOrMismatchedSignaturesNeverFetchTheInstaller) {
    const QString notSigned = "The downloaded installer is not signed by Quorvant's publisher, so it was deleted.";
    QByteArray forged = SignatureDocument(FKey, FRelease.FileName, "2.1.0", FPayload);
    // Puts two characters in front of an otherwise genuine signature. This relies on the document
    // having no space after the colon: without a match the document would stay valid and the case
    // would fail.
    forged.replace("\"signature\":\"", "\"signature\":\"AA");
    struct Case { const char *name; QByteArray doc; QString error; };
    // Two rows carry genuine signatures from an accepted key and still fail, because the signed
    // version or file name is not the one in the feed; this stops an old release from being passed
    // off as new. The last row agrees on both but was signed over one byte more, so its digest
    // contradicts the feed and gets the checksum message.
    const Case cases[] = {
        {"stranger's key", SignatureDocument(FStranger, FRelease.FileName, "2.1.0", FPayload), notSigned},
        {"older signed release", SignatureDocument(FKey, FRelease.FileName, "2.0.5", FPayload), notSigned},
        {"other file", SignatureDocument(FKey, "QuorvantPro-2.1.0-setup.run2", "2.1.0", FPayload), notSigned},
        {"broken signature", forged, notSigned},
        {"not JSON", QByteArray("hello"), notSigned},
        {"feed digest differs", SignatureDocument(FKey, FRelease.FileName, "2.1.0", FPayload + "x"),
         "The downloaded file does not match the published checksum, so it was deleted. Try again, or download "
         "Quorvant from www.quorvant.com."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = Serve(c.doc);
        ASSERT_TRUE(fake->Ok());
        QString file, error;
        EXPECT_FALSE(Download(file, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(file.isEmpty());
        // The signature document is judged first. A refusal at that point must cost no installer
        // download.
        EXPECT_FALSE(InstallerRequested(*fake));
        EXPECT_TRUE(Files().isEmpty()) << Files().join(",").toStdString();
    }
    // No signature published at all.
    Json script = Json::array({{{"path", "/QuorvantPro-2.1.0-setup.run.sig"}, {"status", 404}, {"body", "no"}}});
    const auto &certs = qvnt::test::TestCerts();
    TFakeProviders fake(Json{{"script", script}}, certs.LeafChain, certs.LeafKey);
    fake.SetTls(true);
    FRelease.Url = fake.Base() + "/QuorvantPro-2.1.0-setup.run";
    QString file, error;
    EXPECT_FALSE(Download(file, error));
    EXPECT_EQ(error, notSigned);
}

TEST_F(UpdateDownload, BadTransfersLeaveNothingBehind) {
    // The signature is good in all cases, so whatever fails here fails in the transfer of the
    // installer.
    const QByteArray doc = SignatureDocument(FKey, FRelease.FileName, "2.1.0", FPayload);
    QByteArray other = FPayload;
    // Same length, one byte changed: the size check passes and only the digest catches it.
    other[5] = 'q';
    struct Case { const char *name; Json installer; const char *error; };
    // With "no_length" the client cannot go by an announced size and has to count: 300014 bytes
    // are too many and 1000 too few against the 300010 of the release. For the cut-off and stalled
    // transfers only the start of the message is compared, as the reason after it depends on the
    // network layer.
    const Case cases[] = {
        {"other bytes", {{"body_b64", B64(other)}}, "does not match the published checksum"},
        {"more bytes", {{"body_b64", B64(FPayload + "tail")}}, "The download failed: the file is larger than the release says."},
        {"more bytes without a length", {{"body_b64", B64(FPayload + "tail")}, {"no_length", true}},
         "The download failed: the file is larger than the release says."},
        {"cut off", {{"drop", "mid_body"}}, "The download failed: "},
        {"short without a length", {{"body_b64", B64(FPayload.left(1000))}, {"no_length", true}},
         "The download failed: the file arrived incomplete."},
        {"stalled", {{"stall_after", 5000}, {"stall_s", 6}}, "The download failed: "},
        {"not found", {{"status", 404}, {"body_b64", B64("gone")}}, "The download failed: www.quorvant.com answered 404 Not Found."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = Serve(doc, c.installer);
        ASSERT_TRUE(fake->Ok());
        QString file, error;
        EXPECT_FALSE(Download(file, error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
        EXPECT_TRUE(file.isEmpty());
        EXPECT_TRUE(Files().isEmpty()) << Files().join(",").toStdString();
    }
}

TEST_F(UpdateDownload, SlowButMovingDownloadDoesNotTimeOutAndProgressFallsBackToTheFeed) {
    // 3 s of trickling against a 2 s time-out without progress.
    FPayload = QByteArray(6000, 's');
    FRelease.Sha256 = Sha(FPayload);
    FRelease.Bytes = FPayload.size();
    // 6000 bytes in chunks of 600 every 0.3 s make ten chunks. No pause comes near the 2 s limit,
    // though the whole transfer exceeds it.
    auto fake = Serve(SignatureDocument(FKey, FRelease.FileName, "2.1.0", FPayload),
                      {{"trickle", {{"chunk", 600}, {"every_s", 0.3}}}, {"no_length", true}});
    QString file, error;
    std::vector<int> posted;
    TDownloadPercent percent(FRelease.Bytes);
    ASSERT_TRUE(Download(file, error, [&](qint64 r, qint64 t) {
        int p;
        if (percent.Next(r, t, p)) posted.push_back(p);
        return true;
    })) << error.toStdString();
    // Several values must arrive, which shows that progress is reported during the transfer and
    // not just at its end.
    ASSERT_GE(posted.size(), 3u);
    EXPECT_EQ(posted.back(), 100);
    // Sorted and without equal neighbors together mean that the percentages strictly rise.
    EXPECT_TRUE(std::is_sorted(posted.begin(), posted.end()));
    EXPECT_EQ(std::adjacent_find(posted.begin(), posted.end()), posted.end()) << "a percentage was posted twice";
}

TEST_F(UpdateDownload, CancelStopsAtOnceAndLeavesNoPart) {
    FPayload = QByteArray(20000, 'c');
    FRelease.Sha256 = Sha(FPayload);
    FRelease.Bytes = FPayload.size();
    // 20 chunks at 0.2 s would take about 4 s, which leaves plenty of transfer to interrupt once
    // 2000 bytes are in.
    auto fake = Serve(SignatureDocument(FKey, FRelease.FileName, "2.1.0", FPayload),
                      {{"trickle", {{"chunk", 1000}, {"every_s", 0.2}}}});
    std::atomic<bool> cancel{false};
    QString file, error;
    // Returning false from the progress function is the way to cancel. It must end in the message
    // for a cancellation, not in one for a failed transfer.
    EXPECT_FALSE(Download(file, error, [&](qint64 r, qint64) {
        if (r >= 2000) cancel = true;
        return !cancel;
    }));
    EXPECT_EQ(error, "The download was canceled.");
    EXPECT_TRUE(Files().isEmpty());
}

TEST_F(UpdateDownload, FeedIsFetchedOverHttpsAndFailuresAreTold) {
    // Size, date and release notes address are left out, and the feed is still accepted: these
    // members are optional.
    const Json feed = {{"version", "2.1.0"}, {"url", "https://dl.example/QuorvantPro-2.1.0-setup.run"},
                       {"file", "QuorvantPro-2.1.0-setup.run"}, {"sha256", std::string(64, 'b')}};
    const auto &certs = qvnt::test::TestCerts();
    // The first entry answers once, and requests after that get the 503. One server thus gives a
    // success followed by a failure.
    TFakeProviders fake(Json{{"script", Json::array({{{"path", "/latest.php"}, {"times", 1}, {"status", 200}, {"json", feed}},
                                                     {{"path", "/latest.php"}, {"status", 503}, {"body", "down"}}})}},
                        certs.LeafChain, certs.LeafKey);
    fake.SetTls(true);
    ASSERT_TRUE(fake.Ok());
    FEnv.FeedUrl = fake.Base() + "/latest.php";
    TReleaseInfo info;
    QString error;
    ASSERT_TRUE(FetchReleaseInfo(info, error, FEnv)) << error.toStdString();
    EXPECT_TRUE(info.Available);
    EXPECT_EQ(info.Version, "2.1.0");
    EXPECT_TRUE(ShouldOfferUpdate(info, {}));
    EXPECT_FALSE(FetchReleaseInfo(info, error, FEnv));
    EXPECT_EQ(error, "www.quorvant.com answered 503 Service Unavailable.");
    // `info` still held the release from the successful fetch. A failed one must clear it, so that
    // no stale offer remains.
    EXPECT_FALSE(info.Available);

    // The test CA is not trusted by the real store: a certificate failure.
    SetHttpCaBundleForTests({});
    // The server would still answer 503 here, so the different message shows that the connection
    // ended before any answer was accepted.
    EXPECT_FALSE(FetchReleaseInfo(info, error, FEnv));
    EXPECT_TRUE(error.startsWith("Could not reach www.quorvant.com: ")) << error.toStdString();
}
