// The UI language choice, the plural rule and the translation store.
#include "platform/SettingsStore.h"
#include "store/Lang.h"
#include "store/LangStore.h"
#include "store/Util.h"
#include "support/TestData.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace qvnt;
using qvnt::test::TTestData;

namespace {

// The setup file path, the system language and the active language outlast a single test, so
// TearDown puts them back. The setup file does not exist until a test writes it.
class LangTest : public ::testing::Test {
protected:
    void SetUp() override { SetSetupIniForTest(data.Path("setup.ini")); }
    void TearDown() override {
        SetSetupIniForTest(QString());
        SetSystemUiLanguageForTest(std::nullopt);
        ActivateUiLanguage(1);
    }
    TTestData data;
    TSettingsStore store;
};

} // namespace

TEST_F(LangTest, ChoosesSettingThenSetupFileThenSystemThenEnglish) {
    SetSystemUiLanguageForTest(QStringLiteral("nl-NL"));
    // Dutch is not among the six languages, so the choice falls through to English, number 1.
    EXPECT_EQ(ChooseUiLanguage(), 1);
    SetSystemUiLanguageForTest(QStringLiteral("pt-PT"));
    // The language part alone decides: pt-PT gets the one Portuguese there is, number 6.
    EXPECT_EQ(ChooseUiLanguage(), 6);
    data.WriteFile("setup.ini", "[Setup]\nLanguage= DE \n");
    // Case and blanks around the code do not count, so " DE " is German. This also shows that the
    // system's choice was not stored before: a stored "pt" would have won over the setup file.
    EXPECT_EQ(ChooseUiLanguage(), 2);
    EXPECT_EQ(store.GetString("Language"), "de");
    // The setting now wins, whatever the setup file says later.
    data.WriteFile("setup.ini", "[Setup]\nLanguage=fr\n");
    EXPECT_EQ(ChooseUiLanguage(), 2);
    // An unknown code in the setting counts as no setting. The setup file is asked again, and its
    // "fr" replaces the bad value in the store.
    store.PutString("Language", "xx");
    EXPECT_EQ(ChooseUiLanguage(), 3);
    EXPECT_EQ(store.GetString("Language"), "fr");
}

TEST_F(LangTest, PluralRuleFollowsTheLanguage) {
    // Languages are numbered from 1 in the order en, de, fr, es, it, pt. French (3) takes 0 as
    // singular, while Portuguese (6) does not, as its texts are Brazilian. -1 is plural in both
    // languages tried.
    struct {
        int Language;
        long long Count;
        bool Singular;
    } cases[] = {{1, 0, false}, {1, 1, true}, {1, 2, false}, {1, -1, false}, {3, 0, true},
                 {3, 1, true},  {3, 2, false}, {3, -1, false}, {6, 0, false}, {2, 1, true}};
    for (const auto &c : cases) {
        ActivateUiLanguage(c.Language);
        EXPECT_EQ(IsSingularCount(c.Count), c.Singular) << c.Language << " " << c.Count;
    }
}

TEST_F(LangTest, SwitchingStoresTheCodeAndTranslates) {
    SetUiLanguage(2);
    EXPECT_EQ(CurrentUiLanguage(), 2);
    EXPECT_EQ(store.GetString("Language"), "de");
    // The store built from resources/lang is in the program.
    EXPECT_EQ(Tr("Datamod.SDbBusy", "x"),
              QString::fromUtf8("Die Datenbank ist belegt: Ein anderes Quorvant-Programm hat sie seit einer Minute nicht freigegeben."));
    EXPECT_EQ(Tr("No.Such.Key", "fallback"), "fallback");
    // 0 and 7 lie just outside the valid range 1 to 6. Both calls must leave the active language
    // and the stored code as they were.
    SetUiLanguage(0);
    SetUiLanguage(7);
    EXPECT_EQ(CurrentUiLanguage(), 2);
    EXPECT_EQ(store.GetString("Language"), "de");
    // A code's position here plus one is its language number, so reordering the list would change
    // what every number means.
    EXPECT_EQ(UiLanguageCodes(), QStringList({"en", "de", "fr", "es", "it", "pt"}));
    EXPECT_EQ(UiLanguageNames().last(), QString::fromUtf8("Português (Brasil)"));
}

TEST(LangStore, SourceProblemsAreFound) {
    // Each entry after A.Good breaks one rule or more. The escapes have two layers: the compiler
    // turns \\\" into \" in the source text, and the parser turns that into a plain quote.
    const QByteArray src = "# c\n"
                           "[A.Good]\nen=\"Say \\\"%1\\\"\\n\"\nde=\"Sag \\\"%1\\\"\\n\"\nfr=\"f %1\"\nes=\"e %1\"\nit=\"i %1\"\npt=\"p %1\"\n"
                           "[A.Missing]\nen=\"One\"\nde=\"Eins\"\n"
                           "[A.Order]\nen=\"x\"\nfr=\"x\"\nde=\"x\"\nes=\"x\"\nit=\"x\"\npt=\"x\"\n"
                           "[A.Places]\nen=\"%1 of %2\"\nde=\"%1 von\"\nfr=\"%1 %2\"\nes=\"%1 %2\"\nit=\"%1 %2\"\npt=\"%2 %1\"\n"
                           "[A.Quote]\nen=\"unterminated\nde=unquoted\n";
    QStringList problems;
    const auto entries = ParseTranslationSource(src, "t.txt", problems);
    // Entries with problems are still returned, so the caller has to look at problems to know
    // whether the source is good.
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[0].Texts[0], "Say \"%1\"\n");
    EXPECT_EQ(entries[1].Texts[5], "One"); // missing falls back to English
    const QString all = problems.join('\n');
    EXPECT_TRUE(all.contains("[A.Missing] has en,de")) << all.toStdString();
    // The expected order is en, de, fr, es, it, pt; here fr stands where de should be.
    EXPECT_TRUE(all.contains("[A.Order] fr out of order"));
    EXPECT_TRUE(all.contains("[A.Places] de has other placeholders"));
    // Only the set of placeholders has to agree with the English. "%2 %1" holds the same two as
    // "%1 of %2", so a translation may change their order.
    EXPECT_FALSE(all.contains("[A.Places] pt"));
    EXPECT_TRUE(all.contains(": the text is not one double-quoted string"));
    EXPECT_FALSE(all.contains("A.Good"));

    // Through the store format and back, escapes and all.
    bool ok = false;
    const auto store = ParseStoreText(ZlibDecompress(ZlibCompress(BuildStoreText(entries)), ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(store.value("A.Good"), entries[0].Texts);
    // ok is still true from the round trip, so the failing call has to clear it itself.
    ZlibDecompress("not zlib", ok);
    EXPECT_FALSE(ok);
}

TEST(LangStore, EverySourceFileOfTheProjectIsComplete) {
    const QString dir = qvnt::test::SourceDir() + "/resources/lang";
    const QStringList files = QDir(dir).entryList({"*.txt"}, QDir::Files);
    // Without this check a wrong folder would give an empty list, and the test would pass having
    // read nothing.
    ASSERT_FALSE(files.isEmpty());
    QStringList problems;
    QHash<QString, QString> seen;
    for (const QString &name : files) {
        QFile f(dir + '/' + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        for (const auto &e : ParseTranslationSource(f.readAll(), name, problems)) {
            // The lookup comes before the insert, or each key would be reported as a duplicate of
            // itself. As seen spans all files, a key repeated in another file is found too.
            if (seen.contains(e.Key)) problems << e.Where + ": [" + e.Key + "] also at " + seen.value(e.Key);
            seen.insert(e.Key, e.Where);
        }
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
}

namespace {

// The keys the code asks the store for, read from its source: the literal
// keys of Tr(), of the form tables and of the key arrays, with the English
// written beside each where there is one. Comments are left out.
struct TCodeKey {
    // Where is the file's path relative to the project folder; English stays empty when no literal
    // follows the key.
    QString Where, English;
};

QMultiHash<QString, TCodeKey> KeysInTheCode() {
    static const QRegularExpression comment(QStringLiteral("//[^\n]*"));
    // A message text ("Form.SName"), a component's property, a labelled
    // edit or a column title, as the form tables write them.
    static const QRegularExpression key(QStringLiteral(
        "\"([A-Z][A-Za-z0-9]*\\.(?:S[A-Z][A-Za-z0-9_]*|EditLabel_\\w+|Column_\\w+_\\d+|"
        "\\w+\\.(?:Caption|Hint|Text|TextHint|Title|Items)))\"(?=\\s*,((?:\\s*(?:u8)?\"(?:[^\"\\\\]|\\\\.)*\")+))?"));
    // Literals written one after the other are one text.
    static const QRegularExpression piece(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    // A multi-hash keeps one entry for each use of a key, which lets the caller compare the
    // English texts of all its uses.
    QMultiHash<QString, TCodeKey> keys;
    QDirIterator it(qvnt::test::SourceDir() + "/src", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly)) continue;
        QString text = QString::fromUtf8(f.readAll());
        // Only whole-line comments and comments after code: a "//" inside a
        // string (an address) stays.
        QStringList lines = text.split('\n');
        for (QString &line : lines) {
            const qsizetype at = line.indexOf(QLatin1String("//"));
            // An even number of quotes before the // means that every string opened on the line is
            // closed again, so the rest is a comment. After an odd number the // lies inside a
            // string.
            if (at >= 0 && line.left(at).count('"') % 2 == 0) line.truncate(at);
        }
        // The lines are joined again because a key and its English may stand on different lines,
        // which the pattern's \s* spans.
        text = lines.join('\n');
        // The English is captured in a lookahead, so a match ends at the key's own closing quote.
        // In a key array the next literal is therefore captured as English here and still found as
        // a key by the next match.
        for (auto m = key.globalMatch(text); m.hasNext();) {
            const auto k = m.next();
            QString english;
            // Pieces such as "One " "two" become "One two". Escapes stay as written in the source,
            // so two texts are compared in their escaped form.
            for (auto p = piece.globalMatch(k.captured(2)); p.hasNext();) english += p.next().captured(1);
            keys.insert(k.captured(1), {QDir(qvnt::test::SourceDir()).relativeFilePath(f.fileName()), english});
        }
    }
    return keys;
}

} // namespace

// A key the code asks for that the store lacks reads English in every
// language; one key with two English texts shows one of them in both places.
TEST(LangStore, EveryKeyTheCodeAsksForIsInEveryLanguageWithOneMeaning) {
    const QString dir = qvnt::test::SourceDir() + "/resources/lang";
    QHash<QString, QStringList> store;
    QStringList problems;
    for (const QString &name : QDir(dir).entryList({"*.txt"}, QDir::Files)) {
        QFile f(dir + '/' + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        for (const auto &e : ParseTranslationSource(f.readAll(), name, problems)) store.insert(e.Key, e.Texts);
    }
    const auto keys = KeysInTheCode();
    // size() counts uses, not distinct keys. A scan that found nothing would leave both lists
    // below empty and the test would pass.
    ASSERT_GT(keys.size(), 1000) << "the source was read";
    QStringList missing, twice;
    for (const QString &k : keys.uniqueKeys()) {
        const QList<TCodeKey> uses = keys.values(k);
        if (!store.contains(k)) missing << k + " (" + uses.first().Where + ")";
        QString english, where;
        // The first use that has English sets the text, and each later one is compared with it. A
        // text that is itself a key comes from a key array and is skipped.
        for (const TCodeKey &u : uses) {
            // A key array lists keys side by side: no English there.
            if (u.English.isEmpty() || keys.contains(u.English)) continue;
            if (english.isEmpty()) {
                english = u.English;
                where = u.Where;
            } else if (u.English != english) {
                twice << k + ": \"" + english + "\" (" + where + ") and \"" + u.English + "\" (" + u.Where + ")";
            }
        }
    }
    EXPECT_TRUE(missing.isEmpty()) << "not in the store:\n" << missing.join('\n').toStdString();
    EXPECT_TRUE(twice.isEmpty()) << "one key, two texts:\n" << twice.join('\n').toStdString();
}

TEST(Util, FormatByteSize) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ActivateUiLanguage(1);
    // A unit is left only above 1024 of it, not at it: 1024 stays in Bytes and 1048576 is 1024 KB,
    // while 1048577 is 1 MB. 1288490188 / 1073741824 is just under 1.2 and is rounded to it.
    struct {
        qint64 Bytes;
        const char *Text;
    } cases[] = {{0, "0 Bytes"},       {1024, "1024 Bytes"}, {1025, "1 KB"},          {1536, "1.5 KB"},
                 {1048577, "1 MB"},    {1048576, "1024 KB"}, {5368709120, "5 GB"}, {1288490188, "1.2 GB"}};
    for (const auto &c : cases) EXPECT_EQ(FormatByteSize(c.Bytes), QString::fromLatin1(c.Text)) << c.Bytes;
    // The decimal sign follows the default QLocale, not the UI language, which is still English
    // here.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatByteSize(1536), "1,5 KB");
    // The default locale holds for the whole process, so it is put back for the tests that follow.
    QLocale::setDefault(QLocale::c());
}

TEST(Util, DeleteTreeAndIndexOf) {
    TTestData data;
    data.WriteFile("w/a.html", "x");
    data.WriteFile("w/noext", "x");
    data.WriteFile("w/sub/b.png", "x");
    data.WriteFile("keep/outside.txt", "x");
    QFile::link(data.Path("keep"), data.Path("w/linked"));
    // "*.*" has to match names without a dot as well, so noext goes too. Without recursion sub
    // keeps its content, but the link to a folder is removed like a file.
    DeleteTree(data.Path("w"), "*.*", false);
    EXPECT_EQ(QDir(data.Path("w")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"sub"}));
    EXPECT_TRUE(QFile::exists(data.Path("w/sub/b.png")));
    DeleteTree(data.Path("w"), "*.*", true);
    EXPECT_TRUE(QDir(data.Path("w")).isEmpty());
    // Only the link may go: following it would have deleted the files in keep.
    EXPECT_TRUE(QFile::exists(data.Path("keep/outside.txt")));

    EXPECT_EQ(IntArrayIndexOf({}, 1), -1);
    // 3 stands at 0 and at 2; the last position is the one returned.
    EXPECT_EQ(IntArrayIndexOf({3, 1, 3, 2}, 3), 2);
}
